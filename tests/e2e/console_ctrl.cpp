// Plays the operator at a console for nerio.exe: starts the program given on this process's
// console, with this process's standard output and error, and at each line on standard input
// sends the console a control event ("c": Ctrl-C, "b": Ctrl-Break). Exits with the program's
// exit code; 1 when it cannot start it.
#include <windows.h>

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
    // Wine starts a program whose streams are files or pipes without a console: it gets one
    // of its own here, which the program shares (AllocConsole takes over the std handles,
    // hence the copies above).
    AllocConsole();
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
        if (c == 'c') GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        if (c == 'b') GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
