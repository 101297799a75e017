/*
 * Routes every Qt event delivery through RunReportingUnexpected, which reports an escaping
 * exception with ShowUnexpectedError; a nonzero code then ends the event loop.
 */
#include "app/qt/guarded_application.h"

#include <QMessageBox>
#include <iostream>
#include <string>

#include "app/window_texts.h"
#include "device/unexpected_error.h"

namespace corvane {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  const int code = RunReportingUnexpected(
      [&] {
        handled = QApplication::notify(receiver, event);
        return 0;
      },
      [](std::string_view message) {
        ShowUnexpectedError(QCoreApplication::applicationName().toStdString(), message);
      });
  // A nonzero code means an exception was reported; exiting with it ends exec(), and handled stays
  // false because the assignment never completed.
  if (code != 0) QCoreApplication::exit(code);
  return handled;
}

void ShowUnexpectedError(std::string_view program, std::string_view message) {
  std::cerr << program << ": " << message << std::endl;
  // Without a QApplication no box can be shown, so standard error alone carries the message.
  if (QApplication::instance() == nullptr) return;
  QMessageBox::critical(
      nullptr,
      QString::fromUtf8(kWindowCaption.data(), static_cast<qsizetype>(kWindowCaption.size())),
      QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

}  // namespace corvane
