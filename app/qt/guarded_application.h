#pragma once

// The window's QApplication, which lets no exception through Qt's own code (Qt does not support
// one leaving an event handler): an exception that leaves a handler is shown, and the program ends
// with exit code 1.

#include <QApplication>
#include <string_view>

namespace corvane {

class GuardedApplication final : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an unexpected error (device/unexpected_error.h) in a box and on standard error, after the
// program's name.
void ShowUnexpectedError(std::string_view program, std::string_view message);

}  // namespace corvane
