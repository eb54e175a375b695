// Stands in for the dialog on a terminal: the texts in the user's language, the progress and
// the worker's result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "commands/messages.h"
#include "commands/serial_command.h"
#include "platform/notify.h"
#include "platform/platform.h"
#include "profiles/profile.h"
#include "res/string_ids.h"
#include "tools/nerio/exit_status.h"
#include "tools/nerio/interrupt.h"

namespace nerio {

constexpr int kBarWidth = 40;

// Chinese texts under a zh_CN locale, English otherwise; the first of LC_ALL, LC_MESSAGES
// and LANG that is set decides.
int LanguageOffset();
std::string Text(const tagProfileTraits& profile, unsigned id, int offset);
// The catalogue's progress texts carry one %u for the percentage.
std::string Percent(const std::string& format, unsigned value);

// Stands in for the dialog: receives the worker's messages and shows them on the terminal.
class Console {
  public:
    using ResultHook = std::function<void(CSerialCommandBase*, int)>;

    Console(const tagProfileTraits& profile, int offset, const LineStop& stop)
        : m_profile(profile),
          m_offset(offset),
          m_stop(stop),
          m_tty(platform::IsTerminal(platform::Stream::Output)) {
        m_wnd = platform::RegisterNotifySink(
            [this](uint32_t msg, uintptr_t w, intptr_t l) { return OnMessage(msg, w, l); });
    }
    ~Console() { platform::UnregisterNotifySink(m_wnd); }

    platform::WindowHandle Window() const { return m_wnd; }

    // A station's line: each progress message goes to hook, on the worker, and nothing to the
    // terminal.
    using ProgressHook = std::function<void(uint32_t msg, uint32_t done, uint32_t total)>;
    void Observe(ProgressHook hook) { m_onProgress = std::move(hook); }

    // The read-back's progress text for a job that only reads, with one %u; "" for the
    // catalogue's verify text.
    void NameReadBack(std::string format) { m_readBackText = std::move(format); }

    // Before a command is queued: onResult runs on the worker while the command is alive.
    void Begin(ResultHook onResult) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = false;
        m_result = 0;
        m_onResult = std::move(onResult);
    }

    // The result code of the command, or 0 when interrupted first.
    int WaitResult() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done && !m_stop.Requested()) m_cv.wait_for(lock, kInterruptPoll);
        return m_done ? m_result : 0;
    }

    void EndLine() {
        if (m_tty && m_barOpen) std::fputs("\n", stdout);
        m_barOpen = false;
        std::fflush(stdout);
    }

  private:
    intptr_t OnMessage(uint32_t msg, uintptr_t w, intptr_t l) {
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
                m_lastPercent = -1;
                return 1;
            case WM_DOWNLOAD_PROGRESS:
            case WM_VERIFY_PROGRESS:
                Progress(msg == WM_DOWNLOAD_PROGRESS
                             ? Text(m_profile, IDS_DOWNLOAD_PROGRESS, m_offset)
                         : m_readBackText.empty() ? Text(m_profile, IDS_VERIFY_PROGRESS, m_offset)
                                                  : m_readBackText,
                         static_cast<uint32_t>(w), static_cast<uint32_t>(l));
                return 1;
            case WM_SERIAL_POOL: {
                EndLine();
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

    void Progress(const std::string& format, uint32_t done, uint32_t total) {
        if (total == 0) return;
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

    const tagProfileTraits& m_profile;
    int m_offset;
    const LineStop& m_stop;
    bool m_tty;
    bool m_barOpen = false;
    int m_lastPercent = -1;
    platform::WindowHandle m_wnd = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    int m_result = 0;
    ResultHook m_onResult;
    ProgressHook m_onProgress;
    std::string m_readBackText;
};

}  // namespace nerio
