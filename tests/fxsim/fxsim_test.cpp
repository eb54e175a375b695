// The simulated PLC seen from the client's end of a real pty.
#include "tools/fxsim/fxsim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "res/version.h"
#include "tests/support/process.h"

namespace testsupport {

// Defines the testsupport hook with the FXSIM_PROGRAM path, the same program the SIGTERM test
// below starts with execl.
std::string DefaultProgram() {
    return FXSIM_PROGRAM;
}

}  // namespace testsupport

namespace {

using fxsim::Clock;
using fxsim::Options;
using fxsim::Profile;
using fxsim::Simulator;

// The four millisecond bounds are what the timed reads below pass to poll; kQuietMs is used where
// the test expects silence, so a read that times out empty is the passing result.
constexpr int kReplyTimeoutMs = 2000;  // generous: the suite shares two cores
constexpr int kQuietMs = 150;          // long enough to see that no reply is coming
constexpr auto kPieceGap = std::chrono::milliseconds(5);  // between pieces of one frame
constexpr int kStartupMs = 5000;  // bound for the program to say its lines are made
constexpr auto kLinkLook = std::chrono::milliseconds(10);  // between looks at a link

const std::string kEnq = "\x05";
const std::string kAck = "\x06";
const std::string kNak = "\x15";

// STX payload ETX and the two sum digits; the sum may be spoiled on purpose.
std::string Frame(const std::string& payload, int sumDelta = 0) {
    // The sum starts at 0x03 because ETX is counted with the payload and STX is not; for
    // Frame("B") it is 0x03 + 0x42 = 0x45, giving the "45" seen in the transcripts.
    unsigned sum = 0x03;
    for (unsigned char c : payload) sum += c;
    // A nonzero sumDelta shifts the sum before masking, so Frame(p, 1) carries digits one above
    // the correct sum and the simulator must NAK it.
    sum = (sum + sumDelta) & 0xFF;
    static const char d[] = "0123456789ABCDEF";
    // Each sum byte becomes two upper-case hex digits, high nibble first, so every frame is
    // payload length plus four bytes long.
    return "\x02" + payload + "\x03" + d[sum >> 4] + d[sum & 15];
}

// Keeps only transcript lines that start with "tx ", using rfind at position 0 as a prefix test,
// so WaitTx can count replies whatever rx lines come between them.
std::vector<std::string> TxLines(const std::vector<std::string>& transcript) {
    std::vector<std::string> tx;
    for (const std::string& l : transcript)
        if (l.rfind("tx ", 0) == 0) tx.push_back(l);
    return tx;
}

// The client's end of a pty: raw, as the downloader opens its port.
class Line {
  public:
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal; a failed open
    // leaves fd_ negative, which Ok() reports and the destructor skips.
    explicit Line(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        termios t{};
        // Raw mode turns off echo and canonical input, so protocol bytes such as 0x03 (ETX) and
        // 0x15 (NAK) pass through as data instead of acting as interrupt or line-kill characters.
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Line() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

    // False, with LastError(), when the line fails.
    bool Send(const std::string& s) {
        // Loops over short writes until every byte is out; the first write returning zero or less
        // stops the loop and keeps errno for LastError().
        size_t off = 0;
        while (off < s.size()) {
            ssize_t w = write(fd_, s.data() + off, s.size() - off);
            if (w <= 0) {
                err_ = errno;
                return false;
            }
            off += static_cast<size_t>(w);
        }
        return true;
    }
    int LastError() const { return err_; }
    // Polls with a zero timeout, so it only reports a hang-up already pending and never blocks.
    bool HungUp() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }
    // Ignores a failed Send; the caller then sees an empty or short reply from Read.
    std::string Ask(const std::string& request, size_t replyLength) {
        Send(request);
        return Read(replyLength);
    }

    // Up to n bytes, or what came before the time-out.
    std::string Read(size_t n, int timeoutMs = kReplyTimeoutMs) {
        std::string got;
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n) {
            // The remaining time is recomputed on each pass, so however many small reads come in,
            // the whole call is bounded by timeoutMs.
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) break;
            char buf[512];
            // The read is capped at the bytes still wanted, so bytes of a later reply stay in the
            // pty for the next Read.
            ssize_t r = read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r < 0) err_ = errno;
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // Reads a control reply up to its closing "." line.
    std::string ReadReply() {
        std::string got;
        // Reads one byte at a time so it stops exactly at "\n.\n" and leaves the next reply
        // unread; that is what lets one send of two commands be read back as two replies.
        while (got.size() < 3 || got.compare(got.size() - 3, 3, "\n.\n") != 0) {
            std::string c = Read(1);
            if (c.empty()) break;
            got += c;
        }
        return got;
    }

  private:
    int fd_;
    int err_ = 0;
};

// A simulator served on a pty, with the client's end open.
struct Plc {
    // Members are built in declaration order: the simulator first, then the pty server on it with
    // an empty link path, then the client end opened at the server's slave path; destruction runs
    // in reverse, so the line closes before the server goes.
    explicit Plc(const Options& o) : sim(o), server(sim, ""), line(server.SlavePath()) {}
    std::string Ask(const std::string& request, size_t replyLength) {
        line.Send(request);
        return line.Read(replyLength);
    }
    // Waits until the serving thread has written n tx lines (dropped replies are logged when
    // they fall due).
    std::vector<std::string> WaitTx(size_t n) {
        // The serving thread writes tx lines after the reply bytes may already have been read, so
        // a test must wait here before comparing the transcript.
        sim.WaitForTranscript(
            [n](const std::vector<std::string>& lines) { return TxLines(lines).size() >= n; },
            std::chrono::milliseconds(kReplyTimeoutMs));
        return TxLines(sim.Transcript());
    }
    Simulator sim;
    fxsim::PtyServer server;
    Line line;
};

// Builds options with only the profile and the start-in-RUN flag set; every other option keeps its
// default.
Options Fx(Profile p, bool running = false) {
    Options o;
    o.profile = p;
    o.running = running;
    return o;
}

