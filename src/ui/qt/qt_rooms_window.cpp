/*
 * Shows the rooms model in a Qt table and turns each button into a call on that model. The
 * constructor builds the widgets, fills the table once, then starts a timer that calls refresh
 * while the window is visible. Each action works on the single selected row, shows any text the
 * model returns in a message box through tell, and then refreshes. The drawing_ flag marks table
 * updates made by draw_row, so renamed ignores them. offer_rooms_window creates the window on the
 * first click of the main window's rooms-list button and reuses it afterwards.
 */
#include "ui/qt/qt_rooms_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/control_names.h"
#include "ui/qt/qt_main_window.h"
#include "ui/qt/qt_text.h"

namespace qz::ui {
namespace {

// The name box starts with the room's own name: an unnamed room's cell shows its link.
class NameDelegate final : public QStyledItemDelegate {
 public:
  NameDelegate(const app::RoomsWindowModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  // The editor is filled from the model's name_to_edit rather than the cell text, so renaming an
  // unnamed room starts from its own name, not from the link the cell shows.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QLineEdit*>(editor))
      box->setText(to_qt(model_.name_to_edit(static_cast<std::size_t>(index.row()))));
  }

 private:
  const app::RoomsWindowModel& model_;
};

}  // namespace

QtRoomsWindow::QtRoomsWindow(std::unique_ptr<app::RoomsWindowModel> model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(std::move(model)) {
  build();
  refresh();
  // The timer is a member with no parent, so it stops and is destroyed along with the window.
  connect(&timer_, &QTimer::timeout, this, [this] {
    // A hidden window does not poll the model; show_in_front refreshes before showing, so a window
    // shown again is up to date.
    if (isVisible()) refresh();  // a closed window reads nothing
  });
  timer_.start(app::kRoomsRefreshMs);
}

void QtRoomsWindow::build() {
  setWindowTitle(to_qt(app::kRoomsWindowTitle));
  setWindowIcon(QtMainWindow::program_icon());
  if (parentWidget()) setFont(parentWidget()->font());
  table_ = new QTableWidget(0, static_cast<int>(app::kRoomColumns.size()), this);
  QStringList headers;
  for (std::string_view column : app::kRoomColumns) headers << to_qt(column);
  table_->setHorizontalHeaderLabels(headers);
  // Only the name can be edited, as a file is renamed: F2, a click on the selected room's name, or
  // "重命名".
  table_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  // The delegate is parented to the table, and its model reference points into model_, which lives
  // as long as this window.
  table_->setItemDelegateForColumn(0, new NameDelegate(*model_, table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->setVisible(false);
  // The last column, the folder, stretches over whatever the fixed widths of 200, 260 and 100
  // leave.
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(0, 200);
  table_->setColumnWidth(1, 260);
  table_->setColumnWidth(2, 100);

  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { renamed(item); });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { preview(row); });

  // The link box with its button and "自动录制" above; what acts on the selected room below.
  auto* top = new QHBoxLayout;
  auto* actions = new QHBoxLayout;
  link_box_ = new QLineEdit(this);
  link_box_->setPlaceholderText(to_qt(app::kAddRoomPrompt));
  top->addWidget(link_box_, 1);
  const auto add_button = [&](QHBoxLayout* row, const char* text, auto action) {
    auto* button = new QPushButton(to_qt(text), this);
    connect(button, &QPushButton::clicked, this, action);
    // Buttons are kept so button() can find them by their label text.
    buttons_.push_back(button);
    row->addWidget(button);
  };
  add_button(top, app::kAddRoomText, [this] { add(); });
  add_button(actions, app::kRemoveRoomText, [this] { remove(); });
  add_button(actions, app::kRoomOnText, [this] { set_on(true); });
  add_button(actions, app::kRoomOffText, [this] { set_on(false); });
  add_button(actions, app::kCheckNowText, [this] { check_now(); });
  add_button(actions, app::kRenameRoomText, [this] { start_rename(); });
  add_button(actions, app::kOpenFolderText, [this] { open_folder(); });
  actions->addStretch(1);
  auto_record_ = new QCheckBox(to_qt(app::kAutoRecordText), this);
  auto_record_->setChecked(model_->watching());
  // A click, not a change made by refresh(), turns watching on or off.
  connect(auto_record_, &QCheckBox::clicked, this, [this](bool on) { set_watching(on); });
  top->addWidget(auto_record_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(actions);
  layout->addWidget(table_);
  resize(760, 420);
}

QPushButton* QtRoomsWindow::button(std::string_view text) const {
  for (QPushButton* b : buttons_)
    if (b->text() == to_qt(text)) return b;
  return nullptr;
}

void QtRoomsWindow::show_in_front() {
  refresh();
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void QtRoomsWindow::refresh() {
  const app::RoomsWindowModel::Update update = model_->refresh();
  if (update.count_changed) {
    // When the row count changes every row is redrawn, since row indices may have shifted;
    // otherwise only the rows the model reports as changed are drawn.
    table_->setRowCount(static_cast<int>(model_->size()));
    for (int row = 0; row < table_->rowCount(); ++row) draw_row(row);
  } else {
    for (const std::size_t row : update.rows) draw_row(static_cast<int>(row));
  }
  // The box is not overwritten while the user is pressing it, so a timer refresh between press and
  // release cannot fight the click. It is also disabled while the model is still stopping.
  if (!auto_record_->isDown()) auto_record_->setChecked(model_->watching());
  auto_record_->setEnabled(!model_->stopping());
}

void QtRoomsWindow::draw_row(int row) {
  const app::RoomRow& texts = model_->row(static_cast<std::size_t>(row));
  const std::string* cells[] = {&texts.name, &texts.state, &texts.recording, &texts.folder};
  // setText below raises itemChanged; the flag lets renamed tell these updates apart from the
  // user's edits.
  drawing_ = true;
  for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
    QTableWidgetItem* item = table_->item(row, column);
    if (!item) {
      item = new QTableWidgetItem;
      // Cells are created the first time a row is drawn; all columns except the name are made
      // read-only.
      if (column != 0) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      table_->setItem(row, column, item);
    }
    item->setText(to_qt(*cells[column]));
  }
  drawing_ = false;
}

int QtRoomsWindow::selected_row() const {
  const QList<QTableWidgetItem*> items = table_->selectedItems();
  // With single-row selection every selected item is in the same row; -1 means nothing is
  // selected.
  return items.isEmpty() ? -1 : items.front()->row();
}

void QtRoomsWindow::tell(const std::string& text) {
  // An empty text from the model means it has nothing to report, and no box is shown.
  if (!text.empty()) QMessageBox::information(this, to_qt(app::kRoomsWindowTitle), to_qt_lines(text));
}

void QtRoomsWindow::add() {
  const QString link = link_box_->text().trimmed();
  if (link.isEmpty()) return;
  const std::string told = model_->add(from_qt(link));
  // The link box is cleared only when the model returned no message, so a refused link stays there
  // to be corrected.
  if (told.empty()) link_box_->clear();
  tell(told);
  refresh();
}

void QtRoomsWindow::remove() {
  const int row = selected_row();
  if (row < 0) return;
  const QString question = to_qt_lines(model_->remove_question(static_cast<std::size_t>(row)));
  // The model's question is asked before removal, and anything but Yes cancels.
  if (QMessageBox::question(this, to_qt(app::kRoomsWindowTitle), question) != QMessageBox::Yes) return;
  tell(model_->remove(static_cast<std::size_t>(row)));
  refresh();
}

void QtRoomsWindow::set_on(bool on) {
  const int row = selected_row();
  if (row < 0) return;
  tell(model_->set_on(static_cast<std::size_t>(row), on));
  refresh();
}

void QtRoomsWindow::open_folder() {
  const int row = selected_row();
  if (row >= 0) tell(model_->open_folder(static_cast<std::size_t>(row)));
}

void QtRoomsWindow::set_watching(bool on) {
  // The stop ends on a thread of the model's: its end comes back to this thread as a queued call.
  tell(model_->set_watching(on, [this] {
    // The callback may run on the model's own thread, so the refresh is queued back to this
    // window's thread.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
  }));
  refresh();
}

void QtRoomsWindow::check_now() {
  const int row = selected_row();
  if (row < 0) return;
  tell(model_->check_now(static_cast<std::size_t>(row)));
  refresh();
}

void QtRoomsWindow::start_rename() {
  const int row = selected_row();
  if (row < 0) return;
  table_->setFocus();
  // Focus goes to the table first so the editor opens in it, as F2 would.
  table_->editItem(table_->item(row, 0));
}

void QtRoomsWindow::renamed(QTableWidgetItem* item) {
  // Edits in other columns, and the text draw_row itself writes, are not renames.
  if (drawing_ || item->column() != 0) return;
  const auto row = static_cast<std::size_t>(item->row());
  tell(model_->rename(row, from_qt(item->text().trimmed())));
  refresh();
  draw_row(item->row());  // a name refused leaves the room's own in the cell
}

void QtRoomsWindow::preview(int row) {
  if (row >= 0) tell(model_->preview(static_cast<std::size_t>(row)));
}

void offer_rooms_window(app::Application& app, QWidget* owner) {
  // Without a watch part there is no rooms list, and the button is left without a handler.
  auto* part = dynamic_cast<app::WatchPart*>(app.subsystem("watch"));
  if (!part) return;
  app::Context& ctx = app.context();
  // The window pointer sits in a shared_ptr so every copy of the handler sees the one created on
  // the first click.
  auto window = std::make_shared<QtRoomsWindow*>(nullptr);
  ctx.window.on_click(app::kRoomsListButton, [&app, &ctx, part, owner, window] {
    // Created once with `owner` as its Qt parent, so later clicks reuse it and the owner deletes
    // it. The folder callback reads the main window's download-folder box each time it is called;
    // the record part may be null when the program has none.
    if (!*window) {
      auto model = std::make_unique<app::RoomsWindowModel>(
          *part, ctx.jobs, ctx.desktop, [&ctx] { return ctx.window.text(app::kDownloadFolderBox); },
          dynamic_cast<app::RecorderPart*>(app.subsystem("record")));
      *window = new QtRoomsWindow(std::move(model), owner);
    }
    (*window)->show_in_front();
  });
}

}  // namespace qz::ui
