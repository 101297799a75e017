#include <io.h>

#include <cstdio>

#include "app/cli/terminal.h"

namespace corvane::cli {

bool StandardInputIsTerminal() { return ::_isatty(::_fileno(stdin)) != 0; }
bool StandardOutputIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0; }

}  // namespace corvane::cli
