// corvane-update-demo: the Linux window against simulated enclosures, for a person to try the
// whole flow without hardware and for the screenshots of every visible state.
//
//   corvane-update-demo [--without-rights] [--screenshots DIR] [--simulate-power SUPPLY]
//                       [SCENARIO...]
//
// Each SCENARIO (those of `corvane-fw --simulate`) is one enclosure; none: no device. The window's
// menu (a right click, or Ctrl+1, Ctrl+2, ...) unplugs an enclosure and plugs it in again.

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <iostream>
#include <optional>

#include "app/power_source.h"
#include "app/qt/demo_enclosures.h"
#include "app/qt/guarded_application.h"
#include "app/qt/window_session.h"
#include "app/state_folder.h"
#include "app/system_guard.h"
#include "app/window_texts.h"
#include "device/unexpected_error.h"
#include "sim/scenarios.h"
#include "update/flash_programming.h"

namespace corvane {
namespace {

// How often the demo looks for enclosures that its scenarios pulled out by themselves.
constexpr int kPresencePollMs = 250;
// How often the screenshots look for a settled state that no pump showed.
constexpr int kScreenshotPollMs = 50;

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One entry of the demo's menu per enclosure: unplug it, or plug it in again.
void AddEnclosureActions(QtWindow& window, DemoEnclosures& enclosures) {
  window.setContextMenuPolicy(Qt::ActionsContextMenu);
  for (std::size_t i = 0; i < enclosures.size(); ++i) {
    auto* action = new QAction(&window);
    const auto label = [&enclosures, i] {
      const std::string_view verb =
          enclosures.plugged_in(i) ? kDemoUnplugAction : kDemoPlugInAction;
      return Text(verb) +
             QString::fromStdString(enclosures.path(i) + " (" + enclosures.scenario(i) + ")");
    };
    action->setText(label());
    if (i < 9) action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)));
    QObject::connect(action, &QAction::triggered, &window, [&enclosures, i, action, label] {
      enclosures.SetPluggedIn(i, !enclosures.plugged_in(i));
      action->setText(label());
    });
    window.addAction(action);
  }
}

// Writes a screenshot of the window each time what it shows changes: at every pump inside a scan
// or an update (the passing states), and whenever the window rests on a new state.
class Screenshots {
 public:
  Screenshots(QtWindow& window, QString folder) : window_(window), folder_(std::move(folder)) {
    QDir().mkpath(folder_);
    window_.set_pump_observer([this] { TakeAtPump(); });
    QObject::connect(&poll_, &QTimer::timeout, &window_, [this] { TakeIfSettled(); });
    poll_.start(kScreenshotPollMs);
  }

 private:
  // What a user tells apart: the result area, the status text, and the progress bar by halves.
  QString State() const {
    QString result_area = "empty";
    if (window_.control(Control::kResultPicture)->isVisible()) {
      result_area = Text(PictureName(window_.picture(Image::kResult)));
    } else if (window_.control(Control::kAnimationPicture)->isVisible()) {
      result_area = "animation";
    }
    QString progress;
    if (window_.progress_bar()->isVisible()) {
      progress = QString("progress %1").arg(window_.progress_bar()->value() / 50 * 50);
    }
    return result_area + "|" + window_.status_label()->text() + "|" + progress;
  }

  // A file name from the status text: "03-checking-for-fw-update.png".
  QString FileName() const {
    QString slug;
    for (const QChar c : window_.status_label()->text().toLower()) {
      if (c.isLetterOrNumber()) {
        slug += c;
      } else if (!slug.isEmpty() && !slug.endsWith('-')) {
        slug += '-';
      }
      if (slug.size() >= 48) break;
    }
    while (slug.endsWith('-')) slug.chop(1);
    if (window_.progress_bar()->isVisible())
      slug += QString("-%1").arg(window_.progress_bar()->value());
    return QString("%1/%2-%3.png").arg(folder_).arg(count_, 2, 10, QChar('0')).arg(slug);
  }

  // Inside a pump the window has just painted what it shows; a state the window rests on is
  // taken once it has lasted a whole poll, so that the window has been exposed and painted.
  void TakeAtPump() {
    if (Exposed()) Take(State());
  }
  void TakeIfSettled() {
    const QString state = State();
    if (state != seen_state_) {
      seen_state_ = state;
      return;
    }
    if (Exposed()) Take(state);
  }
  bool Exposed() const {
    return window_.isVisible() && window_.windowHandle() != nullptr &&
           window_.windowHandle()->isExposed();
  }

