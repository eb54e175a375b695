#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

namespace {

// What a terminal that does not say its width is taken to have.
constexpr int kDefaultColumns = 80;

}  // namespace

int TerminalColumns() {
    if (isatty(STDOUT_FILENO) != 1) return 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return kDefaultColumns;
    return ws.ws_col;
}

}  // namespace platform
