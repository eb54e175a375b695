// Two lines in one process, each with its own simulated PLC: their downloads run at the same
// time and neither sees the other's frames, image, messages or profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "commands/messages.h"
#include "tests/commands/plc_fixture.h"

namespace {

using namespace cmdtest;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 11);
    return v;
}

std::vector<Message> ProgressOnly(const std::vector<Message>& all) {
    std::vector<Message> out;
    for (const Message& m : all) {
        if (m.msg != WM_SERIAL_POOL && m.msg != WM_DOWNLOAD_PARAMS) out.push_back(m);
    }
    return out;
}

// One line and its PLC, with the download it is given.
struct Side {
    const Wire& wire;
    bool running;
    uint32_t bytes;
    std::vector<uint8_t> program, params;
};

class TwoLines : public ::testing::Test {
  protected:
    void TearDown() override {
        a.StopPlc();
        b.StopPlc();
    }
    void Queue(PlcFixture& plc, Side& s) {
        s.program = Pattern(s.bytes, static_cast<uint8_t>(s.bytes));
        s.params = Pattern(92, 0x21);
        s.params[0] = 1;
        ASSERT_TRUE(plc.pool->AddDownloadCommand(plc.window.Handle(), plc.line.Profile().model,
                                                 s.program.data(), s.bytes, s.params.data(),
                                                 s.bytes, TRUE));
    }
    void ExpectWhole(PlcFixture& plc, const Side& s) {
        EXPECT_EQ(plc.window.WaitResult(), CMD_RESULT_OK) << s.wire.profile->key;
        EXPECT_EQ(plc.Requests(), ExpectedDownload(s.wire, s.running, true, s.bytes))
            << s.wire.profile->key;
        EXPECT_EQ(ProgressOnly(plc.window.Messages()),
                  ExpectedProgress(WM_DOWNLOAD_PROGRESS, s.bytes) +
                      ExpectedProgress(WM_VERIFY_PROGRESS, s.bytes));
        EXPECT_EQ(plc.sim->Peek(0x805C, s.bytes), s.program);
        EXPECT_EQ(plc.sim->Peek(0x8000, 92), s.params);
        EXPECT_EQ(plc.sim->IsRunning(), s.running);
        // The line's own image holds what its verify read back, and nothing of the other's.
        const uint8_t* image = plc.line.PlcRam() + 0x805C;
        EXPECT_TRUE(std::equal(s.program.begin(), s.program.end(), image));
    }

    PlcFixture a, b;
};

TEST_F(TwoLines, DownloadAtOnceEachWholeOnItsOwnPlc) {
    // Different families, sizes and run states: whatever crossed over would show.
    Side fx2n{kWires[2], true, 640, {}, {}};
    Side fx1s{kWires[0], false, 200, {}, {}};
    a.StartPlc(*fx2n.wire.profile, [] {
        fxsim::Options o;
        o.running = true;
        return o;
    }());
    b.StartPlc(*fx1s.wire.profile, fxsim::Options{});

    // Line a, at its first program frame, holds its worker until line b's PLC has taken a
    // program frame too: only lines that run apart get past this.
    const std::string bFrame = fx1s.wire.programWrite + " 805C 40";
    std::atomic<bool> overlapped{false};
    std::atomic<bool> waited{false};
    a.window.hook = [&](const Message& m) {
        if (m.msg != WM_DOWNLOAD_PROGRESS || waited.exchange(true)) return;
        overlapped = b.WaitForRequests([&](const std::vector<std::string>& rx) {
            return std::find(rx.begin(), rx.end(), bFrame) != rx.end();
        });
    };
    Queue(a, fx2n);
    Queue(b, fx1s);

    ExpectWhole(a, fx2n);
    ExpectWhole(b, fx1s);
    EXPECT_TRUE(overlapped) << "line b's download did not go on while line a's waited";
}

}  // namespace
