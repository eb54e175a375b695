// One request, three attempts: the only place in the system that retries.
#include "link/transact.h"

#include <chrono>
#include <cstring>

#include "link/plc_line.h"
#include "link/result_codes.h"
#include "platform/cancel.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kRetryPauseMs = 100;

// ReplyWait::FrameLength, figures explained in the header.
// One character at 9600 baud: start bit, 7 data bits, parity, stop bit.
constexpr uint32_t kCharMicros = 1042;
// Gaps a PLC or a USB adapter leaves between the characters of one frame.
constexpr uint32_t kLineMarginPercent = 25;
// A reply later than this after its request counts as lost. Until then, once a retry has its
// answer, the replies owed to the attempts that timed out are waited for and dropped: replies
// carry no address, so a late one must not pass for the answer to the next request.
constexpr uint32_t kLateReplyMs = 700;

using Clock = std::chrono::steady_clock;

// Line time of chars characters with the margin, rounded up to whole ms.
uint32_t LineMs(uint32_t chars) {
    return (chars * kCharMicros * (100 + kLineMarginPercent) / 100 + 999) / 1000;
}

// No interval bound: the read's total is the attempt's whole wait.
tagPortTimeouts FrameLengthTimeouts(const tagPlcRequest& request, uint32_t turnaroundMs) {
    const uint32_t readMs = LineMs(request.SendLength + request.ExpectedLength) + turnaroundMs;
    const uint32_t writeMs = LineMs(request.SendLength) + turnaroundMs;
    return tagPortTimeouts{0, 0, readMs, 0, writeMs};
}

// Reads and drops the owed late replies of request, until they came or deadline passed.
void DropLateReplies(CSerialPort& port, const tagPlcRequest& request, int owed,
                     Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (owed == 0 || left.count() <= 0) return;
    port.SetTimeouts(tagPortTimeouts{0, 0, static_cast<uint32_t>(left.count()), 0, 0});
    uint8_t late[kAttempts * sizeof request.Reply];
    (void)port.Read(late, static_cast<uint32_t>(owed) * request.ExpectedLength);
}

// Scopes of CSingleAttemptScope open on this thread.
thread_local int t_singleAttemptScopes = 0;

// Why an attempt whose read ended as read did not bring the reply. A NAK counts even when
// more bytes were expected: the PLC is there and said no.
TransactWhy FailedAttempt(const tagPlcRequest& request, const tagReadResult& read) {
    if (read.status == ReadStatus::Cancelled) return TransactWhy::Cancelled;
    if (read.count > 0 && request.Reply[0] == NAK) return TransactWhy::Refused;
    switch (read.status) {
        case ReadStatus::Complete:
            return TransactWhy::BadReply;
        case ReadStatus::TimedOut:
            return TransactWhy::TimedOut;
        default:
            return TransactWhy::PortFailed;
    }
}

struct Ended {
    int code;
    TransactWhy why;
};

Ended Transact(CPlcLink& line, tagPlcRequest& request) {
    if (request.SendLength == 0) return {CMD_RESULT_COMM_ERROR, TransactWhy::NotSent};
    const tagProfileTraits& p = line.Profile();
    CSerialPort& port = line.Port();
    const int attempts = t_singleAttemptScopes > 0 ? 1 : kAttempts;
    const bool byFrame = line.GetReplyWait() == ReplyWait::FrameLength;
    TransactWhy why = TransactWhy::TimedOut;
    int owed = 0;  // attempts that timed out: their replies may still come
    Clock::time_point lateUntil{};
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (platform::ThreadCancelled()) return {CMD_RESULT_TIMEOUT, TransactWhy::Cancelled};
        if (!port.IsOpen() && USB_OpenSP(line) != 1) {
            return {p.openFailureCode, TransactWhy::PortFailed};
        }
        if (byFrame) {
            port.SetTimeouts(FrameLengthTimeouts(request, line.ReplyTurnaround()));
        } else if (!p.timeoutsAfterWrite) {
            port.SetTimeouts(p.portTimeoutMs);
        }
        // A late reply to an earlier attempt must not pass for the answer to this one.
        port.PurgeInput();
        std::memset(request.Reply, 0, sizeof request.Reply);
        const Clock::time_point sent = Clock::now();
        port.Write(request.Frame, request.SendLength);
        port.Flush();
        if (!byFrame && p.timeoutsAfterWrite) port.SetTimeouts(p.portTimeoutMs);
        tagReadResult read = port.Read(request.Reply, request.ExpectedLength);
        if (read.count > 0 && USB_CheckReply(line, request) == 1) {
            if (byFrame) DropLateReplies(port, request, owed, lateUntil);
            return {CMD_RESULT_OK, TransactWhy::Ok};
        }
        why = FailedAttempt(request, read);
        if (why == TransactWhy::Cancelled) return {CMD_RESULT_TIMEOUT, why};
        if (why == TransactWhy::TimedOut && owed++ == 0) {
            lateUntil = sent + std::chrono::milliseconds(kLateReplyMs);
        }
        if (attempt == attempts && (attempts == 1 || byFrame || !p.pausesAfterLastAttempt)) break;
        // After a time-out the frame-length wait was the pause.
        if (byFrame && why == TransactWhy::TimedOut) continue;
        if (!platform::SleepCancellable(kRetryPauseMs)) {
            return {CMD_RESULT_TIMEOUT, TransactWhy::Cancelled};
        }
    }
    return {CMD_RESULT_TIMEOUT, why};
}

}  // namespace

int USB_Transact(CPlcLink& line, tagPlcRequest& request, TransactWhy* why) {
    Ended ended = Transact(line, request);
    if (why != nullptr) *why = ended.why;
    return ended.code;
}

CSingleAttemptScope::CSingleAttemptScope() {
    ++t_singleAttemptScopes;
}

CSingleAttemptScope::~CSingleAttemptScope() {
    --t_singleAttemptScopes;
}
