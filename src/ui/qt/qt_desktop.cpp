/*
 * Implements the Desktop interface with Qt, moving every call onto the thread of this QObject,
 * normally the GUI thread, through queued invocations. Message boxes block their caller until
 * answered, and notices, opened addresses and posted tasks are queued without waiting. Notices go
 * to the tray icon set by set_tray, or to the session's freedesktop notification service over
 * D-Bus. close_window forwards to the owner widget set by set_owner, using the main window's
 * program close when the owner is a QtMainWindow.
 */
#include "ui/qt/qt_desktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "ui/qt/qt_main_window.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/qt_tray_icon.h"

namespace qz::ui {

QtDesktop::QtDesktop() = default;

app::MessageReply QtDesktop::show_box(const app::MessageBoxRequest& request) {
  // Only boxes marked as owned by the window are parented to owner_, which makes them modal over
  // it; the rest stand alone.
  QMessageBox box(request.owned_by_window ? owner_ : nullptr);
  box.setWindowTitle(to_qt(request.caption));
  box.setText(to_qt(request.text));
  switch (request.icon) {
    case app::MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case app::MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case app::MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case app::MessageIcon::Stop: box.setIcon(QMessageBox::Critical); break;
  }
  switch (request.buttons) {
    case app::MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case app::MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case app::MessageButtons::YesNoCancel:
      // Named here, not by Qt's translations: the question's text names these buttons.
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.button(QMessageBox::Yes)->setText(to_qt("是"));
      box.button(QMessageBox::No)->setText(to_qt("否"));
      box.button(QMessageBox::Cancel)->setText(to_qt("取消"));
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  // The timer is bound to the box as its context, so it cannot fire after the box is gone; when it
  // fires it accepts the box, which exec reports as Ok.
  if (request.timeout_ms > 0) QTimer::singleShot(request.timeout_ms, &box, &QMessageBox::accept);
  switch (box.exec()) {
    case QMessageBox::Cancel: return app::MessageReply::Cancel;
    case QMessageBox::Yes: return app::MessageReply::Yes;
    case QMessageBox::No: return app::MessageReply::No;
    default: return app::MessageReply::Ok;  // answered Ok, or closed by its timer
  }
}

app::MessageReply QtDesktop::message_box(const app::MessageBoxRequest& request) {
  // BlockingQueuedConnection would deadlock if the caller were already on the GUI thread, so that
  // case shows the box directly.
  if (QThread::currentThread() == qApp->thread()) return show_box(request);
  app::MessageReply reply = app::MessageReply::Ok;
  QMetaObject::invokeMethod(
      this, [&] { reply = show_box(request); }, Qt::BlockingQueuedConnection);
  return reply;
}

void QtDesktop::show_notice(const std::string& title, const std::string& text) {
  // Title and text are converted here and captured by value, as the caller's strings may be gone
  // when the queued call runs.
  QMetaObject::invokeMethod(
      this, [this, title = to_qt(title), text = to_qt(text)] { show_notice_now(title, text); },
      Qt::QueuedConnection);
}

void QtDesktop::show_notice_now(const QString& title, const QString& text) {
  if (tray_ && tray_->show_message(title, text)) return;
  // No tray: the desktop's notification service, when the session has one. Sent without waiting
  // for an answer, so a service that is slow or gone never holds the window up.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
  // Arguments follow the freedesktop Notify call: application name, 0 to ask for a new
  // notification rather than replace one, icon name, summary, body, no actions, no hints, and an
  // 8000 ms expiry.
  notify << QCoreApplication::applicationName() << 0u << QString("qiongzhi") << title << text << QStringList()
         << QVariantMap() << 8000;
  bus.send(notify);
}

void QtDesktop::open_with_default_handler(const std::string& address) {
  const QString target = to_qt(address);
  QMetaObject::invokeMethod(
      this, [target] { QDesktopServices::openUrl(QUrl::fromUserInput(target)); },
      Qt::QueuedConnection);
}

void QtDesktop::post(std::function<void()> task, int delay_ms) {
  QMetaObject::invokeMethod(
      this, [this, task = std::move(task), delay_ms] { QTimer::singleShot(delay_ms, this, task); },
      Qt::QueuedConnection);
}

bool QtDesktop::close_window() {
  // False tells the caller nothing will be closed, as no window is known.
  if (!owner_) return false;
  // On the window's thread, as the user's close arrives there.
  QMetaObject::invokeMethod(
      owner_,
      [owner = owner_] {
        // The program's own close skips the close-while-watching question; any other owner widget
        // gets a plain close.
        if (auto* main = qobject_cast<QtMainWindow*>(owner))
          main->close_by_program();
        else
          owner->close();
      },
      Qt::QueuedConnection);
  // True means only that the close is queued; it happens later on the owner's thread.
  return true;
}

}  // namespace qz::ui
