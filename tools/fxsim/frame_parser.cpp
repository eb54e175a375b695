// The receive side: bytes into frames, frames into requests, and the transcript of both.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fxsim/engine.h"

namespace fxsim {

std::string Simulator::Impl::Stamp(Clock::time_point t) const {
    // The stamp is seconds since the Impl was made, padded to three decimals, so 1.5 s gives
    // "0001.500". Times before start print as zero.
    double s = std::chrono::duration<double>(t - start).count();
    if (s < 0) s = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08.3f", s);
    return buf;
}

// Each line goes to lines and wakes WaitForTranscript waiters. When streaming, it is also written
// and flushed at once.
void Simulator::Impl::Log(Clock::time_point t, const std::string& text) {
    std::string line = Stamp(t) + " " + text;
    lines.push_back(line);
    logged.notify_all();
    if (stream) {
        std::fprintf(stream, "%s\n", line.c_str());
        std::fflush(stream);
    }
}

void Simulator::Impl::FlushJunk() {
    if (junk.empty()) return;
    // The junk is stamped with the time of its last byte.
    Log(junkTime, "rx JUNK " + HexBytes(junk.data(), junk.size()));
    junk.clear();
}

void Simulator::Impl::DropPartial() {
    // The partial frame is only logged, at its last byte's time. It never reaches Handle, so it is
    // not counted as a request and gets no reply.
    Log(lastByte, "rx BAD " + HexBytes(frame.data(), frame.size()) + " incomplete");
    inFrame = false;
    frame.clear();
}

void Simulator::Impl::Byte(uint8_t b, Clock::time_point t) {
    // STX or ENQ ends whatever came before: pending junk is logged first and a half-read frame is
    // dropped, so the transcript order follows arrival.
    if (b == kStx || b == kEnq) {
        FlushJunk();
        if (inFrame) DropPartial();
        // ENQ is a complete request on its own.
        if (b == kEnq) {
            Request r;
            r.kind = "ENQ";
            r.tokens = "ENQ";
            Handle(r, t);
            return;
        }
        inFrame = true;
        frame.assign(1, b);
        etxPos = 0;
        lastByte = t;
        return;
    }
    // Outside a frame, bytes collect as junk until the next STX or ENQ, or until the quiet gap
    // flushes them.
    if (!inFrame) {
        junk.push_back(b);
        junkTime = t;
        return;
    }
    frame.push_back(b);
    lastByte = t;
    // Index 0 is STX, so etxPos 0 means no ETX has arrived yet. Only the first ETX counts.
    if (etxPos == 0 && b == kEtx) etxPos = frame.size() - 1;
    // The frame ends two sum digits after ETX: with ETX at index 9, it is complete at 12 bytes.
    if (etxPos != 0 && frame.size() == etxPos + 3) {
        Request r = Parse();
        inFrame = false;
        frame.clear();
        Handle(r, t);
    } else if (frame.size() > kMaxFrame) {
        Request r;
        r.kind = "BAD";
        r.tokens = "BAD " + HexBytes(frame.data(), frame.size());
        inFrame = false;
        frame.clear();
        Handle(r, t);
    }
}

Request Simulator::Impl::Parse() const {
    Request r;
    r.kind = "BAD";
    r.tokens = "BAD " + HexBytes(frame.data(), frame.size());
    unsigned sum = 0;
    // The sum covers everything after STX through ETX and is compared mod 256 with the two digits
    // after ETX. A mismatch or a non-hex digit returns the BAD request set up above.
    for (size_t i = 1; i <= etxPos; ++i) sum += frame[i];
    long given = HexField(std::string(frame.begin() + etxPos + 1, frame.end()), 0, 2);
    if (given < 0 || static_cast<unsigned>(given) != (sum & 0xFF)) return r;
    const std::string p(frame.begin() + 1, frame.begin() + etxPos);
    const std::string ss(frame.begin() + etxPos + 1, frame.end());
    // A payload of exactly two hex digits is a CODE request.
    if (p.size() == 2 && HexField(p, 0, 2) >= 0) {
        r.kind = "CODE";
        r.code = static_cast<int>(HexField(p, 0, 2));
        r.tokens = "CODE " + p + " " + ss;
        return r;
    }
    if (p == "B") {
        r.kind = "B";
        r.tokens = "B " + ss;
        return r;
    }
    if (p.empty()) return r;
    // Read/write: command, four address digits, two count digits, data digits.
    auto readWrite = [&](const std::string& kind, size_t cmdLen, bool write) {
        // Example: the payload "10100021234" gives kind 1, address 0x0100, count 2 and data {0x12,
        // 0x34}. A read must carry no data and a write exactly two digits per counted byte. count
        // is not checked against kMaxCount here.
        if (p.size() < cmdLen + 6) return false;
        long a = HexField(p, cmdLen, 4);
        long c = HexField(p, cmdLen + 4, 2);
        if (a < 0 || c < 0) return false;
        std::string data = p.substr(cmdLen + 6);
        if (!write && !data.empty()) return false;
        if (write && data.size() != 2 * static_cast<size_t>(c)) return false;
        for (size_t i = 0; i < data.size(); i += 2) {
            long v = HexField(data, i, 2);
            if (v < 0) return false;
            r.data.push_back(static_cast<uint8_t>(v));
        }
        r.kind = kind;
        r.address = static_cast<uint32_t>(a);
        r.count = static_cast<int>(c);
        r.tokens = kind + " " + p.substr(cmdLen, 4) + " " + p.substr(cmdLen + 4, 2) + " " +
                   (write ? data + " " : std::string()) + ss;
        return true;
    };
    // Force: command, four address digits sent low byte first.
    auto force = [&](const std::string& kind, size_t cmdLen) {
        if (p.size() != cmdLen + 4) return false;
        long lo = HexField(p, cmdLen, 2);
        long hi = HexField(p, cmdLen + 2, 2);
        if (lo < 0 || hi < 0) return false;
        r.kind = kind;
        // The address digits come low byte first: "3412" gives 0x1234.
        r.forceAddress = static_cast<uint16_t>(hi << 8 | lo);
        r.tokens = kind + " " + p.substr(cmdLen, 4) + " " + ss;
        return true;
    };
    const char c0 = p[0];
    if (c0 == '0' && readWrite("0", 1, false)) return r;
    if (c0 == '1' && readWrite("1", 1, true)) return r;
    if (c0 == '7' && force("7", 1)) return r;
    if (c0 == '8' && force("8", 1)) return r;
    // A lowercase e is accepted, but the kind is stored with an uppercase E.
    if ((c0 == 'E' || c0 == 'e') && p.size() >= 2) {
        const char c1 = p[1];
        const char sel = p.size() >= 3 ? p[2] : '\0';
        // E0 and E1 take a selector digit, making a three-character command, and a second digit of
        // 1 marks a write.
        if ((c1 == '0' || c1 == '1') && (sel == '0' || sel == '1')) {
            std::string kind = std::string("E") + c1 + sel;
            if (readWrite(kind, 3, c1 == '1')) return r;
        }
        if (c1 == '7' && force("E7", 2)) return r;
        if (c1 == '8' && force("E8", 2)) return r;
    }
    // A failed readWrite may have pushed data before it met a bad digit. Clearing it here means a
    // BAD request carries no data.
    r.data.clear();
    return r;
}

void Simulator::Impl::Advance(Clock::time_point now) {
    // Only bytes whose last bit is on the line by now are fed, starting from the front.
    while (!inq.empty() && inq.front().second <= now) {
        auto [b, t] = inq.front();
        inq.pop_front();
        Byte(b, t);
    }
    // After that, a frame or junk left quiet for kQuietGap is dropped or logged.
    if (inFrame && lastByte + kQuietGap <= now) DropPartial();
    if (!junk.empty() && junkTime + kQuietGap <= now) FlushJunk();
}

Clock::time_point Simulator::Impl::NextWake() const {
    // The result is the earliest of the four deadlines, or max when none is pending.
    Clock::time_point w = Clock::time_point::max();
    if (!inq.empty()) w = std::min(w, inq.front().second);
    if (!out.empty()) w = std::min(w, out.front().due);
    if (inFrame) w = std::min(w, lastByte + kQuietGap);
    if (!junk.empty()) w = std::min(w, junkTime + kQuietGap);
    return w;
}

}  // namespace fxsim
