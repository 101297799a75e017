#include "app/qt/qt_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include "app/main_window_events.h"
#include "app/picture_resources.h"
#include "device/chip_identification.h"

namespace corvane {
namespace {

Q_LOGGING_CATEGORY(windowLog, "corvane.window", QtWarningMsg)

// The frame a Linux desktop draws around the window (title bar and borders) is known only once
// the window is shown; the layout scale is chosen before, with room for a generous one.
constexpr int kFrameWidthAllowance = 16;
constexpr int kFrameHeightAllowance = 48;

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The status text: a label that reports a click of the left button, pressed and released on it.
// While it offers the update (it is enabled only then) it is also what a keyboard and a screen
// reader reach: a tab stop that Enter or Space starts, with a focus frame around its text, read as
// a button. Otherwise it takes no focus and is read as text.
class StatusLabel final : public QLabel {
 public:
  StatusLabel(QWidget* parent, std::function<void()> on_click)
      : QLabel(parent), on_click_(std::move(on_click)) {
    setFocusPolicy(Qt::NoFocus);
  }

  void Activate() {
    if (isEnabled()) on_click_();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool clicked = pressed_ && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (clicked) on_click_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        !event->isAutoRepeat()) {
      event->accept();
      Activate();
      return;
    }
    QLabel::keyPressEvent(event);
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) {
      setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
      if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.focusable = true;
        QAccessibleStateChangeEvent state(this, changed);
        QAccessible::updateAccessibility(&state);
      }
    }
    QLabel::changeEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    // Shown once the keyboard has moved the focus, as Qt's own styles do: the window gives its
    // first tab stop the focus when it opens, and the offer looks as it always has until then.
    if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    // A dotted frame in the text's own colour round the text, as Windows draws a focus rectangle:
    // it shows in every style, not only in those that draw focus frames for a label.
    const QRect frame =
        fontMetrics()
            .boundingRect(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text())
            .adjusted(-4, -2, 3, 1)
            .intersected(rect().adjusted(0, 0, -1, -1));
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    painter.drawRect(frame);
  }

 private:
  std::function<void()> on_click_;
  bool pressed_ = false;
};

// What a screen reader reads of the status text: a button named by its text while it offers the
// update (pressing it starts the update, as a click does), static text otherwise.
class StatusLabelAccessible final : public QAccessibleWidget {
 public:
  explicit StatusLabelAccessible(StatusLabel* label)
      : QAccessibleWidget(label, QAccessible::StaticText) {}

  QAccessible::Role role() const override {
    return label()->isEnabled() ? QAccessible::Button : QAccessible::StaticText;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return label()->text();
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = label()->isEnabled();
    return state;
  }
  QStringList actionNames() const override {
    return label()->isEnabled() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& action) override {
    if (action == pressAction()) label()->Activate();
  }

 private:
  StatusLabel* label() const { return static_cast<StatusLabel*>(widget()); }
};

QAccessibleInterface* StatusLabelAccessibleFactory(const QString&, QObject* object) {
  if (auto* label = dynamic_cast<StatusLabel*>(object)) return new StatusLabelAccessible(label);
  return nullptr;
}

Qt::Alignment AlignmentFor(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::kLeft:
      return Qt::AlignLeft | Qt::AlignTop;
    case TextAlignment::kCentre:
      return Qt::AlignHCenter | Qt::AlignTop;
    case TextAlignment::kCentreBoth:
      break;
  }
  return Qt::AlignCenter;
}

// The layout's text colour in every state: a disabled status text (all but the update offer) is
// read as much as an enabled one, so it is not greyed out.
void SetTextColor(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  for (const QPalette::ColorGroup group :
       {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, color);
    palette.setColor(group, QPalette::ButtonText, color);
    palette.setColor(group, QPalette::Text, color);
  }
  widget.setPalette(palette);
}

// `font`, made smaller only as far as `text` needs to fit `room` wrapped at blanks: the rights
// text that names a device and its node can be three lines long. Never below two thirds.
QFont FittingFont(QFont font, const QString& text, QSize room) {
  const int smallest = std::max(1, font.pixelSize() * 2 / 3);
  while (font.pixelSize() > smallest) {
    const QRect needed = QFontMetrics(font).boundingRect(QRect(QPoint(0, 0), room),
                                                         Qt::AlignCenter | Qt::TextWordWrap, text);
    if (needed.height() <= room.height() && needed.width() <= room.width()) break;
    font.setPixelSize(font.pixelSize() - 1);
  }
  return font;
}

}  // namespace

double LayoutScaleFor(const QScreen* screen) {
  if (screen == nullptr) return 1.0;
  const QRect work_area = screen->availableGeometry();
  return LayoutScale(96, work_area.width(), work_area.height(), kFrameWidthAllowance,
                     kFrameHeightAllowance);
}

