// The Win32 backend on a Wine COM port served by fxsim: whatever another program left in the
// port's settings, Open puts the line back and the PLC still answers.
#include <windows.h>

#include "tests/link/link_test_support.h"

namespace linktest {
namespace {

HANDLE OpenPlain(int port) {
    std::wstring path = L"\\\\.\\COM" + std::to_wstring(port);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

using LeftoverSettings = SimTest;

TEST_P(LeftoverSettings, OpenSetsEveryFieldTheLineNeeds) {
    HANDLE h = OpenPlain(line.SelectedPort());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DCB left{};
    left.DCBlength = sizeof left;
    ASSERT_TRUE(GetCommState(h, &left)) << GetLastError();
    left.BaudRate = 19200;
    left.fBinary = FALSE;
    left.fParity = FALSE;
    left.fOutxCtsFlow = TRUE;
    left.fOutxDsrFlow = TRUE;
    left.fDtrControl = DTR_CONTROL_HANDSHAKE;
    left.fDsrSensitivity = TRUE;
    left.fTXContinueOnXoff = FALSE;
    left.fOutX = FALSE;
    left.fInX = FALSE;
    left.fErrorChar = TRUE;
    left.fNull = TRUE;
    left.fRtsControl = RTS_CONTROL_HANDSHAKE;
    left.fAbortOnError = TRUE;
    left.XonLim = 7;
    left.XoffLim = 9;
    left.ByteSize = 8;
    left.Parity = ODDPARITY;
    left.StopBits = TWOSTOPBITS;
    left.XonChar = 1;
    left.XoffChar = 2;
    ASSERT_TRUE(SetCommState(h, &left)) << GetLastError();
    // Wine keeps only what the tty can hold; these at least must have stuck for the test to
    // mean anything.
    ASSERT_TRUE(GetCommState(h, &left)) << GetLastError();
    ASSERT_EQ(left.BaudRate, 19200u);
    ASSERT_EQ(left.StopBits, TWOSTOPBITS);
    ASSERT_TRUE(left.fOutxCtsFlow);
    ASSERT_FALSE(left.fOutX);
    CloseHandle(h);

    ASSERT_EQ(USB_OpenSP(line), 1);
    EXPECT_EQ(USB_Enquire(line), CMD_RESULT_OK);
    EXPECT_EQ(Rx(), std::vector<std::string>{"rx ENQ"});
    line.Port().Close();

    h = OpenPlain(line.SelectedPort());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DCB d{};
    d.DCBlength = sizeof d;
    ASSERT_TRUE(GetCommState(h, &d)) << GetLastError();
    CloseHandle(h);
    // Not checked, because Wine on a pty cannot show them: ByteSize and Parity (a pty keeps 8
    // bits without parity), fParity, fTXContinueOnXoff, XonLim and XoffLim (Wine reports fixed
    // values).
    const struct {
        const char* name;
        DWORD got, want;
    } fields[] = {
        {"BaudRate", d.BaudRate, 9600},
        {"StopBits", d.StopBits, ONESTOPBIT},
        {"fBinary", d.fBinary, TRUE},
        {"fOutxCtsFlow", d.fOutxCtsFlow, FALSE},
        {"fOutxDsrFlow", d.fOutxDsrFlow, FALSE},
        {"fDtrControl", d.fDtrControl, DTR_CONTROL_ENABLE},
        {"fDsrSensitivity", d.fDsrSensitivity, FALSE},
        {"fOutX", d.fOutX, TRUE},
        {"fInX", d.fInX, TRUE},
        {"fErrorChar", d.fErrorChar, FALSE},
        {"fNull", d.fNull, FALSE},
        {"fRtsControl", d.fRtsControl, RTS_CONTROL_ENABLE},
        {"fAbortOnError", d.fAbortOnError, FALSE},
        {"XonChar", static_cast<DWORD>(d.XonChar), 0x11},
        {"XoffChar", static_cast<DWORD>(d.XoffChar), 0x13},
    };
    for (const auto& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Profiles, LeftoverSettings, ::testing::Values("fx2n"), ProfileName);

using WinRead = SimTest;

// How a read ended: every byte, too few or none in time (Wine ends those with ERROR_TIMEOUT,
// Windows with success; a time-out either way, and no failure), and a port not open.
TEST_P(WinRead, TellsHowItEnded) {
    ASSERT_EQ(USB_OpenSP(line), 1);
    line.Port().SetTimeouts(100);
    const uint8_t enq = ENQ;
    uint8_t buffer[4] = {};
    line.Port().Write(&enq, 1);
    tagReadResult r = line.Port().Read(buffer, 1);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.status, ReadStatus::Complete);
    EXPECT_EQ(buffer[0], ACK);
    line.Port().Write(&enq, 1);
    r = line.Port().Read(buffer, 3);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.status, ReadStatus::TimedOut);
    r = line.Port().Read(buffer, 3);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.status, ReadStatus::TimedOut);
    EXPECT_EQ(line.Port().LastIoError(), 0);
    line.Port().Close();
    r = line.Port().Read(buffer, 3);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.status, ReadStatus::Closed);
    EXPECT_EQ(Rx(), std::vector<std::string>(2, "rx ENQ"));
}

INSTANTIATE_TEST_SUITE_P(Profiles, WinRead, ::testing::Values("fx2n"), ProfileName);

}  // namespace
}  // namespace linktest
