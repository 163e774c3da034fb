#pragma once
// Draws the rooms window ("直播间列表") with plain Win32 controls: a report-mode list view of the
// rooms model's rows, refreshed by a timer, and its buttons. Every text and every action is the
// model's.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/rooms_window_model.h"

namespace qz::ui {

class Win32RoomsWindow {
 public:
  explicit Win32RoomsWindow(std::unique_ptr<app::RoomsWindowModel> model);
  Win32RoomsWindow(const Win32RoomsWindow&) = delete;
  Win32RoomsWindow& operator=(const Win32RoomsWindow&) = delete;
  ~Win32RoomsWindow();

  // Creates the window (not yet shown); false when Windows refuses.
  bool create(HINSTANCE instance, HWND owner);
  // Shows the window, or brings it forward when it is open.
  void show_in_front();

  HWND handle() const { return window_; }
  HWND list() const { return list_; }
  HWND link_box() const { return link_box_; }
  HWND auto_record() const { return auto_record_; }
  HWND button(std::string_view text) const;

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  HWND add_child(const wchar_t* cls, std::string_view text, DWORD style, DWORD ex_style, int id);
  void lay_out();
  void refresh();
  void draw_row(int row, bool insert);
  int selected_row() const;
  void tell(const std::string& text);
  void on_command(int id);
  LRESULT on_notify(const NMHDR& header, LPARAM lparam);
  void set_watching(bool on);
  void start_rename(int row);

  std::unique_ptr<app::RoomsWindowModel> model_;
  HWND window_ = nullptr;
  HWND list_ = nullptr;
  HWND link_box_ = nullptr;
  HWND auto_record_ = nullptr;
  std::vector<HWND> buttons_;  // in the order of kButtonTexts
  HFONT font_ = nullptr;
  std::wstring new_name_;  // the name typed into the list's name box, until it is acted on
};

// "直播间列表" on the main window opens the rooms window (made on its first click), when the
// program has a watch part.
void offer_rooms_window(app::Application& app, HWND owner);

}  // namespace qz::ui