QFont FontFor(const FontSpec& spec, double scale) {
  QFont font;
  // Metric twins and look-alikes of the Windows fonts come first, then what every desktop has.
  QStringList families{Text(spec.family)};
  if (spec.family == kButtonFontFamily) {
    families << "Microsoft JhengHei"
             << "Noto Sans CJK TC"
             << "WenQuanYi Micro Hei";
  } else {
    families << "Microsoft Sans Serif";
  }
  families << "Liberation Sans"
           << "Arimo"
           << "DejaVu Sans";
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(1, Scaled(spec.pixel_height, scale)));
  font.setBold(spec.bold);
  return font;
}

QColor ColorFor(ColorRole role) {
  switch (role) {
    case ColorRole::kButtonHighlight:
      return QColor(255, 255, 255);
    case ColorRole::kMenuHighlight:
      return QColor(0, 120, 215);
    case ColorRole::kGray:
      return QColor(128, 128, 128);
    case ColorRole::kInactiveCaptionText:
    case ColorRole::kWindowText:
      break;
  }
  return QColor(0, 0, 0);
}

QtWindow::QtWindow(double scale, MonitorFactory make_monitor)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      scale_(scale),
      make_monitor_(std::move(make_monitor)) {
  static const bool accessible_status = [] {
    QAccessible::installFactory(StatusLabelAccessibleFactory);
    return true;
  }();
  (void)accessible_status;
  setFixedSize(Scaled(kClientWidth, scale_), Scaled(kClientHeight, scale_));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorFor(ColorRole::kButtonHighlight));
  setPalette(palette);
  setAutoFillBackground(true);
  setFont(FontFor(kWindowFont, scale_));
  SetTextColor(*this, ColorFor(ColorRole::kMenuHighlight));
  const auto icon = ApplicationIconPng();
  QPixmap icon_pixmap;
  icon_pixmap.loadFromData(icon.data(), static_cast<uint>(icon.size()), "PNG");
  setWindowIcon(QIcon(icon_pixmap));
  BuildControls();
}

QtWindow::~QtWindow() = default;

void QtWindow::BuildControls() {
  for (std::size_t i = 0; i < kWindowLayout.size(); ++i) {
    const ControlLayout& entry = kWindowLayout[i];
    QWidget* widget = nullptr;
    switch (entry.kind) {
      case ControlKind::kPicture:
        widget = new QLabel(this);
        break;
      case ControlKind::kLabel: {
        QLabel* label = entry.control == Control::kStatusText
                            ? new StatusLabel(this,
                                              [this] {
                                                if (events_ != nullptr) {
                                                  events_->StatusTextClicked();
                                                }
                                              })
                            : new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(Text(entry.text));
        label->setAlignment(AlignmentFor(entry.alignment));
        widget = label;
        break;
      }
      case ControlKind::kDropDownList: {
        auto* list = new QComboBox(this);
        list->setPlaceholderText(Text(entry.text));
        widget = list;
        break;
      }
      case ControlKind::kButton:
        widget = new QPushButton(Text(entry.text), this);
        break;
      case ControlKind::kProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
    }
    widget->setGeometry(Scaled(entry.left, scale_), Scaled(entry.top, scale_),
                        Scaled(entry.width, scale_), Scaled(entry.height, scale_));
    widget->setFont(FontFor(entry.font, scale_));
    SetTextColor(*widget, ColorFor(entry.color));
    // The status text takes focus while it offers the update (StatusLabel).
    if (entry.control != Control::kStatusText) {
      widget->setFocusPolicy(entry.tab_order >= 0 ? Qt::StrongFocus : Qt::NoFocus);
    }
    widget->setHidden(!entry.shown_at_start);
    controls_[i] = widget;
  }
  QLabel* status = status_label();
  // The status text keeps its place whatever its length: a long one wraps within it.
  status->setWordWrap(true);
  status->setCursor(Qt::PointingHandCursor);
  status->setEnabled(false);
  // Tab order as the layout numbers it (the controls are created in that order already).
  QWidget* previous = nullptr;
  for (const ControlLayout& entry : kWindowLayout) {
    if (entry.tab_order < 0) continue;
    QWidget* current = control(entry.control);
    if (previous != nullptr) setTabOrder(previous, current);
    previous = current;
  }
}

QLabel* QtWindow::status_label() const {
  return static_cast<QLabel*>(control(Control::kStatusText));
}

QProgressBar* QtWindow::progress_bar() const {
  return static_cast<QProgressBar*>(control(Control::kProgressBar));
}

QLabel* QtWindow::picture_view(Image image) const {
  switch (image) {
    case Image::kBackground:
      return static_cast<QLabel*>(control(Control::kBackgroundPicture));
    case Image::kAnimation:
      return static_cast<QLabel*>(control(Control::kAnimationPicture));
    case Image::kResult:
      break;
  }
  return static_cast<QLabel*>(control(Control::kResultPicture));
}

