// POSIX backend of the append log: O_APPEND writes under flock.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/append_log.h"

namespace platform {
namespace {

int Fd(intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

bool AppendLog::Open(const std::string& path, int& error) {
    Close();
    // O_APPEND makes each write land at the current end even with other writers; any earlier
    // handle was closed first, and on failure the handle stays -1.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    m_handle = fd;
    return true;
}

// No descriptor is owned: Append writes to descriptor 1, while LockFile, Size and ReadAt see
// handle -1 and do nothing.
void AppendLog::OpenStandardOutput() {
    Close();
    m_standardOutput = true;
}

void AppendLog::Close() {
    // Standard output is never closed here, since its handle stays -1.
    if (m_handle != -1) ::close(Fd(m_handle));
    m_handle = -1;
    m_standardOutput = false;
}

bool AppendLog::LockFile() {
    if (m_handle == -1) return false;
    int r;
    do {
        // A signal can interrupt the blocking wait for the lock, so the wait is restarted.
        r = flock(Fd(m_handle), LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void AppendLog::UnlockFile() {
    flock(Fd(m_handle), LOCK_UN);
}

int64_t AppendLog::Size() const {
    struct stat st {};
    if (m_handle == -1 || fstat(Fd(m_handle), &st) != 0) return -1;
    return st.st_size;
}

std::string AppendLog::ReadAt(int64_t offset, size_t count) const {
    if (m_handle == -1) return std::string();
    std::string out(count, '\0');
    size_t got = 0;
    // pread may return less than asked; the loop stops at end of file or error and returns only
    // the bytes that arrived.
    while (got < count) {
        const ssize_t n = pread(Fd(m_handle), out.data() + got, count - got,
                                static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

bool AppendLog::Append(const std::string& text, int& error) {
    const int fd = m_standardOutput ? STDOUT_FILENO : Fd(m_handle);
    if (fd < 0) {
        error = EBADF;
        return false;
    }
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // A short write counts as a failure, reported as EIO, and the remainder is not retried.
    if (n == static_cast<ssize_t>(text.size())) return true;
    error = n < 0 ? errno : EIO;
    return false;
}

}  // namespace platform
