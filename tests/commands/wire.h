// What the PLC receives during the commands, per profile, as the simulator's transcript
// shows it: each request reduced to its kind, address and count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/messages.h"
#include "profiles/profile.h"

namespace cmdtest {

// One recorded window message as the tests compare it; operator== checks all three fields, so a
// progress message with the right code but a wrong count or total does not match.
struct Message {
    uint32_t msg;
    uintptr_t w;
    intptr_t l;
    bool operator==(const Message& o) const { return msg == o.msg && w == o.w && l == o.l; }
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) {
    // Prints the message code in hex and the two arguments in decimal, leaving the stream in
    // decimal afterwards.
    return os << std::hex << "{0x" << m.msg << ", " << std::dec << m.w << ", " << m.l << "}";
}

// "rx E11 805C 40 <data> 3A" -> "E11 805C 40": kind, address and count, no data, no sum.
inline std::string Reduce(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    // Anything that is not a received request, or has no kind after "rx", reduces to an empty
    // string.
    if (t.size() < 2 || t[0] != "rx") return "";
    const std::string& k = t[1];
    size_t keep = 1;
    // Kinds in this list keep three tokens, those in the next list keep two, and any other kind
    // keeps only itself; a line with fewer tokens keeps what it has.
    if (k == "0" || k == "1" || k == "E00" || k == "E01" || k == "E10" || k == "E11") keep = 3;
    if (k == "7" || k == "8" || k == "E7" || k == "E8" || k == "CODE") keep = 2;
    std::string out;
    for (size_t i = 1; i <= keep && i < t.size(); ++i) out += (i > 1 ? " " : "") + t[i];
    return out;
}

using Strings = std::vector<std::string>;

// What each profile sends for the steps of a download.
struct Wire {
    const tagProfileTraits* profile;
    std::string runRead;
    // Used only when the PLC is found running: the stop requests go before the writes, and the run
    // requests go after everything else.
    Strings stop, run;
    Strings paramWrite;
    std::string programWrite, programRead;
    Strings paramRead;
    std::string d8003Read;
    // When true, ExpectedDownload brackets the program frames with "E7 760E" before them and "E8
    // 760E" after them.
    bool programBit;
};

inline const Wire kWires[] = {
    {&kProfileFX1S,
     "0 01E0 01",
     {"7 250F"},
     {"8 250F"},
     {"1 8000 40", "1 8040 1C"},
     "1",
     "0",
     {"0 8000 40", "0 8040 1C"},
     "0 0E06 02",
     false},
    {&kProfileFX1N,
     "E00 01C0 04",
     {"E8 E301", "E8 E401", "E7 E501"},
     {"E7 E301", "E7 E401", "E8 E501"},
     {"E10 8000 40", "E10 8040 1C"},
     "E11",
     "E01",
     {"E00 8000 40", "E00 8040 1C"},
     "E00 0E06 02",
     false},
    {&kProfileFX2N,
     "E00 01C0 04",
     {"E8 E301", "E8 E401", "E7 E501"},
     {"E7 E301", "E7 E401", "E8 E501"},
     {"E11 8000 40", "E11 8040 1C"},
     "E11",
     "E01",
     {"E01 8000 40", "E01 8040 1C"},
     "E00 0E06 02",
     true},
};

inline const std::string kModelRead = "0 0E02 02";

inline std::string Hex(unsigned v, int digits) {
    char buf[8];
    // Zero-padded uppercase hex of the given width, e.g. Hex(0x2C, 2) is "2C".
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

inline Strings Frames(const std::string& command, uint32_t n) {
    Strings out;
    // One request per 64 bytes from 0x805C: n = 100 gives "805C 40" and then "809C 24", the last
    // one carrying the 36-byte remainder; n = 0 gives none.
    for (uint32_t done = 0; done < n; done += 64) {
        out.push_back(command + " " + Hex(0x805C + done, 4) + " " +
                      Hex(std::min(64u, n - done), 2));
    }
    return out;
}

inline Strings operator+(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Strings ExpectedDownload(const Wire& w, bool running, bool verify, uint32_t n) {
    // Order: runRead, ENQ, runRead, an optional stop followed by another runRead, the model read,
    // the parameter writes, the program frames, "B", an optional verify pass that reads everything
    // back, and finally run if a stop was sent.
    Strings s = {w.runRead, "ENQ", w.runRead};
    if (running) s = s + w.stop + Strings{w.runRead};
    s = s + Strings{kModelRead} + w.paramWrite;
    if (w.programBit) s.push_back("E7 760E");
    s = s + Frames(w.programWrite, n);
    if (w.programBit) s.push_back("E8 760E");
    s.push_back("B");
    if (verify) s = s + Strings{"ENQ", kModelRead} + w.paramRead + Frames(w.programRead, n);
    if (running) s = s + w.run;
    return s;
}

inline std::vector<Message> operator+(std::vector<Message> a, const std::vector<Message>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<Message> ExpectedProgress(uint32_t message, uint32_t n) {
    std::vector<Message> out = {{WM_PROGRESS_RANGE, 0, static_cast<intptr_t>(n)}};
    for (uint32_t done = 0; done < n;) {
        // n = 100 gives the range message, then {message, 64, 100} and {message, 100, 100}; n = 0
        // gives the range message alone.
        done = std::min(done + 64, n);
        out.push_back({message, done, static_cast<intptr_t>(n)});
    }
    return out;
}

}  // namespace cmdtest
