#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>

#include "app/cli/terminal.h"

namespace corvane::cli::terminal_win32_test {
namespace {

// Standard input taken from the NUL device for the test's length, then given back.
class InputFromNul {
 public:
  InputFromNul() : saved_(::_dup(::_fileno(stdin))) {
    const int nul = ::_open("NUL", _O_RDONLY);
    ::_dup2(nul, ::_fileno(stdin));
    ::_close(nul);
  }
  ~InputFromNul() {
    ::_dup2(saved_, ::_fileno(stdin));
    ::_close(saved_);
  }
  InputFromNul(const InputFromNul&) = delete;
  InputFromNul& operator=(const InputFromNul&) = delete;

 private:
  int saved_;
};

TEST(TerminalTest, TheNulDeviceIsNoTerminal) {
  const InputFromNul redirected;
  // The C runtime calls every character device a terminal, NUL included.
  ASSERT_NE(::_isatty(::_fileno(stdin)), 0);
  EXPECT_FALSE(StandardInputIsTerminal());
}

}  // namespace
}  // namespace corvane::cli::terminal_win32_test
