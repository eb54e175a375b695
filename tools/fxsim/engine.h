// The simulator's insides, shared by its parts: the frame parser, the PLC model, the fault
// injector and the control protocol. Not for use outside tools/fxsim.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/fxsim/fxsim.h"

namespace fxsim {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kBadAck = 0x07;      // sent instead of ACK/NAK by the badsum fault
constexpr uint8_t kNonHexDigit = ' ';  // put in a data digit by the nonhex fault

constexpr size_t kSpace = 0x10000;  // 16-bit addresses
constexpr size_t kGuard = 64;       // a 64-byte frame at 0xFFFF runs into this
constexpr size_t kMaxFrame = 300;   // longer than any request; a longer one is garbage
constexpr int kMaxCount = 64;       // bytes per read/write frame
constexpr uint32_t kParamBase = 0x8000;
constexpr size_t kParamLength = 92;
constexpr uint32_t kCodeBase = 0x805C;
constexpr uint32_t kModelWord = 0x0E02;   // D8001
constexpr uint32_t kMemoryType = 0x0E06;  // D8003
constexpr int kWriteProtected = 10;
constexpr uint32_t kDataRegs = 0x4000;     // D0.. in this image, 2 bytes each
constexpr size_t kDataRegsLength = 16000;  // D0..D7999
// A frame that stops arriving half-way is dropped after this much quiet; stray bytes are
// written to the transcript after the same gap.
constexpr auto kQuietGap = std::chrono::milliseconds(1000);

struct ProfileTable {
    uint32_t runByte;      // byte whose bit 0 is M8000; M8000+k is bit k%8 of runByte + k/8
    uint16_t specialBase;  // force address of M8000
    int defaultModel;
    size_t maxProgram;
    bool extended;  // extended command set (plus the classic read)
};

const ProfileTable& Table(Profile p);

constexpr int kM8035 = 35;
constexpr int kM8036 = 36;
constexpr int kM8037 = 37;

int HexNibble(uint8_t c);
// Parses n hex characters of s from pos; -1 when one is not a hex digit.
long HexField(const std::string& s, size_t pos, size_t n);
std::string HexBytes(const uint8_t* p, size_t n);
std::string Hex2(unsigned v);
std::string Hex4(unsigned v);
uint16_t Crc16Modbus(const std::vector<uint8_t>& data);
bool ParseDec(const std::string& s, long* out);
bool ParseHexNum(std::string s, long* out);

// One parsed request.
struct Request {
    std::string kind;    // ENQ, 0, 1, 7, 8, B, CODE, E00, E01, E10, E11, E7, E8, BAD
    std::string tokens;  // transcript tokens after "rx "
    uint32_t address = 0;
    int count = 0;
    std::vector<uint8_t> data;
    uint16_t forceAddress = 0;
    int code = 0;
};

enum class FaultKind {
    Nak,
    NakKind,
    Drop,
    Badsum,
    NonHex,
    Late,
    SilentAfter,
    Protect,
    BadCell,
    Pull
};

struct Fault {
    FaultKind kind;
    uint64_t at = 0;  // absolute request number (nak, drop, badsum, late), or the last answered
    int ms = 0;
    std::string reqKind;
    long remaining = -1;      // nak-kind: -1 = every one
    uint32_t lo = 0, hi = 0;  // protect: the range; badcell: lo is the cell
    std::string text;
};

std::vector<std::string> Split(const std::string& line);
bool KnownKind(const std::string& k);

struct Simulator::Impl {
    mutable std::mutex mu;
    mutable std::condition_variable logged;  // a transcript line was written
    Options initial;
    Options opt;
    const ProfileTable* table;
    Clock::time_point start;

    std::vector<uint8_t> mem;
    std::set<uint16_t> forced;
    bool running = false;
    uint64_t requests = 0;
    std::vector<Fault> faults;
    // Off the cable nothing reaches the PLC and nothing comes back; the line stays open.
    bool onCable = true;
    // A pull fault fired: the server closes the line and opens a new one pullGapMs later.
    bool pullDue = false;
    int pullGapMs = 0;
    std::vector<std::string> lines;  // timed
    FILE* stream = nullptr;

    // Receive side: bytes with the time their last bit is on the line.
    std::deque<std::pair<uint8_t, Clock::time_point>> inq;
    Clock::time_point rxLine{};
    bool inFrame = false;
    std::vector<uint8_t> frame;
    size_t etxPos = 0;
    Clock::time_point lastByte{};
    std::vector<uint8_t> junk;
    Clock::time_point junkTime{};

    std::deque<Outgoing> out;  // ordered by due time

    explicit Impl(const Options& o) : initial(o), start(Clock::now()) { ResetState(); }

    ~Impl() {
        if (stream) std::fclose(stream);
    }

    int Word(uint32_t a) const { return mem[a] | (mem[a + 1] << 8); }

    bool WriteProtected() const { return Word(kMemoryType) == kWriteProtected; }

    uint16_t Special(int k) const { return static_cast<uint16_t>(table->specialBase + k); }

    void MirrorRun() { SetDeviceBit(0, running); }

    bool IsForced(int k) const { return forced.count(Special(k)) != 0; }

    void ResetState();
    // Another PLC behind the line: memory, forces, run state and faults as o makes them; the
    // transcript, the request count and the cable stay the line's.
    void FreshUnit(const Options& o);
    void OffCable();
    std::string Unit(const std::vector<std::string>& w);
    void PutWord(uint32_t a, int v);
    // Keeps the readable device bits of M8000..M8255 in step with the forces and M8000 with
    // the run state.
    void SetDeviceBit(int k, bool on);
    void SetForce(uint16_t address, bool on);
    // Puts the run relays into the state that goes with RUN or STOP (STOP = nothing forced).
    void SetRunning(bool run);
    void AfterForce(uint16_t address, bool on);
    std::string Stamp(Clock::time_point t) const;
    void Log(Clock::time_point t, const std::string& text);
    void FlushJunk();
    void DropPartial();
    void Byte(uint8_t b, Clock::time_point t);
    Request Parse() const;
    bool Supported(const std::string& kind) const;
    bool Touches(const Request& r, uint32_t lo, uint32_t hi) const;
    // The PLC's own answer to a request; applies its effect.
    void Process(const Request& r, std::vector<uint8_t>* bytes, std::string* line);
    void Clear(int code);
    void Queue(Outgoing o);
    // Removes a one-shot fault set for request n; true when there was one.
    bool TakeFault(FaultKind kind, uint64_t n, int* ms = nullptr);
    void Handle(const Request& r, Clock::time_point t);
    void Advance(Clock::time_point now);
    Clock::time_point NextWake() const;
    std::string AddFault(const std::vector<std::string>& w);
    std::string State() const;
    // The control commands that take more than a word or two.
    std::string Transcript(const std::vector<std::string>& w);
    std::string Poke(const std::vector<std::string>& w);
    std::string Set(const std::vector<std::string>& w);
    std::string Command(const std::string& line);
};

}  // namespace fxsim
