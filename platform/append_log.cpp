// What both append-log backends share.
#include "platform/append_log.h"

namespace platform {

AppendLog::Lock::Lock(AppendLog& log) : m_log(log) {
    m_held = m_log.LockFile();
}

AppendLog::Lock::~Lock() {
    if (m_held) m_log.UnlockFile();
}

AppendLog::~AppendLog() {
    Close();
}

bool AppendLog::IsOpen() const {
    return m_handle != -1 || m_standardOutput;
}

std::string AppendLog::LastLine(size_t tailBytes) const {
    const int64_t size = Size();
    if (size <= 0) return std::string();
    const int64_t from = size > static_cast<int64_t>(tailBytes) ? size - tailBytes : 0;
    std::string tail = ReadAt(from, static_cast<size_t>(size - from));
    if (!tail.empty() && tail.back() == '\n') tail.pop_back();
    if (!tail.empty() && tail.back() == '\r') tail.pop_back();
    const size_t cut = tail.rfind('\n');
    // Without a line end in the tail, its start is a line's start only at the file's start.
    if (cut == std::string::npos) return from == 0 ? tail : std::string();
    return tail.substr(cut + 1);
}

}  // namespace platform
