// POSIX backend of the platform layer.
#include "platform/platform.h"
#include "platform/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace platform {
namespace {

// A terminal that reports no size is taken as the classic width.
constexpr int kDefaultColumns = 80;

std::string NarrowPath(const std::wstring& path) {
    return ToUtf8(path);
}

// Error and any value outside the three listed map to standard error.
int Descriptor(Stream stream) {
    switch (stream) {
        case Stream::Input:
            return STDIN_FILENO;
        case Stream::Output:
            return STDOUT_FILENO;
        case Stream::Error:
            break;
    }
    return STDERR_FILENO;
}

}  // namespace

std::wstring ModuleFileName() {
    char buf[PATH_MAX];
    // readlink does not terminate its output, so one byte is kept for the terminator.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::wstring();
    buf[n] = '\0';
    return FromUtf8(buf);
}

std::wstring ModuleFolder() {
    std::wstring path = ModuleFileName();
    // "/opt/x/bin/tool" gives "/opt/x/bin"; a file directly in "/" gives "", just like an unknown
    // path.
    size_t cut = path.find_last_of(L'/');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

int LastErrorCode() {
    return errno;
}

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

bool ReadOnlyFile::Open(const std::wstring& path) {
    Close();
    // On failure the handle stays -1, so every later call does nothing.
    int fd = ::open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    m_handle = fd;
    return true;
}

bool ReadOnlyFile::IsOpen() const {
    return m_handle >= 0;
}

uint32_t ReadOnlyFile::Length() const {
    struct stat st;
    if (m_handle < 0 || fstat(static_cast<int>(m_handle), &st) != 0) return 0;
    // A 5 GiB file (5368709120 bytes) reports 1073741824.
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

bool ReadOnlyFile::Seek(uint32_t offset) {
    return m_handle >= 0 && lseek(static_cast<int>(m_handle), offset, SEEK_SET) >= 0;
}

uint32_t ReadOnlyFile::Read(void* buffer, uint32_t count) {
    if (m_handle < 0) return 0;
    uint32_t got = 0;
    // The loop repeats until count bytes arrive, the file ends or an error occurs; EINTR is
    // retried.
    while (got < count) {
        ssize_t n =
            ::read(static_cast<int>(m_handle), static_cast<char*>(buffer) + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint32_t>(n);
    }
    return got;
}

void ReadOnlyFile::Close() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

bool WriteNewFile(const std::wstring& path, const void* data, size_t count) {
    // An existing file is truncated; a new one gets mode 0644, reduced by the umask.
    int fd = ::open(NarrowPath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < count) {
        ssize_t n = ::write(fd, static_cast<const char*>(data) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // fsync comes before "&& ok" so it and close still run after a failed write; once any step
    // fails, ok stays false.
    ok = (fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

uint32_t TickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The result wraps at 2^32: 4295000 s gives 4295000000 ms, which becomes 32704.
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep leaves the remaining time in ts, so a retry after a signal sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::string ErrorText(int code) {
    char buf[256];
    // The GNU strerror_r returns its text (maybe not in buf); the XSI one fills buf.
    auto text = [&buf](auto r) -> const char* {
        // The branch is chosen at compile time from strerror_r's return type, so only the variant
        // present compiles.
        if constexpr (std::is_same_v<decltype(r), int>) {
            return r == 0 ? buf : nullptr;
        } else {
            return r;
        }
    };
    const char* t = text(strerror_r(code, buf, sizeof buf));
    // Empty or missing text gives "error " followed by the code, as in "error 42".
    return t != nullptr && *t != '\0' ? std::string(t) : "error " + std::to_string(code);
}

bool IsTerminal(Stream stream) {
    return isatty(Descriptor(stream)) == 1;
}

int TerminalWidth(Stream stream) {
    const int fd = Descriptor(stream);
    if (isatty(fd) != 1) return 0;
    winsize ws{};
    // A failed query or a zero width gives 80 columns.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return kDefaultColumns;
    return ws.ws_col;
}

bool TerminalDraws(Stream stream) {
    // Every POSIX terminal is assumed to follow the escape sequences.
    return IsTerminal(stream);
}

void PrepareConsoleOutput() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool ChineseUserLanguage() {
    // The first variable that is set and non-empty decides: LC_ALL="C" with LANG="zh_CN.UTF-8"
    // gives false.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        return std::strncmp(v, "zh_CN", 5) == 0;
    }
    return false;
}

std::string HostName() {
    char host[256] = {};
    // The zeroed buffer and the one byte held back keep a terminator even when the name is
    // truncated.
    if (gethostname(host, sizeof host - 1) != 0) return std::string();
    return host;
}

bool LocalTime(std::time_t t, std::tm& local, long& utcOffsetSeconds) {
    if (localtime_r(&t, &local) == nullptr) return false;
    // tm_gmtoff is already in seconds east of UTC.
    utcOffsetSeconds = local.tm_gmtoff;
    return true;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

void DefaultDebugOutput(const std::wstring& text) {
    std::string utf8 = ToUtf8(text);
    // No line end is added here, unlike the message box below.
    fwrite(utf8.data(), 1, utf8.size(), stderr);
}

void DefaultAppMessageBox(const std::wstring& text) {
    std::string utf8 = ToUtf8(text);
    fprintf(stderr, "%s\n", utf8.c_str());
}

}  // namespace platform
