/*
 * Answers whether standard input and output are terminals, using POSIX isatty.
 */
#include <unistd.h>

#include "app/cli/terminal.h"

namespace corvane::cli {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace corvane::cli
