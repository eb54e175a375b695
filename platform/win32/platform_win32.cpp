// Win32 backend of the platform layer.
#include "platform/platform.h"
#include "platform/backend.h"

#include <windows.h>
// CommandLineToArgvW.
#include <shellapi.h>

#include <cstdlib>
#include <iterator>
#include <string>

namespace platform {
namespace {

// GetModuleFileNameW is called with the classic path limit, as the image readers expect.
constexpr DWORD kModulePathChars = 260;

// A console that reports no size is taken as the classic width.
constexpr int kDefaultColumns = 80;
// Buffer sizes in wide characters, for FormatMessageW and GetComputerNameExW.
constexpr DWORD kErrorTextChars = 512;
constexpr DWORD kHostNameChars = 256;
// GetSystemDefaultLangID of a Chinese (PRC) system, as the dialog reads it.
constexpr LANGID kLangChinesePrc = 0x0804;
// Older SDK headers lack the console's virtual-terminal flag.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;

// Stream::Error, and any value the switch does not list, falls through to standard error.
HANDLE StreamHandle(Stream stream) {
    switch (stream) {
        case Stream::Input:
            return GetStdHandle(STD_INPUT_HANDLE);
        case Stream::Output:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case Stream::Error:
            break;
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
intptr_t FromHandle(HANDLE h) {
    return reinterpret_cast<intptr_t>(h);
}

// The console as PrepareConsoleOutput found it.
constexpr Stream kConsoleStreams[] = {Stream::Output, Stream::Error};
// Filled in by PrepareConsoleOutput; a saved code page of 0 means none was read, and
// RestoreConsole then leaves the code page alone.
UINT g_consoleCodePage = 0;
DWORD g_consoleModes[std::size(kConsoleStreams)] = {};
// Marks which entries of g_consoleModes were actually read, with the same index as
// kConsoleStreams.
bool g_hadConsoleMode[std::size(kConsoleStreams)] = {};

// Runs at exit through atexit and puts back only the settings that PrepareConsoleOutput managed to
// read.
void RestoreConsole() {
    if (g_consoleCodePage != 0) SetConsoleOutputCP(g_consoleCodePage);
    for (size_t i = 0; i < std::size(kConsoleStreams); ++i) {
        if (g_hadConsoleMode[i])
            SetConsoleMode(StreamHandle(kConsoleStreams[i]), g_consoleModes[i]);
    }
}

}  // namespace

std::wstring ModuleFileName() {
    wchar_t buf[kModulePathChars] = {0};
    DWORD n = GetModuleFileNameW(nullptr, buf, kModulePathChars);
    // A return of 0 means failure, and n equal to the buffer size means the path was truncated;
    // both cases give an empty string rather than a partial path.
    if (n == 0 || n >= kModulePathChars) return std::wstring();
    return std::wstring(buf, n);
}

std::wstring ModuleFolder() {
    std::wstring path = ModuleFileName();
    // Keeps everything before the last backslash: "C:\a\b.exe" gives "C:\a". An empty path, or one
    // without a backslash, gives an empty string.
    size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

int LastErrorCode() {
    return static_cast<int>(GetLastError());
}

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

bool ReadOnlyFile::Open(const std::wstring& path) {
    Close();
    // The file is shared for reading only, so opening fails while another handle has the file open
    // for writing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_handle = FromHandle(h);
    return true;
}

bool ReadOnlyFile::IsOpen() const {
    return m_handle != -1;
}

uint32_t ReadOnlyFile::Length() const {
    if (m_handle == -1) return 0;
    DWORD high = 0;
    DWORD low = GetFileSize(AsHandle(m_handle), &high);
    // Only the low 32 bits of the size are returned; INVALID_FILE_SIZE is also a valid low word,
    // so GetLastError tells a real failure, which gives 0, from such a size.
    return low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? 0 : low;
}

bool ReadOnlyFile::Seek(uint32_t offset) {
    if (m_handle == -1) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(AsHandle(m_handle), to, nullptr, FILE_BEGIN) != 0;
}

// Loops until count bytes, end of file (a read of 0) or failure, and returns the number of bytes
// actually read.
uint32_t ReadOnlyFile::Read(void* buffer, uint32_t count) {
    if (m_handle == -1) return 0;
    uint32_t got = 0;
    while (got < count) {
        DWORD n = 0;
        if (!ReadFile(AsHandle(m_handle), static_cast<char*>(buffer) + got, count - got, &n,
                      nullptr) ||
            n == 0)
            break;
        got += n;
    }
    return got;
}

void ReadOnlyFile::Close() {
    if (m_handle != -1) CloseHandle(AsHandle(m_handle));
    m_handle = -1;
}

bool WriteNewFile(const std::wstring& path, const void* data, size_t count) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Flush and close run even when the write fails, because each step's result is combined with
    // ok only after the call; the function is true only when all three steps succeed.
    bool ok = WriteFile(h, data, static_cast<DWORD>(count), &written, nullptr) && written == count;
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    return ok;
}

uint32_t TickCount() {
    // GetTickCount wraps about every 49.7 days; differences taken in unsigned arithmetic stay
    // correct across the wrap.
    return GetTickCount();
}

void SleepMs(uint32_t ms) {
    Sleep(ms);
}

std::string ErrorText(int code) {
    wchar_t buf[kErrorTextChars];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, kErrorTextChars, nullptr);
    // The system's texts end in ".\r\n"; ours are put into sentences of their own.
    while (n > 0 &&
           (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' || buf[n - 1] == L'.'))
        --n;
    // When the system has no text, or only the trimmed characters remain, code 5 gives "error 5".
    if (n == 0) return "error " + std::to_string(code);
    return ToUtf8(std::wstring(buf, n));
}

bool IsTerminal(Stream stream) {
    DWORD mode = 0;
    // A stream counts as a terminal only when GetConsoleMode succeeds on it, so files and pipes
    // count as not.
    return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

int TerminalWidth(Stream stream) {
    if (!IsTerminal(stream)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) return kDefaultColumns;
    // Measures the visible window, not the screen buffer: Left 0 and Right 119 give 120 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : kDefaultColumns;
}

bool TerminalDraws(Stream stream) {
    DWORD mode = 0;
    return GetConsoleMode(StreamHandle(stream), &mode) != 0 &&
           (mode & kVirtualTerminalProcessing) != 0;
}

void PrepareConsoleOutput() {
    // The console is the shell's too: its code page and modes go back as they were at exit,
    // or the programs run after this one would print in UTF-8 on a cp936 console.
    g_consoleCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    for (size_t i = 0; i < std::size(kConsoleStreams); ++i) {
        HANDLE h = StreamHandle(kConsoleStreams[i]);
        // The mode of a redirected stream cannot be read, so its flag stays false and
        // RestoreConsole skips that stream.
        g_hadConsoleMode[i] = GetConsoleMode(h, &g_consoleModes[i]) != 0;
        // A console before Windows 10 refuses the flag: its rows are then plain lines.
        if (g_hadConsoleMode[i]) SetConsoleMode(h, g_consoleModes[i] | kVirtualTerminalProcessing);
    }
    std::atexit(RestoreConsole);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    // Arguments are taken from the wide command line and converted to UTF-8, so non-ASCII text
    // keeps its form; the C runtime's argv is used only when this parsing fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(ToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

bool ChineseUserLanguage() {
    return GetSystemDefaultLangID() == kLangChinesePrc;
}

std::string HostName() {
    wchar_t buf[kHostNameChars];
    DWORD n = kHostNameChars;
    // n is both input and output: the buffer size goes in, and the count of copied characters
    // without the terminator comes out; any failure gives an empty name.
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return std::string();
    return ToUtf8(std::wstring(buf, n));
}

bool LocalTime(std::time_t t, std::tm& local, long& utcOffsetSeconds) {
    __time64_t t64 = t;
    if (_localtime64_s(&local, &t64) != 0) return false;
    // The local fields read as UTC, less the instant itself.
    std::tm copy = local;
    // Worked example: at 00:00 UTC with local time 08:00, the local fields read as UTC give an
    // instant 8 hours later, so the offset is 28800.
    const __time64_t asUtc = _mkgmtime64(&copy);
    if (asUtc == -1) return false;
    utcOffsetSeconds = static_cast<long>(asUtc - t64);
    return true;
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

void DefaultDebugOutput(const std::wstring& text) {
    OutputDebugStringW(text.c_str());
}

void DefaultAppMessageBox(const std::wstring& text) {
    // The box has an empty caption and is owned by the calling thread's active window, if it has
    // one.
    MessageBoxW(GetActiveWindow(), text.c_str(), L"", MB_OK);
}

}  // namespace platform
