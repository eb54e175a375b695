// One request, three attempts: the only place in the system that retries.
#include "link/transact.h"

#include <cstring>

#include "link/plc_line.h"
#include "link/result_codes.h"
#include "platform/cancel.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kRetryPauseMs = 100;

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
    CSerialPort& theSerialPort = line.Port();
    const int attempts = t_singleAttemptScopes > 0 ? 1 : kAttempts;
    TransactWhy why = TransactWhy::TimedOut;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (platform::ThreadCancelled()) return {CMD_RESULT_TIMEOUT, TransactWhy::Cancelled};
        if (!theSerialPort.IsOpen() && USB_OpenSP(line) != 1) {
            return {p.openFailureCode, TransactWhy::PortFailed};
        }
        if (!p.timeoutsAfterWrite) theSerialPort.SetTimeouts(p.portTimeoutMs);
        // A late reply to an earlier attempt must not pass for the answer to this one.
        theSerialPort.PurgeInput();
        std::memset(request.Reply, 0, sizeof request.Reply);
        theSerialPort.Write(request.Frame, request.SendLength);
        theSerialPort.Flush();
        if (p.timeoutsAfterWrite) theSerialPort.SetTimeouts(p.portTimeoutMs);
        tagReadResult read = theSerialPort.Read(request.Reply, request.ExpectedLength);
        if (read.count > 0 && USB_CheckReply(line, request) == 1)
            return {CMD_RESULT_OK, TransactWhy::Ok};
        why = FailedAttempt(request, read);
        if (why == TransactWhy::Cancelled) return {CMD_RESULT_TIMEOUT, why};
        if (attempt == attempts && (attempts == 1 || !p.pausesAfterLastAttempt)) break;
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
