// What each OS backend provides to the common part of the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Where text goes when no sink is installed: the debugger, and the system's message box.
void DefaultDebugOutput(const std::wstring& text);
void DefaultAppMessageBox(const std::wstring& text);

// The notification sinks' registry (notify_common.cpp): whether wnd is a registered sink, and
// the message delivered to it (false, nothing delivered, when it is none).
bool IsSinkHandle(void* wnd);
bool SendToSink(void* wnd, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& answer);

class CancelToken;
// The common part's record of interrupts: the token the handlers cancel (null: none).
void SetInterruptToken(CancelToken* token);

}  // namespace platform
