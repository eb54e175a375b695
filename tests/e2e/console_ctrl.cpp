// Plays the operator at a console for nerio.exe: starts the program given on this process's
// console, with this process's standard output and error, and at each line on standard input
// sends the console a control event ("c": Ctrl-C, "b": Ctrl-Break). Exits with the program's
// exit code; 1 when it cannot start it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// This process stays; only the program it started takes the event.
BOOL WINAPI KeepRunning(DWORD) {
    return TRUE;
}

HANDLE Inheritable(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// The command line after this program's own name, as CreateProcessW takes it.
std::wstring ProgramCommandLine() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line != L'\0'; ++line) {
        if (*line == L'"') quoted = !quoted;
        if (*line == L' ' && !quoted) break;
    }
    while (*line == L' ') ++line;
    return line;
}

}  // namespace

int wmain() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    HANDLE err = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
    // Under Wine 8 a program started from a shell without a terminal has a console that takes
    // no control events (GenerateConsoleCtrlEvent fails with error 12): a console of its own,
    // which the program shares, does (AllocConsole takes over the std handles: the copies above).
    FreeConsole();
    if (!AllocConsole()) std::fprintf(stderr, "console_ctrl: AllocConsole: %lu\n", GetLastError());
    SetConsoleCtrlHandler(KeepRunning, TRUE);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = Inheritable(nul);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::wstring command = ProgramCommandLine();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
        return 1;
    CloseHandle(pi.hThread);
    char c = 0;
    DWORD n = 0;
    while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT &&
           ReadFile(in, &c, 1, &n, nullptr) && n == 1) {
        // To process group 0: every process on this console, the program included.
        const DWORD event = c == 'c' ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
        if ((c == 'c' || c == 'b') && !GenerateConsoleCtrlEvent(event, 0))
            std::fprintf(stderr, "console_ctrl: GenerateConsoleCtrlEvent: %lu\n", GetLastError());
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
