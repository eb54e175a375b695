// The control protocol: the text commands that inspect and steer the simulator.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fxsim/engine.h"

namespace fxsim {

// One line such as "RUN requests=3 forced=<a>,<b> model=… d8003=…", with forced addresses joined
// by commas and " cable=off" only when off cable.
std::string Simulator::Impl::State() const {
    std::string s = running ? "RUN" : "STOP";
    s += " requests=" + std::to_string(requests) + " forced=";
    bool first = true;
    for (uint16_t a : forced) {
        if (!first) s += ',';
        s += Hex4(a);
        first = false;
    }
    s += " model=" + std::to_string(Word(kModelWord));
    s += " d8003=" + std::to_string(Word(kMemoryType));
    if (!onCable) s += " cable=off";
    return s;
}

// Starts from the initial options, not the current unit, so anything not named returns to its
// start value; every word is checked before FreshUnit, so an error leaves the unit as it was.
std::string Simulator::Impl::Unit(const std::vector<std::string>& w) {
    // w[0] == "unit"
    Options o = initial;
    long v = 0;
    for (size_t i = 1; i < w.size(); ++i) {
        const std::string& k = w[i];
        const bool valued = k == "model" || k == "d8003" || k == "load";
        // Checked before w[++i] reads the value, so a trailing valued key never reads past the
        // end.
        if (valued && i + 1 == w.size()) return "err " + k + " needs a value";
        if (k == "running" || k == "stopped") {
            o.running = k == "running";
        } else if (k == "empty") {
            o.load.clear();
        } else if (k == "load") {
            // A plain file of memory only: a device or a pipe could hold the simulator for ever.
            struct stat st {};
            const std::string& path = w[++i];
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return "err cannot read " + path;
            // The file must fit in the memory from kParamBase to the end of the space.
            if (static_cast<size_t>(st.st_size) > kSpace - kParamBase)
                return "err " + path + " is larger than the memory from 8000";
            std::ifstream in(path, std::ios::binary);
            if (!in) return "err cannot read " + path;
            o.load.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (valued) {
            // model and d8003 take a decimal 0 to 65535.
            if (!ParseDec(w[++i], &v) || v < 0 || v > 0xFFFF) return "err bad " + k;
            (k == "model" ? o.model : o.d8003) = static_cast<int>(v);
        } else {
            return "err unknown unit setting " + k;
        }
    }
    FreshUnit(o);
    return "ok";
}

// Each stored line starts with a timestamp word; the plain form cuts through the first space, and
// a line with none comes back whole because npos + 1 is 0.
std::string Simulator::Impl::Transcript(const std::vector<std::string>& w) {
    if (w.size() == 2 && w[1] == "clear") {
        lines.clear();
        return "ok";
    }
    bool timed = w.size() == 2 && w[1] == "timed";
    if (w.size() != 1 && !timed) return "err usage: transcript [timed|clear]";
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines are joined with '\n', with none after the last.
        if (i) s += "\n";
        s += timed ? lines[i] : lines[i].substr(lines[i].find(' ') + 1);
    }
    return s;
}

// The hex may be spread over several words: "poke 100 0A 0B0C" writes 0A 0B 0C from address 100
// hex.
std::string Simulator::Impl::Poke(const std::vector<std::string>& w) {
    long a = 0;
    std::string hex;
    for (size_t i = 2; i < w.size(); ++i) hex += w[i];
    if (!ParseHexNum(w[1], &a) || hex.size() % 2 != 0) return "err usage: poke ADDR HEX";
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        long v = HexField(hex, i, 2);
        if (v < 0) return "err bad hex bytes";
        bytes.push_back(static_cast<uint8_t>(v));
    }
    // Refuses a write running past memory: a at the last byte with two bytes fails.
    if (static_cast<size_t>(a) + bytes.size() > mem.size()) return "err out of range";
    std::copy(bytes.begin(), bytes.end(), mem.begin() + a);
    // Called after the bytes are written, so the run state derived from memory follows them.
    MirrorRun();
    return "ok";
}

// A known name with a value it refuses, such as "set running 2", gets the same unknown-setting
// error.
std::string Simulator::Impl::Set(const std::vector<std::string>& w) {
    long a = 0;
    if (!ParseDec(w[2], &a)) return "err bad number";
    if (w[1] == "model") {
        PutWord(kModelWord, static_cast<int>(a));
    } else if (w[1] == "d8003") {
        PutWord(kMemoryType, static_cast<int>(a));
    } else if (w[1] == "running" && (a == 0 || a == 1)) {
        SetRunning(a == 1);
    } else if (w[1] == "turnaround" && a >= 0) {
        opt.turnaroundMs = static_cast<int>(a);
    } else {
        return "err unknown setting " + w[1];
    }
    return "ok";
}

// Each command checks its own word count, so a known word with the wrong count, such as "reset
// now", falls through to the unknown-command error with the whole line.
std::string Simulator::Impl::Command(const std::string& line) {
    std::vector<std::string> w = Split(line);
    if (w.empty()) return "err empty command";
    const std::string& c = w[0];
    long a = 0, b = 0;
    if (c == "fault") return AddFault(w);
    if (c == "reset" && w.size() == 1) {
        ResetState();
        return "ok";
    }
    if (c == "state" && w.size() == 1) return State();
    if (c == "unit") return Unit(w);
    if (c == "cable" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        if (w[1] == "off") {
            OffCable();
        } else {
            onCable = true;
        }
        return "ok";
    }
    if (c == "transcript") return Transcript(w);
    if (c == "peek" && w.size() == 3) {
        // The address is hex and the length decimal and at least 1, so "peek 0E02 2" reads two
        // bytes from 0E02.
        if (!ParseHexNum(w[1], &a) || !ParseDec(w[2], &b) || b < 1 ||
            static_cast<size_t>(a + b) > mem.size())
            return "err bad address or length";
        return HexBytes(&mem[a], static_cast<size_t>(b));
    }
    if (c == "poke" && w.size() >= 3) return Poke(w);
    if (c == "set" && w.size() == 3) return Set(w);
    if (c == "help") {
        return "fault nak K | fault nak-kind KIND [COUNT] | fault drop K | fault badsum K | "
               "fault nonhex K | "
               "fault late K MS | fault silent-after K | fault protect LO HI | "
               "fault badcell ADDR | fault pull K [MS] | "
               "fault list | fault clear | reset | cable on|off | "
               "unit [running|stopped] [model N] [d8003 N] [empty|load FILE] | "
               "set model N | set d8003 N | "
               "set running 0|1 | set turnaround MS | peek ADDR LEN | poke ADDR HEX | "
               "state | transcript [timed|clear] | help";
    }
    return "err unknown command: " + line;
}

}  // namespace fxsim
