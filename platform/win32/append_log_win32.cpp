// Win32 backend of the append log: FILE_APPEND_DATA writes under LockFileEx.
#include <windows.h>

#include "platform/append_log.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Turns the integer stored in m_handle back into the Win32 handle it was made from.
HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// The whole file and everything after its end: appends grow into the locked range.
constexpr DWORD kWholeRange = MAXDWORD;

}  // namespace

bool AppendLog::Open(const std::string& path, int& error) {
    // Close runs first, so reopening releases any earlier handle and clears standard-output mode;
    // when CreateFileW fails the log stays closed, with m_handle at -1.
    Close();
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
    HANDLE h = CreateFileW(FromUtf8(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(h);
    return true;
}

void AppendLog::OpenStandardOutput() {
    Close();
    m_standardOutput = true;
}

void AppendLog::Close() {
    if (m_handle != -1) CloseHandle(AsHandle(m_handle));
    m_handle = -1;
    m_standardOutput = false;
}

bool AppendLog::LockFile() {
    if (m_handle == -1) return false;
    OVERLAPPED ov{};
    // The range starts at offset 0 and spans MAXDWORD low and MAXDWORD high bytes, so appends past
    // the current end fall inside the lock; without LOCKFILE_FAIL_IMMEDIATELY the call waits until
    // another holder releases it.
    return LockFileEx(AsHandle(m_handle), LOCKFILE_EXCLUSIVE_LOCK, 0, kWholeRange, kWholeRange,
                      &ov) != 0;
}

void AppendLog::UnlockFile() {
    OVERLAPPED ov{};
    // Must name the same offset and length as LockFile, because UnlockFileEx releases only a range
    // that matches exactly.
    UnlockFileEx(AsHandle(m_handle), 0, kWholeRange, kWholeRange, &ov);
}

int64_t AppendLog::Size() const {
    LARGE_INTEGER size{};
    if (m_handle == -1 || !GetFileSizeEx(AsHandle(m_handle), &size)) return -1;
    return size.QuadPart;
}

std::string AppendLog::ReadAt(int64_t offset, size_t count) const {
    if (m_handle == -1) return std::string();
    std::string out(count, '\0');
    size_t got = 0;
    // The loop reads until count bytes arrive, a read returns 0 at end of file, or a read fails;
    // the string is then cut to what arrived, so a short result means the file ended first.
    while (got < count) {
        const int64_t at = offset + static_cast<int64_t>(got);
        OVERLAPPED ov{};
        // The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh
        // 1.
        ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(AsHandle(m_handle), out.data() + got, static_cast<DWORD>(count - got), &n,
                      &ov) ||
            n == 0)
            break;
        got += n;
    }
    out.resize(got);
    return out;
}

bool AppendLog::Append(const std::string& text, int& error) {
    // In standard-output mode the process's current standard handle is looked up on each call; a
    // null or invalid handle reports ERROR_INVALID_HANDLE.
    HANDLE h = m_standardOutput ? GetStdHandle(STD_OUTPUT_HANDLE) : AsHandle(m_handle);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD n = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    if (n == text.size()) return true;
    // A partial write fails with ERROR_WRITE_FAULT, even though part of the text may already be in
    // the file.
    error = ERROR_WRITE_FAULT;
    return false;
}

}  // namespace platform
