/*
 * Decides what the user's close does: quit when the "watch" subsystem is missing, of another type
 * or not watching; keep watching without asking once Yes was chosen this run; otherwise ask, where
 * No quits and Cancel or any other reply keeps the window.
 */
#include "app/close_while_watching.h"

#include "app/watch_part.h"

namespace qz::app {

bool CloseWhileWatching::watching() {
  const auto* part = dynamic_cast<const WatchPart*>(app_.subsystem("watch"));
  return part && part->watching();
}

CloseChoice CloseWhileWatching::choose() {
  if (!watching()) return CloseChoice::kQuit;
  if (keep_watching_) return CloseChoice::kKeepWatching;
  MessageBoxRequest question;
  question.caption = kCloseWhileWatchingCaption;
  question.text = kCloseWhileWatchingQuestion;
  question.buttons = MessageButtons::YesNoCancel;
  question.icon = MessageIcon::Information;
  switch (app_.context().desktop.message_box(question)) {
    case MessageReply::Yes: keep_watching_ = true; return CloseChoice::kKeepWatching;
    case MessageReply::No: return CloseChoice::kQuit;
    case MessageReply::Ok:
    case MessageReply::Cancel: break;
  }
  return CloseChoice::kStay;
}

}  // namespace qz::app
