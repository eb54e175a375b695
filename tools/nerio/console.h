// Stands in for the dialog on a terminal: the texts in the user's language, the progress and
// the worker's result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "commands/serial_command.h"
#include "platform/notify.h"
#include "profiles/profile.h"
#include "tools/nerio/interrupt.h"

namespace nerio {

constexpr int kBarWidth = 40;

// Chinese texts where the user's language is Chinese (platform::ChineseUserLanguage: a zh_CN
// locale on POSIX, a Chinese system on Windows), English otherwise.
int LanguageOffset();
std::string Text(const tagProfileTraits& profile, unsigned id, int offset);
// The catalogue's progress texts carry one %u for the percentage.
std::string Percent(const std::string& format, unsigned value);

// Stands in for the dialog: receives the worker's messages and shows them on the terminal.
class Console {
  public:
    using ResultHook = std::function<void(CSerialCommandBase*, int)>;

    Console(const tagProfileTraits& profile, int offset, const LineStop& stop);
    ~Console();

    platform::WindowHandle Window() const { return m_wnd; }

    // A station's line: each progress message goes to hook, on the worker, and nothing to the
    // terminal.
    using ProgressHook = std::function<void(uint32_t msg, uint32_t done, uint32_t total)>;
    void Observe(ProgressHook hook) { m_onProgress = std::move(hook); }

    // The read-back's progress text for a job that only reads, with one %u; "" for the
    // catalogue's verify text.
    void NameReadBack(std::string format) { m_readBackText = std::move(format); }

    // Before a command is queued: onResult runs on the worker while the command is alive.
    void Begin(ResultHook onResult);

    // The result code of the command, or 0 when interrupted first.
    int WaitResult();

    void EndLine();

  private:
    intptr_t OnMessage(uint32_t msg, uintptr_t w, intptr_t l);
    void Progress(const std::string& format, uint32_t done, uint32_t total);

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
