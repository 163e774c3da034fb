/*
 * Builds the main window from the control table returned by main_window_controls, placing each
 * control at its fixed position, and registers itself as the window model's observer. Model
 * changes, which may come from any thread, are queued to apply on the window's thread, where the
 * model's current caption, text, visibility, status texts or picture are read back into the
 * matching widget. User input goes the other way: button and link clicks, clicks on pictures
 * through the event filter, and typing in single-line boxes call the model. Closing goes through a
 * CloseWhileWatching question unless the program closes the window itself, and a confirmed close
 * hides the window before on_close runs.
 */
#include "ui/qt/qt_main_window.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QIcon>
#include <QMovie>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "app/identity.h"
#include "ui/qt/qt_text.h"

namespace qz::ui {

using app::ControlKind;

QtMainWindow::QtMainWindow(app::WindowModel& model) : model_(model) {
  // Controls are built before the observer is set, so no change can arrive before there is a
  // widget to take it.
  build();
  model_.set_observer(this);
}

// Detaching stops the model from calling into a destroyed window; queued apply calls still pending
// are dropped by Qt along with their receiver.
QtMainWindow::~QtMainWindow() { model_.set_observer(nullptr); }

QIcon QtMainWindow::program_icon() { return QIcon(QStringLiteral(":/qiongzhi/qiongzhi.png")); }

void QtMainWindow::build() {
  // The layout was drawn for a 12-pixel Chinese UI font; a larger one would clip the labels.
  QFont font = this->font();
  // A family list falls back in order: the first font installed is used, and the widget's own
  // family is the last resort.
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC"), font.family()});
  font.setPixelSize(12);
  setFont(font);
  auto* client = new QWidget(this);
  setCentralWidget(client);
  for (const app::ControlSpec& spec : app::main_window_controls()) {
    // The status bar is not placed by geometry; it is built below as the main window's own bar.
    if (spec.kind == ControlKind::StatusBar) continue;
    QWidget* widget = make_control(spec, client);
    widget->setObjectName(to_qt(spec.name));
    widget->setGeometry(spec.x, spec.y, spec.width, spec.height);
    widget->setVisible(model_.visible(spec.name));
    controls_.emplace(std::string(spec.name), widget);
  }
  auto* bar = new QStatusBar(this);
  bar->setObjectName(to_qt(app::kStatusBar));
  bar->setSizeGripEnabled(false);
  for (int part = 0; part < app::kStatusBarParts; ++part) {
    auto* label = new QLabel(bar);
    label->setObjectName(QStringLiteral("%1#%2").arg(to_qt(app::kStatusBar)).arg(part));
    // Only the last part gets stretch factor 1, so it takes whatever width the fixed parts leave;
    // the others keep at least 120 pixels.
    bar->addWidget(label, part == app::kStatusBarParts - 1 ? 1 : 0);
    label->setMinimumWidth(part == app::kStatusBarParts - 1 ? 0 : 120);
    parts_.push_back(label);
  }
  setStatusBar(bar);
  setWindowTitle(to_qt(model_.caption()));
  setWindowIcon(program_icon());
  resize(app::kWindowWidth, app::kWindowHeight);
}

QWidget* QtMainWindow::make_control(const app::ControlSpec& spec, QWidget* parent) {
  const std::string name(spec.name);
  const QString text = to_qt_lines(model_.text(name));
  switch (spec.kind) {
    case ControlKind::Label:
    case ControlKind::TransparentLabel: {
      auto* label = new QLabel(parent);
      set_label_text(label, model_.text(name));
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      if (spec.kind == ControlKind::TransparentLabel) label->setAttribute(Qt::WA_TranslucentBackground);
      return label;
    }
    case ControlKind::Hyperlink: {
      // The text is HTML-escaped inside the anchor, so characters such as "<" or "&" show as
      // written. The "#" target is never opened, because only linkActivated is handled.
      auto* link = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
      link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
      connect(link, &QLabel::linkActivated, this, [this, name] { model_.click(name); });
      return link;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(text, parent);
      connect(button, &QPushButton::clicked, this, [this, name] { model_.click(name); });
      return button;
    }
    case ControlKind::Edit:
      if (spec.style & app::kMultiLine) {
        auto* box = new QPlainTextEdit(text, parent);
        box->setReadOnly(spec.style & app::kReadOnly);
        if (spec.style & app::kWhiteOnBlack)
          box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: white; }"));
        return box;
      } else {
        auto* box = new QLineEdit(text, parent);
        box->setReadOnly(spec.style & app::kReadOnly);
        if (spec.style & app::kCentred) box->setAlignment(Qt::AlignCenter);
        // textEdited fires only for the user's typing, not for setText, so texts pushed from the
        // model in apply_text are not sent back to it.
        connect(box, &QLineEdit::textEdited, this,
                [this, name](const QString& t) { model_.set_text_from_ui(name, from_qt(t)); });
        return box;
      }
    case ControlKind::Picture: {
      auto* picture = new QLabel(parent);
      picture->setAlignment(Qt::AlignCenter);
      picture->setCursor(Qt::PointingHandCursor);
      // Labels do not emit clicks, so clicks on a picture are caught by this window's eventFilter.
      picture->installEventFilter(this);
      return picture;
    }
    case ControlKind::StatusBar: break;
  }
  // StatusBar and any kind not handled above get an empty placeholder widget, so the caller always
  // has a widget to place.
  return new QWidget(parent);
}

