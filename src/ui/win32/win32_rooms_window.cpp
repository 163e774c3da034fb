/*
 * Shows the watched rooms in a resizable list window owned by the main window, with a link box,
 * buttons that act on the selected room, and an auto-record check box. Every action goes to a
 * RoomsWindowModel, which returns a text to tell the user, empty when there is nothing to say.
 * refresh then redraws from the model, either fully or only the rows it reports. Work that the
 * list view's own notifications start (rename, preview) is posted back to this window and done
 * after the notification returns. A periodic timer also refreshes the window while it is visible.
 * offer_rooms_window makes the window on the first click of the main window's rooms list button,
 * and later clicks only bring it forward.
 */
#include "ui/win32/win32_rooms_window.h"

#include <commctrl.h>

#include <algorithm>
#include <array>

#include "app/control_names.h"
#include "platform/win32/wide.h"
#include "ui/win32/win32_font.h"
#include "ui/win32/win32_text.h"

namespace qz::ui {
namespace {

constexpr wchar_t kRoomsWindowClass[] = L"QiongzhiRoomsWindow";
constexpr UINT_PTR kRefreshTimer = 1;
// Button ids run from kFirstButtonId in the order of kButtonTexts, so on_command turns an id back
// into its text with id - kFirstButtonId.
constexpr int kLinkBoxId = 100, kFirstButtonId = 101, kAutoRecordId = 120, kListId = 121;
// "添加" beside the link box; the others, which act on the selected room, on the row below.
const std::array<std::string_view, 7> kButtonTexts{app::kAddRoomText,    app::kRemoveRoomText, app::kRoomOnText,
                                                   app::kRoomOffText,    app::kCheckNowText,   app::kRenameRoomText,
                                                   app::kOpenFolderText};
// Posted to the window by itself: what a notification asks for is done once the list is done
// with it (a message box inside the list's own notification would run under its feet).
constexpr UINT kStoppedMessage = WM_APP + 1;   // the stop of watching has ended
constexpr UINT kRenamedMessage = WM_APP + 2;   // wparam: the row renamed to new_name_
constexpr UINT kPreviewMessage = WM_APP + 3;   // wparam: the row double-clicked
// Layout in pixels. Each control is kRowHeight - 4 tall, leaving a 4-pixel gap between rows and
// between buttons.
constexpr int kMargin = 8, kRowHeight = 28, kButtonWidth = 76, kCheckWidth = 88;
// One width for each entry of kRoomColumns, in the same order. create reads kColumnWidths[i] for
// every column, so kRoomColumns must not have more than four entries.
const int kColumnWidths[] = {200, 280, 100, 160};

}  // namespace

Win32RoomsWindow::Win32RoomsWindow(std::unique_ptr<app::RoomsWindowModel> model) : model_(std::move(model)) {}

Win32RoomsWindow::~Win32RoomsWindow() {
  if (window_) DestroyWindow(window_);
  if (font_) DeleteObject(font_);
}

// Children are created at a placeholder size and then placed by lay_out. refresh fills the list
// before the timer starts, so the first view is already complete.
bool Win32RoomsWindow::create(HINSTANCE instance, HWND owner) {
  INITCOMMONCONTROLSEX classes {sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  WNDCLASSEXW wc {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32RoomsWindow::window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.lpszClassName = kRoomsWindowClass;
  RegisterClassExW(&wc);  // a second window in one process finds the class registered

  font_ = message_font();
  window_ = CreateWindowExW(0, kRoomsWindowClass, platform::to_wide(app::kRoomsWindowTitle).c_str(), WS_OVERLAPPEDWINDOW,
                            CW_USEDEFAULT, CW_USEDEFAULT, 800, 460, owner, nullptr, instance, this);
  if (!window_) return false;
  link_box_ = add_child(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kLinkBoxId);
  // The cue banner shows kAddRoomPrompt in grey while the link box is empty.
  SendMessageW(link_box_, EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(platform::to_wide(app::kAddRoomPrompt).c_str()));
  for (std::size_t i = 0; i < kButtonTexts.size(); ++i)
    buttons_.push_back(add_child(L"BUTTON", kButtonTexts[i], WS_TABSTOP | BS_PUSHBUTTON, 0,
                                 kFirstButtonId + static_cast<int>(i)));
  auto_record_ = add_child(L"BUTTON", app::kAutoRecordText, WS_TABSTOP | BS_AUTOCHECKBOX, 0, kAutoRecordId);
  // Single selection makes selected_row name at most one room. LVS_EDITLABELS lets a row's name be
  // edited in place, which start_rename uses.
  list_ = add_child(WC_LISTVIEWW, "", WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | LVS_EDITLABELS,
                    WS_EX_CLIENTEDGE, kListId);
  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  for (std::size_t i = 0; i < app::kRoomColumns.size(); ++i) {
    std::wstring header = platform::to_wide(app::kRoomColumns[i]);
    LVCOLUMNW column {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = header.data();
    column.cx = kColumnWidths[i];
    column.iSubItem = static_cast<int>(i);
    SendMessageW(list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  lay_out();
  refresh();
  SetTimer(window_, kRefreshTimer, app::kRoomsRefreshMs, nullptr);
  return true;
}

HWND Win32RoomsWindow::add_child(const wchar_t* cls, std::string_view text, DWORD style, DWORD ex_style, int id) {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
  HWND child = CreateWindowExW(ex_style, cls, platform::to_wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0,
                               10, 10, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  return child;
}

void Win32RoomsWindow::lay_out() {
  RECT client {};
  GetClientRect(window_, &client);
  const int width = client.right - client.left;
  // Example with a client width of 760: link_width = max(120, 760 - 16 - 76 - 88 - 8) = 572. The
  // add button then sits at x = 584 and the check box at x = 664, ending at 752, which leaves the
  // 8-pixel margin on the right.
  const int link_width = std::max(120, width - 2 * kMargin - kButtonWidth - kCheckWidth - 8);
  MoveWindow(link_box_, kMargin, kMargin, link_width, kRowHeight - 4, TRUE);
  MoveWindow(buttons_[0], kMargin + link_width + 4, kMargin, kButtonWidth, kRowHeight - 4, TRUE);
  MoveWindow(auto_record_, kMargin + link_width + kButtonWidth + 8, kMargin, kCheckWidth, kRowHeight - 4, TRUE);
  int x = kMargin;
  for (std::size_t i = 1; i < buttons_.size(); ++i) {
    MoveWindow(buttons_[i], x, kMargin + kRowHeight, kButtonWidth, kRowHeight - 4, TRUE);
    x += kButtonWidth + 4;
  }
  // Below two button rows: 8 + 56 + 4 = 68. The list fills the rest of the window but never gets
  // shorter than 40 pixels.
  const int top = kMargin + 2 * kRowHeight + 4;
  MoveWindow(list_, kMargin, top, width - 2 * kMargin, std::max(40, static_cast<int>(client.bottom) - top - kMargin),
             TRUE);
}

// Finds a button by its caption, or returns null when the text is not one of kButtonTexts.
HWND Win32RoomsWindow::button(std::string_view text) const {
  for (std::size_t i = 0; i < kButtonTexts.size() && i < buttons_.size(); ++i)
    if (kButtonTexts[i] == text) return buttons_[i];
  return nullptr;
}

void Win32RoomsWindow::show_in_front() {
  refresh();
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
}

void Win32RoomsWindow::refresh() {
  const app::RoomsWindowModel::Update update = model_->refresh();
  // When the room count changes, the rows are rebuilt and the selection is kept by index while
  // that index still exists. Drawing is switched off during the rebuild and the list is
  // invalidated afterwards. Otherwise only the rows the model reports are rewritten in place.
  if (update.count_changed) {
    const int selected = selected_row();
    SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(list_);
    for (int row = 0; row < static_cast<int>(model_->size()); ++row) draw_row(row, true);
    if (selected >= 0 && selected < static_cast<int>(model_->size()))
      ListView_SetItemState(list_, selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list_, nullptr, TRUE);
  } else {
    for (const std::size_t row : update.rows) draw_row(static_cast<int>(row), false);
  }
  // The check box follows the model's watching state and is disabled while a stop is in progress.
  SendMessageW(auto_record_, BM_SETCHECK, model_->watching() ? BST_CHECKED : BST_UNCHECKED, 0);
  EnableWindow(auto_record_, !model_->stopping());
}

void Win32RoomsWindow::draw_row(int row, bool insert) {
  const app::RoomRow& texts = model_->row(static_cast<std::size_t>(row));
  // The order of the cells is the order of the columns. Column 0 creates the item when inserting,
  // and the other columns set its subitems.
  const std::string* cells[] = {&texts.name, &texts.state, &texts.recording, &texts.folder};
  for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
    std::wstring text = platform::to_wide(*cells[column]);
    LVITEMW item {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = text.data();
    if (insert && column == 0) SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    else SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  }
}

// Returns -1 when no row is selected.
int Win32RoomsWindow::selected_row() const { return ListView_GetNextItem(list_, -1, LVNI_SELECTED); }

void Win32RoomsWindow::tell(const std::string& text) {
  // An empty text means the model had nothing to tell, so no box is shown.
  if (!text.empty())
    MessageBoxW(window_, platform::to_wide(text).c_str(), platform::to_wide(app::kRoomsWindowTitle).c_str(),
                MB_OK | MB_ICONINFORMATION);
}

void Win32RoomsWindow::on_command(int id) {
  const int row = selected_row();
  // When row is -1, index is meaningless, but it is used only after the row < 0 check below.
  const auto index = static_cast<std::size_t>(row);
  const std::string_view text = id >= kFirstButtonId && id < kFirstButtonId + static_cast<int>(kButtonTexts.size())
                                    ? kButtonTexts[static_cast<std::size_t>(id - kFirstButtonId)]
                                    : std::string_view();
  if (id == kAutoRecordId) {
    set_watching(SendMessageW(auto_record_, BM_GETCHECK, 0, 0) == BST_CHECKED);
  } else if (text == app::kAddRoomText) {
    const std::string link = platform::from_wide(window_text(link_box_));
    // A link that is blank or only spaces and tabs is ignored. The box is cleared only when the
    // model has nothing to say, so a refused link stays in the box to be corrected.
    if (link.find_first_not_of(" \t") == std::string::npos) return;
    const std::string told = model_->add(link);
    if (told.empty()) SetWindowTextW(link_box_, L"");
    tell(told);
  } else if (row < 0) {
    return;  // the other buttons act on the selected room
  } else if (text == app::kRemoveRoomText) {
    const std::wstring question = platform::to_wide(model_->remove_question(index));
    // Removing a room asks first; any answer but Yes leaves the room in place and skips the
    // refresh.
    if (MessageBoxW(window_, question.c_str(), platform::to_wide(app::kRoomsWindowTitle).c_str(),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    tell(model_->remove(index));
  } else if (text == app::kRoomOnText || text == app::kRoomOffText) {
    tell(model_->set_on(index, text == app::kRoomOnText));
  } else if (text == app::kOpenFolderText) {
    tell(model_->open_folder(index));
  } else if (text == app::kCheckNowText) {
    tell(model_->check_now(index));
  } else if (text == app::kRenameRoomText) {
    start_rename(row);
  }
  // Reached after every action that was carried out, so the list shows its effect at once.
  refresh();
}

void Win32RoomsWindow::set_watching(bool on) {
  // The stop ends on a thread of the model's: its end comes back to this window's thread as a
  // posted message (to a window gone by then, it is dropped).
  const HWND window = window_;
  tell(model_->set_watching(on, [window] { PostMessageW(window, kStoppedMessage, 0, 0); }));
}

void Win32RoomsWindow::start_rename(int row) {
  // The list takes focus before the edit starts. The new name comes back through
  // LVN_ENDLABELEDITW.
  SetFocus(list_);
  ListView_EditLabel(list_, row);
}

LRESULT Win32RoomsWindow::on_notify(const NMHDR& header, LPARAM lparam) {
  // Only the list's notifications are handled; any others return 0.
  if (header.hwndFrom != list_) return 0;
  switch (header.code) {
    case LVN_BEGINLABELEDITW: {
      // The box starts with the room's own name: an unnamed room's cell shows its link.
      const auto& edit = *reinterpret_cast<const NMLVDISPINFOW*>(lparam);
      if (HWND box = ListView_GetEditControl(list_))
        SetWindowTextW(box, platform::to_wide(model_->name_to_edit(static_cast<std::size_t>(edit.item.iItem))).c_str());
      // FALSE lets the in-place edit go ahead.
      return FALSE;
    }
    case LVN_ENDLABELEDITW: {
      const auto& edit = *reinterpret_cast<const NMLVDISPINFOW*>(lparam);
      if (edit.item.pszText && edit.item.iItem >= 0) {  // null: the edit was cancelled
        // pszText is valid only during the notification, so it is copied into new_name_ before the
        // rename is posted.
        new_name_ = edit.item.pszText;
        PostMessageW(window_, kRenamedMessage, static_cast<WPARAM>(edit.item.iItem), 0);
      }
      return FALSE;  // the cell is redrawn from the room list
    }
    case NM_DBLCLK: {
      const auto& click = *reinterpret_cast<const NMITEMACTIVATE*>(lparam);
      // iItem is -1 for a double click on empty space, which previews nothing.
      if (click.iItem >= 0) PostMessageW(window_, kPreviewMessage, static_cast<WPARAM>(click.iItem), 0);
      return 0;
    }
    default: return 0;
  }
}

LRESULT CALLBACK Win32RoomsWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The same pattern as the main window. this arrives in lpCreateParams, and until create stores
  // window_, messages go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32RoomsWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || !self->window_) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Win32RoomsWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      // A hidden window skips the periodic refresh. show_in_front refreshes it when it is shown
      // again.
      if (wparam == kRefreshTimer && IsWindowVisible(window_)) refresh();
      return 0;
    case WM_COMMAND:
      // BS_AUTOCHECKBOX toggles its own check before sending BN_CLICKED, so on_command reads the
      // new state.
      if (HIWORD(wparam) == BN_CLICKED) on_command(LOWORD(wparam));
      return 0;
    case WM_NOTIFY: return on_notify(*reinterpret_cast<const NMHDR*>(lparam), lparam);
    case kStoppedMessage: refresh(); return 0;
    case kRenamedMessage:
      // wparam is the row recorded when the edit ended.
      tell(model_->rename(wparam, platform::from_wide(new_name_)));
      refresh();
      // A name refused leaves the room's own in the cell.
      if (wparam < model_->size()) draw_row(static_cast<int>(wparam), false);
      return 0;
    case kPreviewMessage: tell(model_->preview(wparam)); return 0;
    case WM_SIZE: lay_out(); return 0;
    // Hiding keeps the object, its rows and its timer for the next show_in_front.
    case WM_CLOSE: ShowWindow(window_, SW_HIDE); return 0;  // kept for the next "直播间列表"
    default: break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void offer_rooms_window(app::Application& app, HWND owner) {
  // Without a watch subsystem there is no list, and the button gets no handler.
  auto* part = dynamic_cast<app::WatchPart*>(app.subsystem("watch"));
  if (!part) return;
  app::Context& ctx = app.context();
  // The handler's copies share one slot through the shared_ptr, so the window is made once and the
  // same window is brought forward on later clicks. The handler keeps it alive.
  auto window = std::make_shared<std::unique_ptr<Win32RoomsWindow>>();
  // app and ctx are captured by reference, so they must outlive the click handler.
  ctx.window.on_click(app::kRoomsListButton, [&app, &ctx, part, owner, window] {
    if (!*window) {
      // The download folder is read from the main window's box each time the model asks for it.
      // The recorder is null when no record subsystem is found.
      auto made = std::make_unique<Win32RoomsWindow>(std::make_unique<app::RoomsWindowModel>(
          *part, ctx.jobs, ctx.desktop, [&ctx] { return ctx.window.text(app::kDownloadFolderBox); },
          dynamic_cast<app::RecorderPart*>(app.subsystem("record"))));
      // When creation fails, nothing is stored, and the next click tries again.
      if (!made->create(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)), owner)) return;
      *window = std::move(made);
    }
    (*window)->show_in_front();
  });
}

}  // namespace qz::ui