// --- The frames of the protocol description, byte for byte --------------------------------

struct WireCase {
    std::string request;
    std::string reply;
    std::vector<std::string> transcript;
};

// Each case gets its own Plc, so the transcript holds just that case's rx line and tx line.
TEST(FxsimWire, WorkedExamplesGiveTheirRepliesAndTranscript) {
    const WireCase cases[] = {
        {kEnq, kAck, {"rx ENQ", "tx ACK"}},
        // D8001 of the default FX2N model 24100 = 0x5E24, low byte first.
        {"\x02"
         "00E0202"
         "\x03"
         "6C",
         "\x02"
         "245E"
         "\x03"
         "E3",
         {"rx 0 0E02 02 6C", "tx DATA 245E E3"}},
        {"\x02"
         "E0001C004"
         "\x03"
         "E0",
         "\x02"
         "00000000"
         "\x03"
         "83",
         {"rx E00 01C0 04 E0", "tx DATA 00000000 83"}},
        {"\x02"
         "E7E501"
         "\x03"
         "5A",
         kAck,
         {"rx E7 E501 5A", "tx ACK"}},
        {"\x02"
         "B"
         "\x03"
         "45",
         kAck,
         {"rx B 45", "tx ACK"}},
        {"\x02"
         "61"
         "\x03"
         "6A",
         kAck,
         {"rx CODE 61 6A", "tx ACK"}},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.transcript[0]);
        Plc plc(Fx(Profile::FX2N));
        ASSERT_TRUE(plc.server.Ok()) << plc.server.Error();
        EXPECT_EQ(plc.Ask(c.request, c.reply.size()), c.reply);
        // WaitTx(1) is needed before reading the transcript: the reply can reach the line before
        // its tx line is logged.
        EXPECT_EQ(plc.WaitTx(1).size(), 1u);
        EXPECT_EQ(plc.sim.Transcript(), c.transcript);
    }
}

TEST(FxsimWire, WriteLandsInMemoryAndReadsBack) {
    Plc plc(Fx(Profile::FX2N));
    std::string data(128, '0');
    for (int i = 0; i < 64; ++i) {
        static const char d[] = "0123456789ABCDEF";
        // Byte i holds (i * 7) mod 256 as two hex digits; for i = 63 that is 441, and its digits
        // d[11] and d[9] make "B9".
        data[2 * i] = d[(i * 7) >> 4 & 15];
        data[2 * i + 1] = d[(i * 7) & 15];
    }
    const std::string write = Frame("E11805C40" + data);
    // 141 bytes = STX + 9 command characters + 128 data digits + ETX + 2 sum digits.
    ASSERT_EQ(write.size(), 141u);
    EXPECT_EQ(plc.Ask(write, 1), kAck);
    // Byte 9 was written as 9 * 7 = 63, the digits "3F", so the peek checks that the data landed
    // at the requested address in order.
    EXPECT_EQ(plc.sim.Peek(0x805C + 9, 1), std::vector<uint8_t>{63});
    // A 64-byte read comes back as STX, 128 digits, ETX and two sum digits, 132 bytes, identical
    // to Frame of the same digits.
    EXPECT_EQ(plc.Ask(Frame("E01805C40"), 132), Frame(data));  // the data reply is framed alike
}

struct BadCase {
    const char* name;
    Profile profile;
    std::string request;
    std::string reply;
    std::string txLine;
    uint32_t address;
    std::vector<uint8_t> memory;  // expected at address afterwards
};

TEST(FxsimWire, MalformedAndUnsupportedFramesGetNakAndChangeNothing) {
    // Two zero bytes are what the tests expect at 0x1400 on a fresh simulator, so any partial
    // write by a refused frame would show up here.
    const std::vector<uint8_t> untouched{0x00, 0x00};
    const BadCase cases[] = {
        {"wrong sum", Profile::FX2N, Frame("E10140002ABCD", 1), kNak, "tx NAK", 0x1400, untouched},
        {"bad digit", Profile::FX2N, Frame("E10140G02ABCD"), kNak, "tx NAK", 0x1400, untouched},
        {"short data", Profile::FX2N, Frame("E10140002AB"), kNak, "tx NAK", 0x1400, untouched},
        {"count 0", Profile::FX2N,
         Frame("E101400"
               "00"),
         kNak, "tx NAK", 0x1400, untouched},
        {"count 65", Profile::FX2N, Frame("E00140041"), kNak, "tx NAK", 0x1400, untouched},
        {"unknown command", Profile::FX2N, Frame("E9140002"), kNak, "tx NAK", 0x1400, untouched},
        {"unknown code", Profile::FX2N, Frame("65"), kNak, "tx NAK unsupported", 0x1400, untouched},
        {"classic write to FX2N", Profile::FX2N, Frame("1140002ABCD"), kNak, "tx NAK unsupported",
         0x1400, untouched},
        {"extended read to FX1S", Profile::FX1S, Frame("E0001E001"), kNak, "tx NAK unsupported",
         0x1400, untouched},
        {"extended force to FX1S", Profile::FX1S, Frame("E7250F"), kNak, "tx NAK unsupported",
         0x1400, untouched},
        {"lower-case hex accepted",
         Profile::FX2N,
         Frame("e10140002abcd"),
         kAck,
         "tx ACK",
         0x1400,
         {0xAB, 0xCD}},
        {"classic write to FX1S",
         Profile::FX1S,
         Frame("1180002ABCD"),
         kAck,
         "tx ACK",
         0x1800,
         {0xAB, 0xCD}},
    };
    // Each case starts a fresh simulator of its profile, then checks the one reply byte, the only
    // tx line and the two bytes at the case's address.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Plc plc(Fx(c.profile));
        EXPECT_EQ(plc.Ask(c.request, 1), c.reply);
        // The tx line's suffix tells refusals apart: plain "tx NAK" for a malformed frame, "tx NAK
        // unsupported" for a command this profile does not take.
        EXPECT_EQ(plc.WaitTx(1), std::vector<std::string>{c.txLine});
        EXPECT_EQ(plc.sim.Peek(c.address, 2), c.memory);
    }
}

