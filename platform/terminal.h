// The terminal a tool's output is shown on. The POSIX backend is terminal_posix.cpp.
#pragma once

namespace platform {

// The width of the terminal standard output is, in columns; 0 when it is no terminal.
int TerminalColumns();

}  // namespace platform
