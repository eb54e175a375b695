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
