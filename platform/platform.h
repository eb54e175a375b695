// What the core needs of the operating system, one backend file per OS (posix/, win32/).
// Paths are wide strings; on POSIX they are converted to UTF-8 at the boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable, "" when the system cannot tell.
std::wstring ModuleFileName();

// Folder of the running executable without the trailing separator, "" when unknown.
std::wstring ModuleFolder();

// The error code of the last failed system call on this thread (errno / GetLastError).
int LastErrorCode();

// A read-only handle on one file; every call after a failed Open does nothing.
class ReadOnlyFile {
  public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Open(const std::wstring& path);
    bool IsOpen() const;
    uint32_t Length() const;  // low 32 bits of the size
    bool Seek(uint32_t offset);
    uint32_t Read(void* buffer, uint32_t count);  // bytes that arrived
    void Close();

  private:
    intptr_t m_handle = -1;
};

// Creates or truncates a file and writes the bytes in one block; false when any step failed.
bool WriteNewFile(const std::wstring& path, const void* data, size_t count);

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
uint32_t TickCount();
void SleepMs(uint32_t ms);

// Debugger output: OutputDebugStringW on Windows, stderr elsewhere, or the sink a test installs.
using TextSink = std::function<void(const std::wstring&)>;
void WriteDebugOutput(const std::wstring& text);
void SetDebugSink(TextSink sink);

// The application message box (text, OK); a test or the dialog may install its own handler.
void AppMessageBox(const std::wstring& text);
void SetAppMessageBoxSink(TextSink sink);

// The system's text for an OS error code (errno: strerror; GetLastError: FormatMessageW), in
// UTF-8 without a trailing line end or full stop; "error <code>" when the system has none.
std::string ErrorText(int code);

// This process's standard streams.
enum class Stream { Input, Output, Error };

// Whether the stream is a terminal (a console on Windows), not a file or a pipe.
bool IsTerminal(Stream stream);

// The width in columns of the terminal the stream is shown on; 0 when it is none, 80 when it is
// one that does not tell.
int TerminalWidth(Stream stream);

// Whether the terminal the stream is shown on moves the cursor at the escape sequences a
// redrawn row uses (ANSI / VT100). On Windows only a console in virtual-terminal mode does.
bool TerminalDraws(Stream stream);

// Makes the console ready for a command-line tool's UTF-8 text: on Windows the console's
// output code page becomes UTF-8 and its virtual-terminal mode is turned on where it can be.
// Both go back as they were when the program exits. Nothing to do on POSIX, where the
// terminal takes the bytes as they are. Once, at the start of main.
void PrepareConsoleOutput();

// The program's arguments in UTF-8: argv itself on POSIX; on Windows the wide command line's,
// since argv holds them in the ANSI code page (a Chinese folder name would not survive).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Whether the user's language is Chinese (PRC): a zh_CN locale in the first of LC_ALL,
// LC_MESSAGES and LANG that is set on POSIX; the system's default language 0x0804 on Windows,
// as the dialog decides.
bool ChineseUserLanguage();

// This machine's name, UTF-8; "" when the system does not say.
std::string HostName();

// The local time of t (localtime_r, or the C runtime's _localtime64_s), and its offset from UTC
// in seconds, east positive. False when the system cannot tell.
bool LocalTime(std::time_t t, std::tm& local, long& utcOffsetSeconds);

// This process's id, as the system shows it (ps, the task manager).
unsigned long ProcessId();

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace platform
