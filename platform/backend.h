// What each OS backend provides to the common part of the platform layer.
#pragma once

#include <string>

namespace platform {

// Where text goes when no sink is installed: the debugger, and the system's message box.
void DefaultDebugOutput(const std::wstring& text);
void DefaultAppMessageBox(const std::wstring& text);

class CancelToken;
// The common part's record of interrupts: the token the handlers cancel (null: none).
void SetInterruptToken(CancelToken* token);

}  // namespace platform