TEST(FxsimWire, JunkPiecesAndBackToBackFramesAreParsed) {
    Plc plc(Fx(Profile::FX2N));
    // The two leading NAK bytes are junk outside any frame; the transcript below logs them as one
    // "rx JUNK 1515" line before the ENQ.
    plc.line.Send("\x15\x15" + kEnq);
    EXPECT_EQ(plc.line.Read(1), kAck);
    const std::string read = Frame("00E0202");
    // The 11-byte read frame goes out in pieces of 4, 4 and 3 bytes, so the parser has to join a
    // frame across separate reads.
    for (size_t i = 0; i < read.size(); i += 4) {
        plc.line.Send(read.substr(i, 4));
        // Not a wait for anything: the gap is the stimulus, so the pieces arrive apart.
        std::this_thread::sleep_for(kPieceGap);
    }
    EXPECT_EQ(plc.line.Read(8),
              "\x02"
              "245E"
              "\x03"
              "E3");
    // Two frames and an ENQ in one write: the parser must split them at the frame ends and answer
    // each one.
    plc.line.Send(Frame("B") + kEnq + Frame("E8E501"));
    EXPECT_EQ(plc.line.Read(3), kAck + kAck + kAck);
    // Five tx lines in all: the ACK for the first ENQ, the data reply, and the three ACKs for the
    // back-to-back requests.
    EXPECT_EQ(plc.WaitTx(5).size(), 5u);
    // The three back-to-back requests are all in before the first reply goes out.
    const std::vector<std::string> want{"rx JUNK 1515",    "rx ENQ",  "tx ACK", "rx 0 0E02 02 6C",
                                        "tx DATA 245E E3", "rx B 45", "rx ENQ", "rx E8 E501 5B",
                                        "tx ACK",          "tx ACK",  "tx ACK"};
    EXPECT_EQ(plc.sim.Transcript(), want);
}

TEST(FxsimWire, UnfinishedFrameIsDroppedAfterQuietGapOrNextStart) {
    // A Simulator without a pty, driven by explicit time points, so the quiet gap is tested
    // without sleeping.
    Simulator sim(Fx(Profile::FX2N));
    const std::vector<uint8_t> part{0x02, '0', '0', 'E'};
    const Clock::time_point t0 = Clock::now();
    sim.Receive(part.data(), part.size(), t0);
    // 10 ms after the fragment is too soon for the quiet gap to drop it: nothing is logged yet.
    sim.Advance(t0 + std::chrono::milliseconds(10));
    EXPECT_EQ(sim.Transcript().size(), 0u);
    // Two seconds later the quiet gap has passed, and the fragment is logged as incomplete.
    sim.Advance(t0 + std::chrono::seconds(2));
    // A new STX also ends an unfinished frame.
    const std::string read = Frame("00E0202");
    std::vector<uint8_t> again(part);
    again.insert(again.end(), read.begin(), read.end());
    // The same fragment followed by a whole frame gives one 8-byte data reply; the STX of the
    // frame ends the fragment, which is logged as a second "incomplete" line.
    EXPECT_EQ(sim.Exchange(again).size(), 8u);
    std::vector<std::string> t = sim.Transcript();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "rx BAD 02303045 incomplete");
    EXPECT_EQ(t[1], "rx BAD 02303045 incomplete");
    EXPECT_EQ(t[2], "rx 0 0E02 02 6C");
    // Only the complete read counts as a request; neither dropped fragment does.
    EXPECT_EQ(sim.RequestCount(), 1u);
}

// --- RUN and STOP through the special relays ------------------------------------------------

struct RunCase {
    const char* name;
    Profile profile;
    bool startRunning;
    std::vector<std::string> forces;  // payloads, each answered with ACK
    bool running;
    std::string runRead;    // read of the run byte(s)
    std::string runDigits;  // its data digits
    // Going by the bit positions named here, 0x18 is M8035 and M8036 on, 0x20 is M8037 alone, 0x38
    // is all three and 0x10 is M8036 alone.
    uint32_t relayByte;     // byte holding M8035..M8037 (bits 3, 4, 5)
    uint8_t relayBits;
};

// The final run state is checked three ways: IsRunning(), the run byte read over the wire, and the
// relay bits left in memory.
TEST(FxsimRun, ForceSequencesSwitchRunAndStopPerProfile) {
    const RunCase cases[] = {
        {"FX2N run",
         Profile::FX2N,
         false,
         {"E7E301", "E7E401", "E8E501"},
         true,
         "E0001C004",
         "01000000",
         0x01C4,
         0x18},
        {"FX2N stop",
         Profile::FX2N,
         true,
         {"E8E301", "E8E401", "E7E501"},
         false,
         "E0001C004",
         "00000000",
         0x01C4,
         0x20},
        {"FX1N M8037 alone stops",
         Profile::FX1N,
         true,
         {"E7E501"},
         false,
         "E0001C004",
         "00000000",
         0x01C4,
         0x38},
        {"FX2N M8035 off alone keeps running",
         Profile::FX2N,
         true,
         {"E8E301"},
         true,
         "E0001C004",
         "01000000",
         0x01C4,
         0x10},
        {"FX2N run refused while M8037 on",
         Profile::FX2N,
         false,
         {"E7E501", "E7E301", "E7E401"},
         false,
         "E0001C004",
         "00000000",
         0x01C4,
         0x38},
        {"FX1S stop", Profile::FX1S, true, {"7250F"}, false, "001E001", "00", 0x01E4, 0x20},
        {"FX1S run", Profile::FX1S, false, {"7250F", "8250F"}, true, "001E001", "01", 0x01E4, 0x00},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The force payloads are sent one by one and each must be ACKed before the next, so the
        // order within a case is the sequence under test.
        Plc plc(Fx(c.profile, c.startRunning));
        EXPECT_EQ(plc.sim.IsRunning(), c.startRunning);
        for (const std::string& f : c.forces) {
            EXPECT_EQ(plc.Ask(Frame(f), 1), kAck) << f;
        }
        EXPECT_EQ(plc.sim.IsRunning(), c.running);
        const std::string data = Frame(c.runDigits);
        // The expected reply is built with Frame from the run digits, so the sum digits need not
        // be written out by hand.
        EXPECT_EQ(plc.Ask(Frame(c.runRead), data.size()), data);
        EXPECT_EQ(plc.sim.Peek(c.relayByte, 1), std::vector<uint8_t>{c.relayBits});
    }
}

