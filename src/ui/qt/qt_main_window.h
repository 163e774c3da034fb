#pragma once
// Draws the window model with Qt Widgets: the control table at its positions, texts carried over
// from the model on the UI thread, clicks and typing carried back.
#include <QMainWindow>
#include <QLabel>
#include <QStatusBar>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/close_while_watching.h"
#include "app/controls.h"
#include "app/window_model.h"

namespace qz::ui {

class QtMainWindow final : public QMainWindow, public app::WindowObserver {
  Q_OBJECT
 public:
  explicit QtMainWindow(app::WindowModel& model);
  ~QtMainWindow() override;

  // Runs when the user closes the window, after it has left the screen.
  std::function<void()> on_close;
  // Closing as the program does it: the window leaves the screen at once, `app` closes in the
  // background, and `end_process` ends the program when that is done or its deadline comes.
  // While rooms are watched, the user's close first asks whether to watch on instead.
  void close_application_with(app::Application& app, std::function<void()> end_process);
  // The program's own close (an update, "退出" of the tray): no question, whatever is watched.
  void close_by_program();

  // Whether the tray shows the program's icon: watching on after a close hides the window there;
  // without it the window is only minimised, so the user can still reach it.
  void set_tray_shown(bool shown) { tray_shown_ = shown; }
  // Shows the window hidden in the tray, in front.
  void bring_back();

  // The program's picture, built into the program, so it shows from any working folder.
  static QIcon program_icon();

  QWidget* control(const std::string& name) const;
  QLabel* status_part(int part) const;

  void control_changed(const app::ControlChange& change) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  QWidget* make_control(const app::ControlSpec& spec, QWidget* parent);
  void apply(const app::ControlChange& change);
  void apply_text(const std::string& name);
  void apply_picture(const std::string& name);
  static void set_label_text(QLabel* label, const std::string& text);

  app::WindowModel& model_;
  std::map<std::string, QWidget*, std::less<>> controls_;
  std::vector<QLabel*> parts_;
  bool sized_ = false;
  std::unique_ptr<app::CloseWhileWatching> close_question_;
  bool closing_by_program_ = false;
  bool tray_shown_ = false;
};

}  // namespace qz::ui
