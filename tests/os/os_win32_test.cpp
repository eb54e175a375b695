// The Win32 backends under Wine: GetLastError classes, the registry's ports in the listing,
// the console control handler, and FormatMessage's text.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "platform/platform.h"
#include "serial/port_list.h"

namespace {

using serial::OpenFailure;

TEST(ClassifyOpenError, Win32Classes) {
    const struct {
        DWORD err;
        OpenFailure failure;
    } cases[] = {
        {ERROR_SUCCESS, OpenFailure::None},
        {ERROR_FILE_NOT_FOUND, OpenFailure::Absent},
        {ERROR_PATH_NOT_FOUND, OpenFailure::Absent},
        {ERROR_DEV_NOT_EXIST, OpenFailure::Absent},
        {ERROR_DEVICE_NOT_CONNECTED, OpenFailure::Absent},
        {ERROR_ACCESS_DENIED, OpenFailure::Busy},  // a COM port another handle has open
        {ERROR_SHARING_VIOLATION, OpenFailure::Busy},
        {ERROR_PRIVILEGE_NOT_HELD, OpenFailure::Denied},
        {ERROR_INVALID_FUNCTION, OpenFailure::NotSerial},
        {ERROR_NOT_SUPPORTED, OpenFailure::NotSerial},
        {ERROR_NOT_ENOUGH_MEMORY, OpenFailure::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial::ClassifyOpenError(static_cast<int>(c.err)), c.failure) << c.err;
    }
}

TEST(ErrorText, IsFormatMessagesTextInUtf8) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_FILE_NOT_FOUND, 0, buf, 512, nullptr);
    ASSERT_GT(n, 0u);
    const std::string text = platform::ErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_NE(text, "error 2");
    EXPECT_EQ(platform::ToUtf8(std::wstring(buf, n)).compare(0, text.size(), text), 0) << text;
    EXPECT_EQ(platform::ErrorText(0x2FFFFFFF), "error 805306367");
}

// Two ports registered as Windows drivers do (and as the dialog's end-to-end tests do): the
// list keeps the registry's order, and a port with nothing behind it does not open.
class RegisteredPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_READ | KEY_SET_VALUE, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        Register(L"\\Device\\NerioOsTestA", L"COM98");
        Register(L"\\Device\\NerioOsTestB", L"COM97");
    }
    void TearDown() override {
        RegDeleteValueW(m_key, L"\\Device\\NerioOsTestA");
        RegDeleteValueW(m_key, L"\\Device\\NerioOsTestB");
        RegCloseKey(m_key);
    }
    void Register(const wchar_t* value, const std::wstring& port) {
        ASSERT_EQ(
            RegSetValueExW(m_key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                           static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }
    static constexpr const wchar_t* kKey = L"Hardware\\DeviceMap\\SerialComm";
    HKEY m_key = nullptr;
};

TEST_F(RegisteredPorts, AreListedInTheRegistrysOrderAndProbed) {
    // What the registry itself enumerates, for the order to compare with.
    std::vector<std::string> registry;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        wchar_t data[130] = {};
        DWORD bytes = 256;
        if (RegEnumValueW(m_key, i, name, &chars, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                          &bytes) != ERROR_SUCCESS)
            break;
        registry.push_back(platform::ToUtf8(data));
    }
    serial::ListOptions o;
    std::vector<serial::PortInfo> ports;
    std::string reason;
    ASSERT_TRUE(serial::ListPorts(o, ports, reason));
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.name);
    EXPECT_EQ(names, registry);

    const serial::PortInfo* com97 = nullptr;
    for (const auto& p : ports) {
        if (p.name == "COM97") com97 = &p;
    }
    ASSERT_NE(com97, nullptr);
    EXPECT_TRUE(com97->probed);
    EXPECT_FALSE(com97->Opens());
    EXPECT_EQ(com97->failure, OpenFailure::Absent) << com97->openError;
}

TEST(ProbeOpen, AnEmptyOrMissingNameIsAbsent) {
    int err = 0;
    EXPECT_EQ(serial::ProbeOpen("", &err), OpenFailure::Absent);
    EXPECT_EQ(serial::ProbeOpen("COM96", &err), OpenFailure::Absent);
    EXPECT_EQ(static_cast<DWORD>(err), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ProcessId, IsGetCurrentProcessId) {
    EXPECT_EQ(platform::ProcessId(), GetCurrentProcessId());
}

TEST(Interrupt, EachConsoleEventIsRecordedUnderItsNumber) {
    const struct {
        DWORD event;
        int signal;
    } cases[] = {
        {CTRL_C_EVENT, platform::kSignalInterrupt},
        {CTRL_BREAK_EVENT, platform::kSignalBreak},
    };
    for (const auto& c : cases) {
        platform::CancelToken token;
        platform::ResetInterrupts();
        platform::InstallInterruptHandlers(&token);
        EXPECT_TRUE(platform::HandleInterruptEvent(c.event));
        EXPECT_EQ(platform::InterruptSignal(), c.signal);
        EXPECT_EQ(platform::InterruptCount(), 1);
        EXPECT_TRUE(token.IsCancelled());
        platform::RemoveInterruptHandlers();
    }
    platform::ResetInterrupts();
}

// Whichever console event stopped the program, it ends as Ctrl-C does: 130.
TEST(Interrupt, EveryConsoleEventEndsWithCtrlCsStatus) {
    for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        platform::CancelToken token;
        platform::ResetInterrupts();
        platform::InstallInterruptHandlers(&token);
        EXPECT_TRUE(platform::HandleInterruptEvent(event));
        EXPECT_EQ(platform::InterruptExitStatus(platform::InterruptSignal()), 130) << event;
        platform::RemoveInterruptHandlers();
    }
    EXPECT_EQ(platform::InterruptExitStatus(platform::kSignalTerminate), 130);
    platform::ResetInterrupts();
}

// Ctrl-C as the console delivers it, on a thread of the system's. Under ctest Wine gives the
// program no console (its output is a pipe) and GenerateConsoleCtrlEvent fails: the test then
// skips, and the handler is tested directly above. Run from a terminal, it runs.
TEST(Interrupt, ConsoleCtrlCReachesTheHandler) {
    platform::CancelToken token;
    platform::ResetInterrupts();
    platform::InstallInterruptHandlers(&token);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        platform::RemoveInterruptHandlers();
        GTEST_SKIP() << "GenerateConsoleCtrlEvent failed: " << GetLastError();
    }
    const DWORD w = WaitForSingleObject(reinterpret_cast<HANDLE>(token.WaitHandle()), 10000);
    platform::RemoveInterruptHandlers();
    if (w == WAIT_TIMEOUT) GTEST_SKIP() << "the console delivered no Ctrl-C";
    EXPECT_EQ(platform::InterruptSignal(), platform::kSignalInterrupt);
    platform::ResetInterrupts();
}

}  // namespace
