/*
 * Shows a worker's messages on the terminal in the user's language and hands the command's result
 * back to the waiting thread. The constructor registers OnMessage as a notify sink, so every
 * message runs on the worker; a station's line can divert all progress to an Observe hook instead.
 * Begin must run before each command is queued, resetting the shared m_done and m_result under
 * m_mutex; the result message calls the hook, then sets them and wakes WaitResult. Texts come from
 * the catalogue at the string id plus the language offset, and progress texts have their %u filled
 * in by Percent.
 */
#include "tools/nerio/console.h"

#include <cstdio>

#include "commands/messages.h"
#include "platform/platform.h"
#include "res/catalogue.h"
#include "res/string_ids.h"
#include "tools/nerio/exit_status.h"

namespace nerio {

int LanguageOffset() {
    return platform::ChineseUserLanguage() ? kChineseOffset : kEnglishOffset;
}

std::string Text(const tagProfileTraits& profile, unsigned id, int offset) {
    // The catalogue holds each language's text at the id shifted by the offset.
    return platform::ToUtf8(CatalogueText(profile, id + static_cast<unsigned>(offset)));
}

// "Writing %u%%" with 42 gives "Writing 42%"; any other %-specifier is dropped with its letter,
// and a lone % at the end is kept.
std::string Percent(const std::string& format, unsigned value) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[++i];
            if (c == 'u') out += std::to_string(value);
            if (c == '%') out += '%';
            continue;
        }
        out += format[i];
    }
    return out;
}

Console::Console(const tagProfileTraits& profile, int offset, const LineStop& stop)
    : m_profile(profile),
      m_offset(offset),
      m_stop(stop),
      m_tty(platform::IsTerminal(platform::Stream::Output)) {
    // The sink captures this, so the destructor unregisters it before the members go.
    m_wnd = platform::RegisterNotifySink(
        [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); });
}

Console::~Console() {
    platform::UnregisterNotifySink(m_wnd);
}

void Console::Begin(ResultHook onResult) {
    // Reset under the lock because the worker reads m_onResult and writes m_done from OnMessage.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = false;
    m_result = 0;
    m_onResult = std::move(onResult);
}

int Console::WaitResult() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_done && !m_stop.Requested()) m_cv.wait_for(lock, kInterruptPoll);
    return m_done ? m_result : 0;
}

void Console::EndLine() {
    // The terminal bar is drawn with \r and no newline, so its line must be closed before other
    // text.
    if (m_tty && m_barOpen) std::fputs("\n", stdout);
    m_barOpen = false;
    std::fflush(stdout);
}

intptr_t Console::OnMessage(uint32_t msg, uintptr_t w, intptr_t l) {
    // With an observer, each message but the result goes to its hook and nothing is printed; the
    // result message still reaches WaitResult.
    if (m_onProgress && msg != WM_SERIAL_POOL) {
        m_onProgress(msg, static_cast<uint32_t>(w), static_cast<uint32_t>(l));
        return 1;
    }
    switch (msg) {
        case WM_DOWNLOAD_PARAMS:
            EndLine();
            std::printf("%s\n", Text(m_profile, IDS_DOWNLOADING_PARAMS, m_offset).c_str());
            std::fflush(stdout);
            return 1;
        case WM_PROGRESS_RANGE:
            EndLine();
            // A new range forgets the last percentage, so its first value is printed even when it
            // equals the last one shown.
            m_lastPercent = -1;
            return 1;
        case WM_DOWNLOAD_PROGRESS:
        case WM_VERIFY_PROGRESS:
            Progress(msg == WM_DOWNLOAD_PROGRESS ? Text(m_profile, IDS_DOWNLOAD_PROGRESS, m_offset)
                     : m_readBackText.empty()    ? Text(m_profile, IDS_VERIFY_PROGRESS, m_offset)
                                                 : m_readBackText,
                     static_cast<uint32_t>(w), static_cast<uint32_t>(l));
            return 1;
        case WM_SERIAL_POOL: {
            EndLine();
            // The hook is copied under the lock and called outside it, and m_done is set only
            // after it returns, so the waiting thread resumes with the hook's work done.
            ResultHook hook;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                hook = m_onResult;
            }
            if (hook) hook(reinterpret_cast<CSerialCommandBase*>(w), static_cast<int>(l));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_result = static_cast<int>(l);
            m_cv.notify_all();
            return 1;
        }
        default:
            return 0;
    }
}

void Console::Progress(const std::string& format, uint32_t done, uint32_t total) {
    // A zero total would divide by zero; such a message shows nothing.
    if (total == 0) return;
    // The 64-bit product keeps done * 100 from overflowing; done 300 of 1200 gives 25%, and 10 '#'
    // then 30 '.' in the 40-wide bar.
    unsigned percent = static_cast<unsigned>(static_cast<uint64_t>(done) * 100 / total);
    std::string text = Percent(format, percent);
    if (m_tty) {
        int filled = static_cast<int>(static_cast<uint64_t>(done) * kBarWidth / total);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), '.');
        std::printf("\r[%s] %s (%u/%u)", bar.c_str(), text.c_str(), done, total);
        m_barOpen = true;
    } else if (static_cast<int>(percent) != m_lastPercent) {
        std::printf("%s\n", text.c_str());
    }
    m_lastPercent = static_cast<int>(percent);
    std::fflush(stdout);
}

}  // namespace nerio
