#pragma once
// Draws the rooms window ("直播间列表") with Qt Widgets: a table of the rooms model's rows,
// refreshed by a timer, and its buttons. Every text and every action is the model's.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/rooms_window_model.h"

namespace qz::ui {

class QtRoomsWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit QtRoomsWindow(std::unique_ptr<app::RoomsWindowModel> model, QWidget* parent = nullptr);

  // Shows the window, or brings it forward when it is open.
  void show_in_front();

  QTableWidget* table() const { return table_; }
  QPushButton* button(std::string_view text) const;
  QCheckBox* auto_record() const { return auto_record_; }
  QLineEdit* link_box() const { return link_box_; }

 private:
  void build();
  void refresh();
  void draw_row(int row);
  int selected_row() const;
  void tell(const std::string& text);
  void add();
  void remove();
  void set_on(bool on);
  void open_folder();
  void check_now();
  void start_rename();
  void renamed(QTableWidgetItem* item);
  void preview(int row);
  void set_watching(bool on);

  std::unique_ptr<app::RoomsWindowModel> model_;
  QTableWidget* table_ = nullptr;
  QCheckBox* auto_record_ = nullptr;
  QLineEdit* link_box_ = nullptr;
  std::vector<QPushButton*> buttons_;
  QTimer timer_;
  bool drawing_ = false;  // the model's texts going into the table are no user's edit
};

// "直播间列表" on the main window opens the rooms window (made on its first click), when the
// program has a watch part.
void offer_rooms_window(app::Application& app, QWidget* owner);

}  // namespace qz::ui