void QtWindow::LoadPicture(Image image, Picture picture) {
  QLabel* view = picture_view(image);
  pictures_[static_cast<std::size_t>(image)] = picture;
  if (picture == Picture::kNone) {
    view->clear();
    return;
  }
  const auto png = PicturePng(picture);
  QPixmap pixmap;
  pixmap.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG");
  // Stretched to the control, in the screen's own pixels so that it stays sharp on a dense one.
  const qreal ratio = devicePixelRatioF();
  QPixmap stretched =
      pixmap.scaled(view->size() * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  stretched.setDevicePixelRatio(ratio);
  view->setPixmap(stretched);
}

void QtWindow::SetImageVisible(Image image, bool visible) {
  picture_view(image)->setVisible(visible);
}

void QtWindow::SetStatusText(std::string_view text) {
  QLabel* status = status_label();
  const QString value = Text(text);
  status->setFont(
      FittingFont(FontFor(LayoutOf(Control::kStatusText).font, scale_), value, status->size()));
  status->setText(value);
}

void QtWindow::SetStatusEnabled(bool enabled) { status_label()->setEnabled(enabled); }

void QtWindow::ClearDeviceList() {
  static_cast<QComboBox*>(control(Control::kDeviceList))->clear();
}

void QtWindow::AppendDeviceListEntry(std::string_view entry) {
  static_cast<QComboBox*>(control(Control::kDeviceList))->addItem(Text(entry));
}

void QtWindow::SelectDeviceListEntry(int index) {
  static_cast<QComboBox*>(control(Control::kDeviceList))->setCurrentIndex(index);
}

void QtWindow::SetDeviceListEnabled(bool enabled) {
  control(Control::kDeviceList)->setEnabled(enabled);
}

void QtWindow::SetUpdateButtonVisible(bool visible) {
  control(Control::kUpdateButton)->setVisible(visible);
}

void QtWindow::SetProgressBarVisible(bool visible) { progress_bar()->setVisible(visible); }

void QtWindow::SetProgressPosition(unsigned position) {
  progress_bar()->setValue(static_cast<int>(std::min(position, 100u)));
}

void QtWindow::PumpMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (pump_observer_) pump_observer_();
}

void QtWindow::ShowWarningBox(std::string_view text, std::string_view caption) {
  // No owner window: the box stands for the whole application, as the task-modal box does.
  QMessageBox box(QMessageBox::Warning, Text(caption), Text(text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtWindow::ShowChipFailureBox() {
  QMessageBox box(QMessageBox::Critical, Text(kChipInformationFailureCaption),
                  Text(kChipInformationFailureText), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtWindow::WriteDebugLine(std::string_view line) {
  // The debugger line of Windows; shown with QT_LOGGING_RULES="corvane.window.debug=true".
  qCDebug(windowLog, "%s", std::string(line).c_str());
}

void QtWindow::SetApplicationTitle(std::string_view title) {
  // The desktop shows the application by this name (the X11 window class) and finds its desktop
  // entry and icon by the other. The display name is left alone: Qt would append it to the
  // caption.
  QCoreApplication::setApplicationName(Text(title));
  QGuiApplication::setDesktopFileName(QStringLiteral("corvane-update"));
}

void QtWindow::SetCaption(std::string_view caption) { setWindowTitle(Text(caption)); }

void QtWindow::RegisterDeviceNotices() {
  if (monitor_ || !make_monitor_) return;
  monitor_ = make_monitor_();
  // Without a monitor the window rescans on nothing but its first scan; nothing is reported.
  if (!monitor_) return;
  notifier_ = std::make_unique<QSocketNotifier>(monitor_->descriptor(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    ForwardHotplugNotices(*monitor_, [this](std::uintptr_t code) {
      if (events_ != nullptr) events_->WMDeviceChange(code);
    });
  });
}

void QtWindow::UnregisterDeviceNotices() {
  notifier_.reset();
  monitor_.reset();
}

void QtWindow::SetTimer(std::uintptr_t id, std::uint32_t period_ms) {
  std::unique_ptr<QTimer>& timer = timers_[id];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] {
      if (events_ != nullptr) events_->WMTimer(id);
    });
  }
  // Starting a running timer starts its period again.
  timer->start(static_cast<int>(period_ms));
}

void QtWindow::KillTimer(std::uintptr_t id) {
  // Stopped, not deleted: the event rules may kill a timer from inside its own expiry.
  if (const auto found = timers_.find(id); found != timers_.end()) found->second->stop();
}

void QtWindow::ShowWindow() {
  if (const QScreen* screen = this->screen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
}

void QtWindow::DestroyWindow() {
  destroyed_ = true;
  // Inside closeEvent the close goes on by itself once the event is accepted.
  if (!in_close_event_) close();
  hide();
  QCoreApplication::quit();
}

void QtWindow::closeEvent(QCloseEvent* event) {
  if (destroyed_ || events_ == nullptr) {
    event->accept();
    return;
  }
  // The event rules decide: at once, or once the scan or the update has ended.
  in_close_event_ = true;
  events_->CloseRequested();
  in_close_event_ = false;
  if (destroyed_) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace corvane
