// The download command on the Windows backends (overlapped serial, real window, SendMessageW)
// against fxsim on Wine COM ports: the whole download of a running PLC, and the close button
// during the program frames. fxsim serves one profile per run; the others skip.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "commands/download.h"
#include "commands/messages.h"
#include "link/result_codes.h"
#include "commands/plc_line.h"
#include "tests/commands/wire.h"
#include "tests/support/sim_peer.h"

namespace {

using namespace cmdtest;

// Upper bound for every PumpUntil here, so a download that hangs fails an ASSERT instead of
// blocking the suite.
constexpr DWORD kResultWaitMs = 60000;

// These are globals because WndProc is a plain callback with no fixture pointer; SetUp clears
// both, and g_hook runs before each message is stored.
std::vector<Message> g_messages;
std::function<void(const Message&)> g_hook;

LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= WM_SERIAL_POOL && msg <= WM_VERIFY_PROGRESS) {
        Message m{msg, static_cast<uintptr_t>(w), static_cast<intptr_t>(l)};
        if (g_hook) g_hook(m);
        g_messages.push_back(m);
        return 1;
    }
    return DefWindowProcW(wnd, msg, w, l);
}

// Handles this thread's messages (the worker's sends among them) until done() or the limit.
bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
    // The worker notifies with SendMessageW, which Windows delivers to this thread only while it
    // pumps, so the worker stalls unless the test thread sits in this loop.
    DWORD start = GetTickCount();
    while (!done()) {
        // Unsigned DWORD subtraction stays right across a GetTickCount wrap-around.
        DWORD spent = GetTickCount() - start;
        if (spent >= ms) return false;
        // The wait ends on any input or after at most 10 ms, so a done() that watches the PLC's
        // transcript rather than a message is still checked often.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(ms - spent, 10), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

class WindowsDownload : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        const Wire& w = W();
        peer = std::make_unique<testsupport::SimPeer>(w.profile->key);
        if (!peer->Available()) GTEST_SKIP() << "this run serves another profile";
        ASSERT_EQ(peer->Error(), "");
        g_messages.clear();
        g_hook = nullptr;
        WNDCLASSW wc = {};
        wc.lpfnWndProc = WndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NerioDownloadTestWindow";
        RegisterClassW(&wc);
        wnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
        ASSERT_NE(wnd, nullptr) << GetLastError();
        line.SetProfile(*w.profile);
        // The pool is started with no port selected, and it gets the peer's port only after its
        // notify window is set.
        line.SelectPort(-1);
        pool = &line.Pool();
        pool->Start();
        pool->m_hNotifyWnd = wnd;
        line.SelectPort(peer->Port());
        // Every case starts from a running PLC and an empty transcript, so Requests holds this
        // test's requests only.
        ASSERT_EQ(peer->Control("set running 1"), "ok");
        ASSERT_EQ(peer->Control("transcript clear"), "ok");
    }
    void TearDown() override {
        // pool is still null when SetUp skipped or failed before setting it.
        if (pool != nullptr) {
            line.SelectPort(-1);
            pool->Stop(TRUE);
        }
        g_hook = nullptr;
        if (wnd != nullptr) DestroyWindow(wnd);
    }
    const Wire& W() const { return kWires[GetParam()]; }
    Strings Requests() {
        Strings out;
        for (const std::string& l : peer->Transcript()) {
            std::string r = Reduce(l);
            if (!r.empty()) out.push_back(r);
        }
        return out;
    }
    std::vector<Message> Results() const {
        std::vector<Message> out;
        for (const Message& m : g_messages) {
            if (m.msg == WM_SERIAL_POOL) out.push_back(m);
        }
        return out;
    }
    void Queue(uint32_t n) {
        program.assign(n, 0);
        // Byte i is i·5 + 3 cut to 8 bits (3, 8, 13 and so on); the block is 92 bytes of 0x22 with
        // byte 0 set to 1, and verify is always on.
        for (uint32_t i = 0; i < n; ++i) program[i] = static_cast<uint8_t>(i * 5 + 3);
        params.assign(92, 0x22);
        params[0] = 1;
        ASSERT_TRUE(pool->AddDownloadCommand(wnd, line.Profile().model, program.data(), n,
                                             params.data(), n, TRUE));
    }

    std::unique_ptr<testsupport::SimPeer> peer;
    HWND wnd = nullptr;
    CPlcLine line{kProfileFX2N};  // SetUp gives it the profile under test
    CSerialCommandPool* pool = nullptr;
    std::vector<uint8_t> program, params;
};

TEST_P(WindowsDownload, RunningPlcWithVerify) {
    const uint32_t n = 130;
    Queue(n);
    ASSERT_TRUE(PumpUntil([this] { return !Results().empty(); }, kResultWaitMs));

    EXPECT_EQ(Results()[0].l, CMD_RESULT_OK);
    EXPECT_EQ(Requests(), ExpectedDownload(W(), true, true, n));
    std::vector<Message> expected = {{WM_DOWNLOAD_PARAMS, 0, 0}};
    expected = expected + ExpectedProgress(WM_DOWNLOAD_PROGRESS, n) +
               ExpectedProgress(WM_VERIFY_PROGRESS, n);
    std::vector<Message> progress = g_messages;
    // The result is the last message the window received, so dropping it leaves the parameter and
    // progress messages.
    progress.pop_back();  // the result
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(peer->Peek(0x8000, 92), params);
    EXPECT_EQ(peer->Peek(0x805C, n), program);
    EXPECT_EQ(peer->Control("state").substr(0, 3), "RUN");
}

TEST_P(WindowsDownload, ForcedStopDuringProgramFrames) {
    bool atFrame = false;
    g_hook = [&](const Message& m) {
        // w == 256 is the progress after the fourth 64-byte frame, so the delayed ACK belongs to
        // the fifth frame.
        if (m.msg == WM_DOWNLOAD_PROGRESS && m.w == 256) {
            peer->Control("fault late 1 5000");  // the next frame's ACK comes far too late
            atFrame = true;
        }
    };
    Queue(1024);
    ASSERT_TRUE(PumpUntil([&] { return atFrame; }, kResultWaitMs));
    // The fifth frame starts at 0x805C + 4·64 = 0x815C and carries 0x40 bytes.
    const std::string fifth = W().programWrite + " 815C 40";
    ASSERT_TRUE(PumpUntil([&] { return Requests().back() == fifth; }, kResultWaitMs));

    DWORD t0 = GetTickCount();
    pool->Stop(TRUE);
    DWORD spent = GetTickCount() - t0;

    // A stop that waited for the read would take the read time-out at least.
    EXPECT_LT(spent, 2 * W().profile->portTimeoutMs);
    Strings rx = Requests();
    // The last request is this profile-specific text, not a retry of the fifth frame; after the
    // stop there is no B and no result message, and the port is closed.
    EXPECT_EQ(rx.back(), W().profile->id == ProfileId::FX1S ? "1 1800 02" : "E10 1400 02");
    EXPECT_EQ(std::count(rx.begin(), rx.end(), fifth), 1);
    EXPECT_EQ(std::count(rx.begin(), rx.end(), "B"), 0);
    EXPECT_EQ(peer->Control("state").substr(0, 4), "STOP");
    EXPECT_TRUE(Results().empty());
    EXPECT_FALSE(line.Port().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Profiles, WindowsDownload, ::testing::Values(0, 1, 2),
                         [](const auto& test) { return kWires[test.param].profile->key; });

}  // namespace
