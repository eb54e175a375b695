// The record of interrupts that both backends' handlers write: lock-free atomics only, so a
// signal handler may write it.
#include <atomic>

#include "platform/backend.h"
#include "platform/interrupt.h"

namespace platform {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler writes these");
static_assert(std::atomic<CancelToken*>::is_always_lock_free, "a signal handler reads this");

std::atomic<int> g_count{0};
std::atomic<int> g_signal{0};
std::atomic<CancelToken*> g_token{nullptr};

}  // namespace

void SetInterruptToken(CancelToken* token) {
    g_token.store(token);
}

bool Interrupted() {
    return g_count.load() > 0;
}

int InterruptCount() {
    return g_count.load();
}

int InterruptSignal() {
    return g_signal.load();
}

void ResetInterrupts() {
    g_signal.store(0);
    g_count.store(0);
}

void NoteInterrupt(int signal) {
    g_signal.store(signal);
    g_count.fetch_add(1);
    // An atomic store and a write() or SetEvent: safe in a handler.
    if (CancelToken* token = g_token.load()) token->Cancel();
}

}  // namespace platform