  void Take(const QString& state) {
    if (state == last_state_) return;
    last_state_ = state;
    ++count_;
    // The screen's own pixels where the window lies: what the X server shows.
    const QRect area = window_.geometry();
    const QPixmap shot =
        window_.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // Written whole under its name or not at all: whoever waits for the file reads it complete.
    QSaveFile file(FileName());
    if (!file.open(QIODevice::WriteOnly) || !shot.save(&file, "PNG") || !file.commit()) {
      std::cerr << "cannot write " << file.fileName().toStdString() << '\n';
    }
  }

  QtWindow& window_;
  QString folder_;
  QTimer poll_;
  QString seen_state_;
  QString last_state_;
  int count_ = 0;
};

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

int RunDemo(QApplication& application) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "The Corvane Update Tool's window against simulated enclosures, one for each SCENARIO "
      "(none: no device).");
  parser.addHelpOption();
  const QCommandLineOption without_rights(
      "without-rights", "Show what a user without the rights to the enclosures' nodes sees.");
  const QCommandLineOption screenshots(
      "screenshots", "Write a screenshot of each state the window shows into DIR.", "DIR");
  const QCommandLineOption simulate_power(
      "simulate-power",
      "The computer's power supply as the window sees it: ac, or battery:PERCENT (default: "
      "unknown, so an update goes on).",
      "SUPPLY");
  parser.addOption(without_rights);
  parser.addOption(screenshots);
  parser.addOption(simulate_power);
  QString scenario_help;
  for (const sim::Scenario& scenario : sim::Scenarios()) {
    scenario_help +=
        QString::fromUtf8(scenario.name.data(), static_cast<qsizetype>(scenario.name.size())) + " ";
  }
  parser.addPositionalArgument("SCENARIO", "One of: " + scenario_help.trimmed(), "[SCENARIO...]");
  parser.process(application);

  std::vector<std::string> scenarios;
  for (const QString& name : parser.positionalArguments()) {
    if (sim::FindScenario(name.toStdString()) == nullptr) {
      std::cerr << "corvane-update-demo: no scenario is called " << name.toStdString() << '\n';
      return 2;
    }
    scenarios.push_back(name.toStdString());
  }
  if (const auto too_many = sim::TooManySimulatedEnclosures(scenarios.size())) {
    std::cerr << "corvane-update-demo: " << *too_many << '\n';
    return 2;
  }

  std::optional<FixedPowerSource> power;
  if (parser.isSet(simulate_power)) {
    const std::optional<PowerStatus> status =
        ParseSimulatedPower(parser.value(simulate_power).toStdString());
    if (!status) {
      std::cerr << "corvane-update-demo: --simulate-power: give " << kSimulatedPowerForms << '\n';
      return 2;
    }
    power.emplace(*status);
  }
  // The demo's updates are held like the product's: its window is the product's.
  const std::unique_ptr<InterruptionGuard> guard = MakeSystemInterruptionGuard();

  SystemClock clock;
  DemoEnclosures enclosures(clock, scenarios, kDemoAnswerDelayMs);
  RefusingTransport refusing;
  DemoRefusedAccess refused_access;
  const bool no_rights = parser.isSet(without_rights);
  WindowSession session({no_rights ? static_cast<ScsiTransport&>(refusing) : enclosures.transport(),
                         enclosures.os(), clock, no_rights ? &refused_access : nullptr,
                         [&enclosures] { return enclosures.OpenMonitor(); }, UserStateFolder(),
                         UpdateFirmwareWithCarriedImages, power ? &*power : nullptr, guard.get()});
  AddEnclosureActions(session.window(), enclosures);
  QTimer presence;
  QObject::connect(&presence, &QTimer::timeout, [&enclosures] { enclosures.AnnounceChanges(); });
  presence.start(kPresencePollMs);
  std::optional<Screenshots> shots;
  if (parser.isSet(screenshots)) shots.emplace(session.window(), parser.value(screenshots));

  std::cout << kDemoHint << std::endl;
  session.Start();
  return application.exec();
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  corvane::GuardedApplication application(argc, argv);
  return corvane::RunReportingUnexpected([&] { return corvane::RunDemo(application); },
                                         [](std::string_view message) {
                                           corvane::ShowUnexpectedError("corvane-update-demo",
                                                                        message);
                                         });
}
