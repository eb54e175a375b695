// Win32 backend of window notification: real windows, IsWindow and SendMessageW; a registered
// sink (notify_common.cpp) stands in for the window of a program that has none, nerio.exe.
#include <windows.h>

#include "platform/backend.h"
#include "platform/cancel.h"
#include "platform/notify.h"

namespace platform {

bool IsWindowHandle(WindowHandle wnd) {
    return IsSinkHandle(wnd) || (wnd != nullptr && IsWindow(static_cast<HWND>(wnd)) != FALSE);
}

intptr_t SendNotify(WindowHandle wnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A stopped worker must not start a send the stopping thread might never answer.
    if (ThreadCancelled()) return 0;
    // A console program's sink runs on the worker: its main thread pumps no messages.
    if (intptr_t answer = 0; SendToSink(wnd, message, wParam, lParam, answer)) return answer;
    return static_cast<intptr_t>(SendMessageW(
        static_cast<HWND>(wnd), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)));
}

}  // namespace platform
