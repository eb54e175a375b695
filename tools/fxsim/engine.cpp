// The simulator's public face and the helpers its parts share.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "tools/fxsim/engine.h"

namespace fxsim {

// Each profile's table is a function-local static, built once on first call and returned by
// reference, so Impl can keep a pointer to it in table. Any value other than FX1S and FX1N, FX2N
// included, falls to the default branch.
const ProfileTable& Table(Profile p) {
    static const ProfileTable fx1s{0x01E0, 0x0F00, 22100, 4000, false};
    static const ProfileTable fx1n{0x01C0, 0x01C0, 26100, 16000, true};
    static const ProfileTable fx2n{0x01C0, 0x01C0, 24100, 16000, true};
    switch (p) {
        case Profile::FX1S:
            return fx1s;
        case Profile::FX1N:
            return fx1n;
        default:
            return fx2n;
    }
}

// Maps one ASCII hex digit, either case, to 0..15 and anything else to -1, the sentinel HexField
// checks for.
int HexNibble(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Digits are read most significant first, so "1A" gives 26. A field of length zero gives 0. A
// field running past the end of s gives -1, the same as a bad digit, so callers cannot tell the
// two apart.
long HexField(const std::string& s, size_t pos, size_t n) {
    if (pos + n > s.size()) return -1;
    long v = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = HexNibble(static_cast<uint8_t>(s[pos + i]));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Two uppercase digits per byte, high nibble first: {0x02, 0x3A} gives "023A".
std::string HexBytes(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Only the low 8 bits of v are kept: Hex2(0x1A5) is "A5", which is what a frame's two-digit sum
// needs.
std::string Hex2(unsigned v) {
    uint8_t b = static_cast<uint8_t>(v);
    return HexBytes(&b, 1);
}

// High byte first: Hex4(0x805C) is "805C". Bits above 16 are lost in Hex2.
std::string Hex4(unsigned v) {
    return Hex2(v >> 8) + Hex2(v);
}

// The usual CRC-16/MODBUS loop: start at 0xFFFF, fold each byte into the low end, and shift right
// eight times, applying the reflected polynomial whenever the bit shifted out is set. An empty
// vector gives 0xFFFF.
uint16_t Crc16Modbus(const std::vector<uint8_t>& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Only a whole string counts. Trailing characters, an empty string or a value outside long's range
// (strtol sets ERANGE) give false and leave *out untouched. A sign is accepted, so callers check
// ranges themselves.
bool ParseDec(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // errno is cleared first because strtol only sets it on failure.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

// Takes 1 to 8 hex digits with an optional 0x or 0X prefix, so "0x805C" gives 32860. A bare "0x"
// keeps its x and then fails in HexField.
bool ParseHexNum(std::string s, long* out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 8) return false;
    long v = HexField(s, 0, s.size());
    if (v < 0) return false;
    *out = v;
    return true;
}

// Words are split on any run of whitespace, so a blank line gives an empty vector and w[0] exists
// only when the line had a word.
std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// These are the request kinds Byte and Parse can produce. nak-kind accepts only these names,
// matched case-sensitively.
bool KnownKind(const std::string& k) {
    static const char* kinds[] = {"ENQ", "0",   "1",   "7",   "8",  "B",  "CODE",
                                  "E00", "E01", "E10", "E11", "E7", "E8", "BAD"};
    for (const char* x : kinds)
        if (k == x) return true;
    return false;
}
bool ParseProfile(const std::string& s, Profile* out) {
    if (s == "fx1s") {
        *out = Profile::FX1S;
    } else if (s == "fx1n") {
        *out = Profile::FX1N;
    } else if (s == "fx2n") {
        *out = Profile::FX2N;
    } else {
        return false;
    }
    return true;
}

const char* ProfileName(Profile p) {
    switch (p) {
        case Profile::FX1S:
            return "fx1s";
        case Profile::FX1N:
            return "fx1n";
        default:
            return "fx2n";
    }
}

size_t MaxProgramBytes(Profile p) {
    return Table(p).maxProgram;
}

Simulator::Simulator(const Options& o) : impl_(new Impl(o)) {}
Simulator::~Simulator() = default;

// The whole command runs under the one mutex, so it never interleaves with byte handling from a
// server thread.
std::string Simulator::Control(const std::string& line) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->Command(line);
}

std::vector<std::string> Simulator::Transcript() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<std::string> v;
    // Each line loses its timestamp and the space after it. A line without a space would come back
    // whole, since npos + 1 wraps to 0.
    for (const std::string& l : impl_->lines) v.push_back(l.substr(l.find(' ') + 1));
    return v;
}

bool Simulator::WaitForTranscript(const std::function<bool(const std::vector<std::string>&)>& until,
                                  std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    // With a predicate, wait_for checks it before the first wait and again after every wake,
    // spurious ones included. It returns the last result, so it can return true at once without
    // any new line. The snapshot is rebuilt from scratch on each check.
    return impl_->logged.wait_for(lock, limit, [&] {
        std::vector<std::string> v;
        v.reserve(impl_->lines.size());
        for (const std::string& l : impl_->lines) v.push_back(l.substr(l.find(' ') + 1));
        return until(v);
    });
}

std::vector<std::string> Simulator::TimedTranscript() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->lines;
}

std::vector<uint8_t> Simulator::Peek(uint32_t address, size_t n) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    const auto& m = impl_->mem;
    // An address past the end gives an empty vector. Otherwise n is cut to what is left, so a read
    // running off the end returns only the shorter tail.
    if (address >= m.size()) return {};
    n = std::min(n, m.size() - address);
    return std::vector<uint8_t>(m.begin() + address, m.begin() + address + n);
}

void Simulator::Poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto& m = impl_->mem;
    // Bytes that would land past the end of mem are skipped. MirrorRun then sets M8000's device
    // bit from running again, so a poke over that byte stays in step with the run state.
    for (size_t i = 0; i < bytes.size() && address + i < m.size(); ++i) m[address + i] = bytes[i];
    impl_->MirrorRun();
}

