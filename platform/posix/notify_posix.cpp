// POSIX backend of window notification: a window is a registered sink (notify_common.cpp),
// called on the sender's thread, so a test sees every message with its parameters in order.
#include "platform/backend.h"
#include "platform/cancel.h"
#include "platform/notify.h"

namespace platform {

bool IsWindowHandle(WindowHandle wnd) {
    return IsSinkHandle(wnd);
}

intptr_t SendNotify(WindowHandle wnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (ThreadCancelled()) return 0;
    intptr_t answer = 0;
    SendToSink(wnd, message, wParam, lParam, answer);
    return answer;
}

}  // namespace platform