TEST(FxsimRun, OtherForcedBitsAreKeptAsASet) {
    Plc plc(Fx(Profile::FX2N));
    EXPECT_EQ(plc.Ask(Frame("E7760E"), 1), kAck);
    // The force payload "E7760E" yields 0x0E76 in ForcedOn, so its four address digits are taken
    // low byte first; the matching "E8" payload removes that same entry.
    EXPECT_EQ(plc.sim.ForcedOn(), std::vector<uint16_t>{0x0E76});
    EXPECT_EQ(plc.Ask(Frame("E8760E"), 1), kAck);
    EXPECT_TRUE(plc.sim.ForcedOn().empty());
}

// --- Faults on command ---------------------------------------------------------------------

struct Step {
    std::string request;
    // An empty reply means no read right after the send; a delayed or dropped answer is then
    // caught by the transcript and by the quiet read at the end.
    std::string reply;  // read after sending; "" = read nothing now
};

struct FaultCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<Step> steps;
    std::vector<std::string> tx;
};

// For each fault spec the case lists the exchange on the line and the tx lines the transcript must
// hold once the serving thread has logged them.
TEST(FxsimFaults, EachFaultDoesWhatItSays) {
    const std::string read = Frame("00E0202");
    const FaultCase cases[] = {
        {"nak K",
         {"nak 2"},
         {{kEnq, kAck}, {kEnq, kNak}, {kEnq, kAck}},
         {"tx ACK", "tx NAK fault", "tx ACK"}},
        {"nak-kind with count",
         {"nak-kind E7 2"},
         {{Frame("E7E501"), kNak}, {Frame("E7E501"), kNak}, {Frame("E7E501"), kAck}, {kEnq, kAck}},
         {"tx NAK fault", "tx NAK fault", "tx ACK", "tx ACK"}},
        {"nak-kind for ever",
         {"nak-kind ENQ"},
         {{kEnq, kNak}, {kEnq, kNak}, {kEnq, kNak}, {Frame("B"), kAck}},
         {"tx NAK fault", "tx NAK fault", "tx NAK fault", "tx ACK"}},
        {"drop K", {"drop 1"}, {{kEnq, ""}, {kEnq, kAck}}, {"tx (dropped ACK)", "tx ACK"}},
        {"badsum on data",
         {"badsum 1"},
         {{read,
           "\x02"
           "245E"
           "\x03"
           "E0"}},
         {"tx DATA 245E E0 badsum"}},
        {"badsum on ACK",
         {"badsum 2"},
         {{kEnq, kAck}, {kEnq, "\x07"}},
         {"tx ACK", "tx ACK badsum"}},
        // The late reply arrives after the answer to the next request.
        {"late K MS",
         {"late 1 300"},
         {{kEnq, ""}, {kEnq, kAck + kAck}},
         {"tx ACK", "tx ACK late 300"}},
        {"silent-after K",
         {"silent-after 1"},
         {{kEnq, kAck}, {kEnq, ""}, {Frame("B"), ""}},
         {"tx ACK", "tx (silent)", "tx (silent)"}},
        {"protect LO HI",
         {"protect 1400 1401"},
         {{Frame("E10140102ABCD"), kNak}, {Frame("E10140201AB"), kAck}},
         {"tx NAK protect", "tx ACK"}},
        {"fault clear",
         {"nak 1", "drop 2", "clear"},
         {{kEnq, kAck}, {kEnq, kAck}},
         {"tx ACK", "tx ACK"}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Plc plc(Fx(Profile::FX2N));
        // Faults are set through Control before the first request, so their request numbers count
        // from the first step.
        for (const std::string& f : c.faults) {
            ASSERT_EQ(plc.sim.Control("fault " + f), "ok");
        }
        for (const Step& s : c.steps) {
            plc.line.Send(s.request);
            // The reply read is sized to the expected string, so "late" sees both ACKs in one
            // read, the delayed one arriving after the answer to the next ENQ.
            if (!s.reply.empty()) {
                EXPECT_EQ(plc.line.Read(s.reply.size()), s.reply);
            }
        }
        // Waiting for the full tx list also covers dropped and late replies, which are only logged
        // when they fall due.
        EXPECT_EQ(plc.WaitTx(c.tx.size()), c.tx);
        // A read that times out empty after kQuietMs shows no extra, duplicated or delayed byte
        // was left on the line.
        EXPECT_EQ(plc.line.Read(1, kQuietMs), "");  // nothing else on the line
    }
}

TEST(FxsimFaults, RequestNumbersCountFromWhenTheFaultWasSet) {
    Plc plc(Fx(Profile::FX2N));
    EXPECT_EQ(plc.Ask(kEnq, 1), kAck);
    EXPECT_EQ(plc.Ask(kEnq, 1), kAck);
    // Two requests have already been answered, yet "nak 1" NAKs the next one: K counts from when
    // the fault is set, not from the start of the session.
    ASSERT_EQ(plc.sim.Control("fault nak 1"), "ok");
    EXPECT_EQ(plc.Ask(kEnq, 1), kNak);
    EXPECT_EQ(plc.Ask(kEnq, 1), kAck);
}

TEST(FxsimFaults, BadFaultSpecsAreRefused) {
    Simulator sim(Fx(Profile::FX2N));
    // Each spec must be answered with a string starting "err ": a zero count, an unknown kind, a
    // late fault without its time, a protect range with its bounds reversed, and an unknown fault
    // name.
    for (const char* bad : {"fault nak 0", "fault nak-kind E9", "fault late 1", "fault protect 2 1",
                            "fault explode 1"}) {
        EXPECT_EQ(sim.Control(bad).rfind("err ", 0), 0u) << bad;
    }
}

// --- Write protection and clears ------------------------------------------------------------

TEST(FxsimProtection, D8003TenRefusesProgramWritesAndClears) {
    Options o = Fx(Profile::FX1N);
    // d8003 = 10 with a 200-byte image of 0x11, so the later peeks can tell refused writes and
    // clears from accepted ones.
    o.d8003 = 10;
    o.load = std::vector<uint8_t>(200, 0x11);
    Plc plc(o);
    // Three program-area requests, a write at 0x805C, a write at 0x8000 and code "61", are refused
    // as "readonly"; the write at 0x1400 after them is ACKed.
    EXPECT_EQ(plc.Ask(Frame("E11805C02ABCD"), 1), kNak);
    EXPECT_EQ(plc.Ask(Frame("E10800002ABCD"), 1), kNak);
    EXPECT_EQ(plc.Ask(Frame("61"), 1), kNak);
    EXPECT_EQ(plc.Ask(Frame("E10140002ABCD"), 1), kAck);  // device memory stays writable
    EXPECT_EQ(plc.WaitTx(4), (std::vector<std::string>{"tx NAK readonly", "tx NAK readonly",
                                                       "tx NAK readonly", "tx ACK"}));
    // The loaded 0x11 bytes are still at 0x805C, so the refused write left memory as it was.
    EXPECT_EQ(plc.sim.Peek(0x805C, 2), (std::vector<uint8_t>{0x11, 0x11}));
    // D8003 is read from memory, so it can be changed while the PLC runs.
    ASSERT_EQ(plc.sim.Control("set d8003 0"), "ok");
    // With D8003 set to 0 by Control, the same code "61" is ACKed and fills the program area from
    // 0x805C with 0xFF up to 0x805C + 15999.
    EXPECT_EQ(plc.Ask(Frame("61"), 1), kAck);
    EXPECT_EQ(plc.sim.Peek(0x805C, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(plc.sim.Peek(0x805C + 15999, 1), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(plc.Ask(Frame("60"), 1), kAck);
    EXPECT_EQ(plc.sim.Peek(0x8000, 2), (std::vector<uint8_t>{8, 0}));
}

// --- Timing ---------------------------------------------------------------------------------

TEST(FxsimPace, RepliesAreNotFasterThanTheLine) {
    // With pace on, the simulator takes the line's time per character, so elapsed time has a lower
    // bound.
    Options o = Fx(Profile::FX2N);
    o.pace = true;
    Plc plc(o);
    const std::string write = Frame("E11805C40" + std::string(128, 'A'));
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(plc.Ask(write, 1), kAck);
    // The write frame is 141 characters, so its ACK can come no sooner than 141 character times
    // after the send.
    EXPECT_GE(Clock::now() - t0, fxsim::kCharTime * 141);

    t0 = Clock::now();
    EXPECT_EQ(plc.Ask(Frame("E01805C40"), 132).size(), 132u);
    // 13 request characters, then 131 more after the reply's first.
    EXPECT_GE(Clock::now() - t0, fxsim::kCharTime * (13 + 131));
}

// --- Control ---------------------------------------------------------------------------------

TEST(FxsimControl, CommandsReadAndChangeState) {
    Simulator sim(Fx(Profile::FX2N));
    // The steps run in order on one simulator, so each expected reply depends on the steps before
    // it: after "set model 26000" the word at 0x0E02 reads "9065", 26000 = 0x6590 low byte first,
    // and "reset" brings back model 24100, STOP and no faults.
    const std::pair<const char*, const char*> steps[] = {
        {"peek 0E02 2", "245E"},
        {"poke 1400 01 02", "ok"},
        {"peek 0x1400 2", "0102"},
        {"set model 26000", "ok"},
        {"peek 0E02 2", "9065"},
        {"set running 1", "ok"},
        {"state", "RUN requests=0 forced=01E3,01E4 model=26000 d8003=0"},
        {"fault nak 3", "ok"},
        {"fault list", "nak 3"},
        {"reset", "ok"},
        {"state", "STOP requests=0 forced= model=24100 d8003=0"},
        {"fault list", "none"},
        {"peek FFFF 66", "err bad address or length"},
        {"set colour 1", "err unknown setting colour"},
        {"frobnicate", "err unknown command: frobnicate"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(sim.Control(s.first), s.second) << s.first;
    }
    // Exchange feeds bytes straight in and returns the reply, so the transcript afterwards holds
    // exactly one rx and one tx line.
    EXPECT_EQ(sim.Exchange({0x05}), std::vector<uint8_t>{0x06});
    EXPECT_EQ(sim.Control("transcript"), "rx ENQ\ntx ACK");
    EXPECT_EQ(sim.Control("transcript clear"), "ok");
    EXPECT_TRUE(sim.Transcript().empty());
}

TEST(FxsimControl, ControlPtyRoundTripAndLink) {
    // mkdtemp replaces the six X's, giving each run its own folder for the control link.
    char dir[] = "/tmp/fxsim_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ctl";
    Plc plc(Fx(Profile::FX2N));
    {
        fxsim::ControlServer ctl(plc.sim, link);
        ASSERT_TRUE(ctl.Ok()) << ctl.Error();
        Line c(link);
        ASSERT_TRUE(c.Ok());
        c.Send("peek 0E02 2\n");
        EXPECT_EQ(c.ReadReply(), "245E\n.\n");
        // "\r\n" and "\n" both end a command: two replies come back, "ok" and then one starting
        // "err ".
        c.Send("set running 1\r\nbogus\n");
        EXPECT_EQ(c.ReadReply(), "ok\n.\n");
        EXPECT_EQ(c.ReadReply().rfind("err ", 0), 0u);
        EXPECT_TRUE(plc.sim.IsRunning());
        c.Send("fault nak 1\n");
        EXPECT_EQ(c.ReadReply(), "ok\n.\n");
        EXPECT_EQ(plc.Ask(kEnq, 1), kNak);
        c.Send("transcript\n");
        EXPECT_EQ(c.ReadReply(), "rx ENQ\ntx NAK fault\n.\n");
    }
    struct stat st {};
    // After the ControlServer goes out of scope, lstat fails on the link path: the symlink is
    // removed with the server.
    EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link goes with the server
    rmdir(dir);
}

// --- Swapping the unit behind an open line --------------------------------------------------

// Off the cable the line stays open and nothing reaches the PLC; meanwhile another unit with
// its own memory, run state, words and faults takes its place, and faults count from the
// first request it gets once back on the cable.
TEST(FxsimUnit, SwappedBehindTheOpenLineWhileOffTheCable) {
    char dir[] = "/tmp/fxsim_unit_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + "/image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        // The image file holds the four bytes 02 11 22 33; the peek after the swap shows them
        // followed by 0xFF.
        out << "\x02\x11\x22\x33";
    }
    Options o = Fx(Profile::FX2N);
    o.load = {0xAA, 0xBB};
    Plc plc(o);
    EXPECT_EQ(plc.Ask(kEnq, 1), kAck);
    ASSERT_EQ(plc.sim.Control("cable off"), "ok");
    // While off the cable, neither the ENQ nor the read frame gets any answer within the quiet
    // time.
    plc.line.Send(kEnq + Frame("E00800001"));
    EXPECT_EQ(plc.line.Read(1, kQuietMs), "");
    EXPECT_FALSE(plc.sim.OnCable());

    // The new unit comes in RUN, with model 26100 and D8003 10, while requests=1 shows only the
    // ENQ before "cable off" was counted.
    ASSERT_EQ(plc.sim.Control("unit load " + image + " running model 26100 d8003 10"), "ok");
    EXPECT_EQ(plc.sim.Control("state"),
              "RUN requests=1 forced=01E3,01E4 model=26100 d8003=10 cable=off");
    EXPECT_EQ(plc.sim.Control("peek 8000 5"), "02112233FF");
    ASSERT_EQ(plc.sim.Control("fault nak 2"), "ok");
    ASSERT_EQ(plc.sim.Control("cable on"), "ok");
    // "nak 2" counts from the first request after "cable on": the first ENQ is ACKed and the
    // second NAKed.
    EXPECT_EQ(plc.Ask(kEnq, 1), kAck);
    EXPECT_EQ(plc.Ask(kEnq, 1), kNak);
    EXPECT_EQ(plc.WaitTx(3), (std::vector<std::string>{"tx ACK", "tx ACK", "tx NAK fault"}));

    // A bare unit is the command line's; empty leaves out its image too. Faults go with the
    // unit they were set for.
    ASSERT_EQ(plc.sim.Control("unit"), "ok");
    // The bare "unit" gives back the command-line options (STOP, model 24100, image AA BB), while
    // the request count of 3 carries over.
    EXPECT_EQ(plc.sim.Control("state"), "STOP requests=3 forced= model=24100 d8003=0");
    EXPECT_EQ(plc.sim.Control("peek 8000 3"), "AABBFF");
    // This silent-after fault is set on the unit about to be replaced, so the ENQ after the swap
    // is still ACKed and "fault list" says "none".
    ASSERT_EQ(plc.sim.Control("fault silent-after 0"), "ok");
    ASSERT_EQ(plc.sim.Control("unit empty stopped"), "ok");
    EXPECT_EQ(plc.sim.Control("peek 8000 2"), "FFFF");
    EXPECT_EQ(plc.sim.Control("fault list"), "none");
    EXPECT_EQ(plc.Ask(kEnq, 1), kAck);

    const std::pair<const char*, const char*> refused[] = {
        {"unit model", "err model needs a value"},
        {"unit model 70000", "err bad model"},
        {"unit load /nonexistent/image.bin", "err cannot read /nonexistent/image.bin"},
        {"unit load /dev/zero", "err cannot read /dev/zero"},
        {"unit sideways", "err unknown unit setting sideways"},
        {"cable", "err unknown command: cable"},
        {"cable loose", "err unknown command: cable loose"},
    };
    // Each refused unit or cable command must give exactly its own error text.
    for (const auto& r : refused) EXPECT_EQ(plc.sim.Control(r.first), r.second) << r.first;
    unlink(image.c_str());
    rmdir(dir);
}

// A bad cell acknowledges the write and holds its inverse: only a read-back finds it.
TEST(FxsimFaults, BadCellHoldsTheInverseOfWhatIsWritten) {
    Plc plc(Fx(Profile::FX2N));
    // The bad cell at 0x805D is the second byte of the write that follows.
    ASSERT_EQ(plc.sim.Control("fault badcell 805D"), "ok");
    EXPECT_EQ(plc.Ask(Frame("E11805C02ABCD"), 1), kAck);
    // CD written to the bad cell reads back as 0x32, its bitwise inverse, yet the write was ACKed;
    // the reply's sum "EB" is the Frame sum over "AB32".
    EXPECT_EQ(plc.Ask(Frame("E01805C02"), 8),
              "\x02"
              "AB32\x03"
              "EB");
    EXPECT_EQ(plc.Ask(Frame("E11805E02ABCD"), 1), kAck);  // other cells hold
    // The second write at 0x805E lands as written, so only the one cell is affected.
    EXPECT_EQ(plc.sim.Peek(0x805C, 4), (std::vector<uint8_t>{0xAB, 0x32, 0xAB, 0xCD}));
    // A missing address, one of 0x10000 and a non-hex one are each refused with a reply starting
    // "err ".
    for (const char* bad : {"fault badcell", "fault badcell 10000", "fault badcell XY"}) {
        EXPECT_EQ(plc.sim.Control(bad).rfind("err ", 0), 0u) << bad;
    }
}

// Where a link points; "" when it is not there.
std::string LinkTarget(const std::string& link) {
    char target[256];
    // readlink does not terminate the buffer, so the string is built from the returned length; a
    // failed call, as when the link is gone, gives "".
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

// A pulled adapter: the client's end hangs up at the K-th request (writes fail with EIO), the link
// goes, and after the gap a new pty stands behind the same link, with the PLC off the cable.
TEST(FxsimPull, PulledLineHangsUpAndComesBackAsANewDevice) {
    char dir[] = "/tmp/fxsim_pull_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyUSB0";
    Simulator sim(Fx(Profile::FX2N));
    auto server = std::make_unique<fxsim::PtyServer>(sim, link);
    ASSERT_TRUE(server->Ok()) << server->Error();
    const std::string first = server->SlavePath();
    ASSERT_EQ(LinkTarget(link), first);
    // "pull 2 300" acts on the second request: the client end hangs up, and a new pty comes behind
    // the link after the 300 gap.
    ASSERT_EQ(sim.Control("fault pull 2 300"), "ok");
    {
        Line line(link);
        ASSERT_TRUE(line.Ok());
        EXPECT_EQ(line.Ask(kEnq, 1), kAck);
        EXPECT_TRUE(line.Send(kEnq));
        // The second ENQ gets no answer; the pull takes the place of the reply.
        EXPECT_EQ(line.Read(1), "");
        EXPECT_TRUE(line.HungUp());
        EXPECT_FALSE(line.Send(kEnq));
        // Once hung up, a write on the old end fails with EIO.
        EXPECT_EQ(line.LastError(), EIO);
        // The old end stays dead while the new device comes: the client holds it.
        const auto limit = Clock::now() + std::chrono::milliseconds(kStartupMs);
        // The old Line stays open meanwhile; the loop polls the link every kLinkLook until it
        // points somewhere again or kStartupMs runs out.
        while (LinkTarget(link).empty() && Clock::now() < limit) {
            std::this_thread::sleep_for(kLinkLook);  // a symlink sends no event to wait on
        }
    }
    const std::string second = LinkTarget(link);
    EXPECT_EQ(second, server->SlavePath());
    EXPECT_NE(second, first);
    // The new device comes up with the PLC off the cable, so the first ENQ on it gets no answer
    // until "cable on".
    EXPECT_FALSE(sim.OnCable());
    {
        Line line(link);
        ASSERT_TRUE(line.Ok());
        line.Send(kEnq);
        EXPECT_EQ(line.Read(1, kQuietMs), "");
        ASSERT_EQ(sim.Control("cable on"), "ok");
        EXPECT_EQ(line.Ask(kEnq, 1), kAck);
    }
    // The ENQ sent while off the cable leaves no transcript line; the pulled request is logged as
    // "tx (pulled)".
    EXPECT_EQ(sim.Transcript(), (std::vector<std::string>{"rx ENQ", "tx ACK", "rx ENQ",
                                                          "tx (pulled)", "rx ENQ", "tx ACK"}));
    // Destroying the server removes the link, so readlink then gives "".
    server.reset();
    EXPECT_EQ(LinkTarget(link), "");
    rmdir(dir);
}

TEST(FxsimImage, LoadAndProgramAreaPerProfile) {
    for (Profile p : {Profile::FX1S, Profile::FX1N, Profile::FX2N}) {
        Options o = Fx(p);
        o.load = {1, 2, 3};
        Simulator sim(o);
        std::vector<uint8_t> area = sim.ProgramArea();
        // The program area is 92 bytes plus the profile's program maximum; the loaded bytes fill
        // its start and everything after is 0xFF.
        ASSERT_EQ(area.size(), 92 + fxsim::MaxProgramBytes(p));
        EXPECT_EQ(area[0], 1);
        EXPECT_EQ(area[2], 3);
        EXPECT_EQ(area[3], 0xFF);
    }
    EXPECT_EQ(fxsim::MaxProgramBytes(Profile::FX1S), 4000u);
    EXPECT_EQ(fxsim::MaxProgramBytes(Profile::FX2N), 16000u);
}

// --- The program -----------------------------------------------------------------------------

std::string Slurp(const std::string& path) {
    // Reads the whole file in binary, so bytes such as 0xFF in the dump come through unchanged; a
    // file that cannot be opened gives "".
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads fd until text has come; false when it ended or limitMs ran out first.
bool WaitForText(int fd, const std::string& text, int limitMs) {
    // got keeps everything read so far, so text split across reads is still found; the deadline is
    // recomputed before each poll.
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string got;
    while (got.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[256];
        // A read of zero means the writer closed its end, which is why the parent closes its own
        // copy of the write end first.
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return false;
        got.append(buf, static_cast<size_t>(r));
    }
    return true;
}

TEST(FxsimProgram, ServesUntilSigtermThenDumpsAndSummarises) {
    char dirTemplate[] = "/tmp/fxsim_prog_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string link = dir + "/plc", ctl = dir + "/ctl", out = dir + "/out";
    int err[2];  // the program's stderr, where it says when its lines are made
    // O_CLOEXEC closes both ends in the child at exec, but dup2 onto fd 2 makes a copy without
    // that flag, so the program keeps stderr on the pipe.
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(err[1], 2);
        execl(FXSIM_PROGRAM, FXSIM_PROGRAM, "--profile", "fx1s", "--link", link.c_str(),
              "--control", ctl.c_str(), "--transcript", (dir + "/t").c_str(), "--dump",
              (dir + "/d").c_str(), "--fault", "nak 1", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit leaves the test's own atexit handlers and buffers
        // alone in the child.
        _exit(127);
    }
    close(err[1]);
    // If the ready line does not come in time, the child is killed and reaped before the test
    // fails, so no process outlives it.
    if (!WaitForText(err[0], "fxsim: control on " + ctl, kStartupMs)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(err[0]);
        FAIL() << "fxsim did not say its control line was made";
    }
    struct stat st {};
    {
        Line plc(link), c(ctl);
        ASSERT_TRUE(plc.Ok());
        ASSERT_TRUE(c.Ok());
        plc.Send(kEnq);
        // The first request is NAKed by the "--fault nak 1" given on the command line; the write
        // after it is ACKed.
        EXPECT_EQ(plc.Read(1), kNak);
        plc.Send(Frame("1805C02ABCD"));
        EXPECT_EQ(plc.Read(1), kAck);
        c.Send("state\n");
        // requests=2 counts the NAKed ENQ and the write; model 22100 is what this fx1s run reports
        // without a --model.
        EXPECT_EQ(c.ReadReply(), "STOP requests=2 forced= model=22100 d8003=0\n.\n");
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The pipe stays open until the child has been reaped, since it writes to stderr up to its
    // exit.
    close(err[0]);  // kept open until it ended: a write to stderr must not meet a closed pipe
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::regex_match(
        Slurp(out), std::regex("fxsim: fx1s STOP, 2 requests, program area crc 0x[0-9A-F]{4}\n")))
        << Slurp(out);
    const std::string dump = Slurp(dir + "/d");
    // 4092 bytes = 92 + 4000, the FX1S program maximum, so the dump is the program area of the
    // ProgramArea test.
    ASSERT_EQ(dump.size(), 4092u);
    // The write to 0x805C shows at dump offset 0x5C, between 0xFF bytes; offset 0x5A starts two
    // bytes before it.
    EXPECT_EQ(dump.substr(0x5A, 6), "\xFF\xFF\xAB\xCD\xFF\xFF");
    EXPECT_TRUE(std::regex_match(Slurp(dir + "/t"),
                                 std::regex("\\d{4}\\.\\d{3} rx ENQ\n"
                                            "\\d{4}\\.\\d{3} tx NAK fault\n"
                                            "\\d{4}\\.\\d{3} rx 1 805C 02 ABCD [0-9A-F]{2}\n"
                                            "\\d{4}\\.\\d{3} tx ACK\n")))
        << Slurp(dir + "/t");
    // Both links are gone after SIGTERM, so the program removes them itself on the way out.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_NE(lstat(ctl.c_str(), &st), 0);
    for (const char* f : {"/out", "/t", "/d"}) unlink((dir + f).c_str());
    rmdir(dir.c_str());
}

// --- The command line ----------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* out;  // what stdout starts with
    const char* err;  // all of stderr, without the hint a usage error adds
};

// Because every case here is refused before any line is made, this path is never created.
const char kNowhere[] = "/nonexistent/fxsim-plc";  // never made: each line is refused first

const UsageCase kUsageCases[] = {
    {"Help", {"--help"}, 0, "usage: fxsim --profile fx1s|fx1n|fx2n", ""},
    {"HelpShort", {"-h"}, 0, "usage: fxsim", ""},
    {"Version", {"--version"}, 0, "fxsim " NERIO_VERSION_TEXT "\n", ""},
    {"NoProfile", {"--link", kNowhere}, 64, "", "fxsim: --profile is required\n"},
    {"UnknownFlag", {"--profile", "fx1s", "--frob"}, 64, "", "fxsim: unknown flag --frob\n"},
    {"UnknownShortFlag", {"-x", "--profile", "fx1s"}, 64, "", "fxsim: unknown flag -x\n"},
    {"FlagWithoutValue", {"--profile", "fx1s", "--link"}, 64, "", "fxsim: --link needs a value\n"},
    {"ValueOnASwitch",
     {"--profile", "fx1s", "--link", kNowhere, "--pace=yes"},
     64,
     "",
     "fxsim: --pace takes no value\n"},
    {"BadProfile", {"--profile=fx3u", "--link", kNowhere}, 64, "", "fxsim: bad profile fx3u\n"},
    {"BadModel",
     {"--profile", "fx1s", "--link", kNowhere, "--model", "65536"},
     64,
     "",
     "fxsim: bad --model\n"},
    {"BadD8003",
     {"--profile", "fx1s", "--link", kNowhere, "--d8003=x"},
     64,
     "",
     "fxsim: bad --d8003\n"},
    {"BadTurnaround",
     {"--profile", "fx1s", "--link", kNowhere, "--turnaround", "-1"},
     64,
     "",
     "fxsim: bad --turnaround\n"},
    {"LinkAndDevice",
     {"--profile", "fx1s", "--link", kNowhere, "--device", "/dev/null"},
     64,
     "",
     "fxsim: give exactly one of --link and --device\n"},
    {"NeitherLinkNorDevice",
     {"--profile", "fx1s"},
     64,
     "",
     "fxsim: give exactly one of --link and --device\n"},
    {"ExtraArgument",
     {"--profile", "fx1s", "--link", kNowhere, "more"},
     64,
     "",
     "fxsim: unexpected argument more\n"},
    {"RefusedFault",
     {"--profile", "fx1s", "--link", kNowhere, "--fault", "nak 0"},
     64,
     "",
     "fxsim: --fault nak 0: err K must be 1 or more\n"},
};

// Parameterised over kUsageCases; the lambda at the instantiation names each test after its case.
class FxsimUsage : public ::testing::TestWithParam<UsageCase> {};

// Help and version on stdout with 0; a usage error names itself in one line and one hint on
// stderr, nothing on stdout, 64, as nerio and nerio-pack do.
TEST_P(FxsimUsage, ExitStatusAndTexts) {
    const UsageCase& c = GetParam();
    testsupport::RunOptions o;
    o.separateStderr = true;
    // stderr is kept apart from stdout so the case's stdout and stderr texts can be checked
    // separately.
    testsupport::Outcome out = testsupport::RunProgram(c.args, o);

    testsupport::ExpectCommandLine(out, "fxsim", c.exit, c.out, c.err);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FxsimUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
