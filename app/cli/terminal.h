#pragma once

// The one thing the command-line tool asks of the operating system itself: whether its standard
// input and output are terminals (terminal_<os>.cpp).

namespace corvane::cli {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

}  // namespace corvane::cli