void QtMainWindow::set_label_text(QLabel* label, const std::string& text) {
  // Multi-line labels keep the 13-pixel line pitch the layout was drawn with, whatever the font's
  // own line spacing.
  if (text.find("\r\n") == std::string::npos) {
    label->setTextFormat(Qt::PlainText);
    label->setText(to_qt(text));
    return;
  }
  label->setTextFormat(Qt::RichText);
  // Escaping comes before the <br> replacement, so only the line breaks become markup and any
  // other text shows as written.
  QString html = to_qt_lines(text).toHtmlEscaped().replace(QStringLiteral("\n"), QStringLiteral("<br>"));
  label->setText(QStringLiteral("<p style=\"line-height:80%; margin:0\">%1</p>").arg(html));
}

QWidget* QtMainWindow::control(const std::string& name) const {
  const auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

QLabel* QtMainWindow::status_part(int part) const {
  // Out-of-range parts give nullptr, which apply checks, so a change naming a part the bar lacks
  // is ignored.
  return part >= 0 && part < static_cast<int>(parts_.size()) ? parts_[part] : nullptr;
}

void QtMainWindow::control_changed(const app::ControlChange& change) {
  // The change is copied into the lambda, since it is applied later on the window's thread, not on
  // the caller's.
  QMetaObject::invokeMethod(this, [this, change] { apply(change); }, Qt::QueuedConnection);
}

void QtMainWindow::apply(const app::ControlChange& change) {
  switch (change.what) {
    case app::ControlChange::What::Caption: setWindowTitle(to_qt(model_.caption())); break;
    case app::ControlChange::What::StatusPart:
      if (QLabel* label = status_part(change.part)) label->setText(to_qt(model_.status_part(change.part)));
      break;
    case app::ControlChange::What::Text: apply_text(change.name); break;
    case app::ControlChange::What::Visibility:
      if (QWidget* widget = control(change.name)) widget->setVisible(model_.visible(change.name));
      break;
    case app::ControlChange::What::Picture: apply_picture(change.name); break;
  }
}

void QtMainWindow::apply_picture(const std::string& name) {
  auto* label = qobject_cast<QLabel*>(control(name));
  if (!label) return;
  // The old movie and the buffer it reads from are deleted explicitly; though both are children of
  // the label, they would otherwise remain until the label is destroyed, holding a copy of each
  // picture.
  if (QMovie* old = label->movie()) {
    label->setMovie(nullptr);
    delete old->device();
    delete old;
  }
  const std::string bytes = model_.picture(name);
  // An empty byte string means no picture, and the label is cleared.
  if (bytes.empty()) {
    label->clear();
    return;
  }
  auto* buffer = new QBuffer(label);
  buffer->setData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  buffer->open(QIODevice::ReadOnly);
  // An empty format lets QMovie detect the format from the bytes; the movie is scaled to the
  // label's current size.
  auto* movie = new QMovie(buffer, QByteArray(), label);
  movie->setScaledSize(label->size());
  label->setMovie(movie);
  movie->start();
}

bool QtMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    for (const auto& [name, widget] : controls_)
      if (widget == watched) model_.click(name);
  }
  // The event is passed on unchanged, so the label still handles it as usual.
  return QMainWindow::eventFilter(watched, event);
}

void QtMainWindow::apply_text(const std::string& name) {
  QWidget* widget = control(name);
  const std::string text = model_.text(name);
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    const QString t = to_qt(text);
    // A line edit is set only when the text really differs, since setText moves the cursor to the
    // end, which would disturb the user's typing.
    if (line->text() != t) line->setText(t);
  } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
    box->setPlainText(to_qt_lines(text));
    // Multi-line boxes are scrolled to the bottom after each update, so the newest line stays in
    // view.
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(to_qt(text));
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    set_label_text(label, text);
  }
}

void QtMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Fixed only on the first show: the frame's size is known only once the window manager has
  // framed the window.
  if (sized_) return;
  sized_ = true;
  // The outer size counts the frame the window manager adds; keep the whole at 688 x 537.
  const QSize frame = frameGeometry().size() - geometry().size();
  // For example, a frame adding 16 pixels in width and 39 in height fixes the widget at
  // kWindowWidth − 16 by kWindowHeight − 39, so the framed whole matches the constants.
  setFixedSize(app::kWindowWidth - frame.width(), app::kWindowHeight - frame.height());
}

void QtMainWindow::close_application_with(app::Application& app, std::function<void()> end_process) {
  close_question_ = std::make_unique<app::CloseWhileWatching>(app);
  // `app` is captured by reference and must outlive this window; closing then runs in the
  // background and calls end_process when it finishes.
  on_close = [&app, end_process = std::move(end_process)] { app.close_in_background(end_process); };
}

void QtMainWindow::close_by_program() {
  closing_by_program_ = true;
  close();
}

void QtMainWindow::bring_back() {
  showNormal();
  raise();
  activateWindow();
}

void QtMainWindow::closeEvent(QCloseEvent* event) {
  // A program close, or a window never given a close question, quits without asking.
  const auto choice = closing_by_program_ || !close_question_ ? app::CloseChoice::kQuit : close_question_->choose();
  if (choice != app::CloseChoice::kQuit) {
    // Ignoring the event keeps the window open; any non-quit choice other than kKeepWatching
    // leaves it as it was.
    event->ignore();
    if (choice == app::CloseChoice::kKeepWatching) {
      if (tray_shown_)
        hide();
      else
        showMinimized();
    }
    return;
  }
  // Off the screen first: the stops that follow may take the recordings' whole grace.
  hide();
  if (on_close) on_close();
  event->accept();
}

}  // namespace qz::ui
