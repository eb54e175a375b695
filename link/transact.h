// The transaction: one request on the port, its reply checked, three attempts at most. The
// only place in the system that retries.
#pragma once

#include <cstdint>

#include "link/codec.h"

class CPlcLink;

// Why a transaction ended as it did; the result code alone cannot tell a PLC that refused
// from one that is silent or a line that is gone.
enum class TransactWhy : uint8_t {
    Ok,          // the reply expected came
    NotSent,     // the request had nothing to send, or was refused before it was built
    Refused,     // the PLC answered the last attempt with NAK
    BadReply,    // the last attempt's answer was complete but wrong (a sum, a digit, a byte)
    TimedOut,    // the last attempt's answer did not come, or not all of it, in time
    PortFailed,  // the port would not open, or the line failed (an adapter pulled)
    Cancelled,   // the thread's cancel token ended it
};

// How long each attempt of a transaction waits for its reply. Each line has its own, Family until
// set.
// - Family: the profile's PortTimeoutMs in all five serial time-out fields, set as the family
//   sets them. An n-byte reply may take (n + 1) x 200 ms (FX1N: 500 ms) per attempt: 26.6 s for
//   a 64-byte read. The dialog keeps these waits.
// - FrameLength: each attempt waits for the request's and the reply's own time on the line at
//   9600 baud 7E1 (1.042 ms a character), 25 % more for gaps between characters, plus 150 ms
//   for a slow PLC's turnaround: 153 ms for an ENQ, 335 ms for a 64-byte write, 339 ms for a
//   64-byte read. The request's time counts because Flush may return before its last
//   character left (a pty, a USB adapter's own buffer); the write and its drain are bounded by
//   the request's time plus the same 150 ms. The 100 ms pause comes only after a NAK or a
//   wrong reply (after a time-out the wait was the pause), and never after the third attempt.
//   When a retry got its answer after attempts that timed out, their replies are waited for
//   until 700 ms after the first of them was sent, and dropped, so that a late one cannot pass
//   for the answer to the next request. The attempts, the frames, their order and the result
//   codes are the family's. nerio opts in: a PLC that falls silent is reported about 2 s after
//   its last answer, and a lost or late reply costs 0.7 s at most.
enum class ReplyWait : uint8_t { Family, FrameLength };
// FrameLength's allowance for the PLC's turnaround unless a line is given another: a PLC or
// an adapter slower than that, or a host too loaded to read a reply in time, needs more.
constexpr uint32_t kReplyTurnaroundMs = 150;

// On line's port, with line's profile: 1 when the reply came (a data reply then stands in the
// line's image), CMD_RESULT_COMM_ERROR for a request with nothing to send, the profile's
// open-failure code when the port would not open, else CMD_RESULT_TIMEOUT. why, unless null,
// is set on every return.
int USB_Transact(CPlcLink& line, tagPlcRequest& request, TransactWhy* why = nullptr);

// While one lives, the transactions of its thread make a single attempt: an interrupted tool
// still sends its closing frame once, but does not wait out the retries of a silent PLC.
class CSingleAttemptScope {
  public:
    CSingleAttemptScope();
    ~CSingleAttemptScope();
    CSingleAttemptScope(const CSingleAttemptScope&) = delete;
    CSingleAttemptScope& operator=(const CSingleAttemptScope&) = delete;
};