bool Simulator::IsRunning() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->running;
}

std::vector<uint16_t> Simulator::ForcedOn() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // forced is a std::set, so the addresses come back in ascending order with no duplicates.
    return std::vector<uint16_t>(impl_->forced.begin(), impl_->forced.end());
}

void Simulator::ClearTranscript() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->lines.clear();
}

Profile Simulator::GetProfile() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->opt.profile;
}

uint64_t Simulator::RequestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

std::vector<uint8_t> Simulator::ProgramArea() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto b = impl_->mem.begin() + kParamBase;
    // The window starts at kParamBase and covers the parameter block plus the profile's
    // maxProgram.
    return std::vector<uint8_t>(b, b + kParamLength + impl_->table->maxProgram);
}

std::string Simulator::Summary() const {
    // ProgramArea takes the mutex itself, so it must run before the lock below; locking a
    // std::mutex twice on one thread would deadlock.
    std::vector<uint8_t> area = ProgramArea();
    std::lock_guard<std::mutex> lock(impl_->mu);
    // 128 bytes holds the fixed text, the longest profile and state names and a 20-digit count.
    // snprintf would truncate rather than overflow.
    char buf[128];
    std::snprintf(buf, sizeof buf, "fxsim: %s %s, %llu requests, program area crc 0x%04X",
                  ProfileName(impl_->opt.profile), impl_->running ? "RUN" : "STOP",
                  static_cast<unsigned long long>(impl_->requests), Crc16Modbus(area));
    return buf;
}

bool Simulator::StreamTranscript(const std::string& path, int* err) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The new file is opened before the old stream is touched. On failure the old stream stays in
    // use, and *err gets errno when err is given.
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        if (err) *err = errno;
        return false;
    }
    // On success the old file is closed and every line so far is written out, so the file holds
    // the whole timed transcript. Log then appends each later line.
    if (impl_->stream) std::fclose(impl_->stream);
    impl_->stream = f;
    for (const std::string& l : impl_->lines) std::fprintf(f, "%s\n", l.c_str());
    std::fflush(f);
    return true;
}

std::vector<uint8_t> Simulator::Exchange(const std::vector<uint8_t>& in) {
    Receive(in.data(), in.size(), Clock::now());
    std::lock_guard<std::mutex> lock(impl_->mu);
    Impl& s = *impl_;
    // Receive may have stamped paced times, but this loop feeds every queued byte at once
    // regardless of them. Off the cable Receive queued nothing, yet replies already in out are
    // still returned.
    while (!s.inq.empty()) {
        auto [b, t] = s.inq.front();
        s.inq.pop_front();
        s.Byte(b, t);
    }
    std::vector<uint8_t> reply;
    Clock::time_point now = Clock::now();
    // Every queued reply is logged at the same now, due times ignored. Dropped and silent replies
    // get a tx line but add no bytes.
    for (Outgoing& o : s.out) {
        s.Log(now, "tx " + o.line);
        reply.insert(reply.end(), o.bytes.begin(), o.bytes.end());
    }
    s.out.clear();
    return reply;
}

void Simulator::Receive(const uint8_t* data, size_t n, Clock::time_point at) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Impl& s = *impl_;
    // Off the cable the bytes are discarded, not queued.
    if (!s.onCable) return;
    for (size_t i = 0; i < n; ++i) {
        Clock::time_point t = at;
        // Example: with at = 0 and three bytes, the bytes are stamped 1.04, 2.08 and 3.13 ms. A
        // second call at 2 ms starts from 3.13 ms, so bytes never overlap on the line. Without
        // pacing every byte gets at.
        if (s.opt.pace) {
            // The last bit of this character is on the line one character time after the
            // previous one, or after it started arriving.
            s.rxLine = std::max(at, s.rxLine) + kCharTime;
            t = s.rxLine;
        }
        s.inq.emplace_back(data[i], t);
    }
}

void Simulator::Advance(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->Advance(now);
}

bool Simulator::TakeDue(Clock::time_point now, Outgoing* out) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto& q = impl_->out;
    // Only the front is checked, because Queue keeps out sorted by due. The caller gets the reply
    // but no transcript line; NoteSent writes that.
    if (q.empty() || q.front().due > now) return false;
    *out = std::move(q.front());
    q.pop_front();
    return true;
}

Clock::time_point Simulator::NextWake() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->NextWake();
}

void Simulator::NoteSent(const Outgoing& out, Clock::time_point at) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->Log(at, "tx " + out.line);
}

bool Simulator::Paced() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->opt.pace;
}

bool Simulator::TakePull(std::chrono::milliseconds* gap) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The flag is cleared here, so later calls return false until another pull fault fires.
    if (!impl_->pullDue) return false;
    impl_->pullDue = false;
    *gap = std::chrono::milliseconds(impl_->pullGapMs);
    return true;
}

bool Simulator::OnCable() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->onCable;
}

}  // namespace fxsim
