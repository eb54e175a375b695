// The registry of notification sinks both backends share: a window stand-in for a program
// without windows (nerio, the tests), called on the sender's thread, so that every message
// arrives with its parameters in order and no message loop is needed.
#include <map>
#include <mutex>

#include "platform/backend.h"
#include "platform/notify.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::map<uintptr_t, NotifySink> g_sinks;
// Far above the user handles Windows hands out for real windows (16-bit index, 16-bit count).
uintptr_t g_nextHandle = 0x7F0000001000;

}  // namespace

bool IsSinkHandle(WindowHandle wnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return wnd != nullptr && g_sinks.count(reinterpret_cast<uintptr_t>(wnd)) != 0;
}

bool SendToSink(WindowHandle wnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                intptr_t& answer) {
    NotifySink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_sinks.find(reinterpret_cast<uintptr_t>(wnd));
        if (it == g_sinks.end()) return false;
        sink = it->second;
    }
    answer = sink ? sink(message, wParam, lParam) : 0;
    return true;
}

WindowHandle RegisterNotifySink(NotifySink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t h = g_nextHandle;
    g_nextHandle += 0x10;
    g_sinks[h] = std::move(sink);
    return reinterpret_cast<WindowHandle>(h);
}

void UnregisterNotifySink(WindowHandle wnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sinks.erase(reinterpret_cast<uintptr_t>(wnd));
}

}  // namespace platform
