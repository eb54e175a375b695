// The PLC model: memory, forces, run state, and its own answer to each request.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fxsim/engine.h"

namespace fxsim {

// Rebuilds the unit from its starting options and clears the request count and line history. The
// unit is back on the cable with no pull due.
void Simulator::Impl::ResetState() {
    FreshUnit(initial);
    requests = 0;
    lines.clear();
    onCable = true;
    pullDue = false;
}

void Simulator::Impl::FreshUnit(const Options& o) {
    opt = o;
    table = &Table(opt.profile);
    // A negative model means none was given, so the profile's default is used.
    if (opt.model < 0) opt.model = table->defaultModel;
    // The whole space and its guard start at zero. The span from kParamBase to kSpace is then set
    // to 0xFF, so memory the load does not reach reads as erased.
    mem.assign(kSpace + kGuard, 0x00);
    std::fill(mem.begin() + kParamBase, mem.begin() + kSpace, 0xFF);
    // The load is cut at kSpace. Bytes beyond kSpace - kParamBase are dropped and never reach the
    // guard.
    size_t n = std::min(opt.load.size(), kSpace - kParamBase);
    std::copy(opt.load.begin(), opt.load.begin() + n, mem.begin() + kParamBase);
    // These words are written after the load, so they hold the option values even where a load
    // covers them.
    PutWord(kModelWord, opt.model);
    PutWord(kMemoryType, opt.d8003);
    forced.clear();
    // forced was cleared just before, and SetRunning forces the run relays again. In the other
    // order, the clear would wipe those forces.
    SetRunning(opt.running);
    faults.clear();
    inq.clear();
    inFrame = false;
    frame.clear();
    junk.clear();
    out.clear();
}

void Simulator::Impl::OffCable() {
    // What was on its way either way is lost with the cable.
    onCable = false;
    inq.clear();
    inFrame = false;
    frame.clear();
    junk.clear();
    out.clear();
}

void Simulator::Impl::PutWord(uint32_t a, int v) {
    // Low byte first: a value of 0x1234 stores 0x34 at a and 0x12 at a + 1.
    mem[a] = static_cast<uint8_t>(v);
    mem[a + 1] = static_cast<uint8_t>(v >> 8);
}

void Simulator::Impl::SetDeviceBit(int k, bool on) {
    // Bit k counts from runByte. For k = 37, this sets or clears bit 5 of byte runByte + 4.
    uint8_t& b = mem[table->runByte + k / 8];
    uint8_t mask = static_cast<uint8_t>(1u << (k % 8));
    b = on ? (b | mask) : (b & ~mask);
}

void Simulator::Impl::SetForce(uint16_t address, bool on) {
    if (on) {
        forced.insert(address);
    } else {
        forced.erase(address);
    }
    int k = address - table->specialBase;
    // Only offsets 1 to 255 above specialBase are mirrored into memory. Any other address changes
    // only the forced set.
    if (k > 0 && k < 256) SetDeviceBit(k, on);
}

void Simulator::Impl::SetRunning(bool run) {
    SetForce(Special(kM8037), false);
    if (table->extended) {
        SetForce(Special(kM8035), run);
        SetForce(Special(kM8036), run);
    }
    running = run;
    MirrorRun();
}

void Simulator::Impl::AfterForce(uint16_t address, bool on) {
    // On extended tables, only the three run relays count. A forced M8037 stops the unit, M8035
    // and M8036 forced together start it, and otherwise running keeps its value. On other tables,
    // M8037 alone decides, and running is the opposite of its force.
    if (table->extended) {
        if (address != Special(kM8035) && address != Special(kM8036) && address != Special(kM8037))
            return;
        if (IsForced(kM8037)) {
            running = false;
        } else if (IsForced(kM8035) && IsForced(kM8036)) {
            running = true;
        }
    } else if (address == Special(kM8037)) {
        running = !on;
    }
    MirrorRun();
}

bool Simulator::Impl::Supported(const std::string& kind) const {
    // ENQ, 0, B and CODE hold on every table. 1, 7 and 8 hold only on tables that are not
    // extended, and every other kind only on extended ones.
    if (kind == "ENQ" || kind == "0" || kind == "B" || kind == "CODE") return true;
    bool classic = kind == "1" || kind == "7" || kind == "8";
    return table->extended ? !classic : classic;
}

bool Simulator::Impl::Touches(const Request& r, uint32_t lo, uint32_t hi) const {
    // Both ends are inclusive. Address 10 with count 4 covers 10 to 13, so it touches [13, 20] but
    // not [14, 20]. The caller has already checked that count is at least 1.
    uint32_t last = r.address + static_cast<uint32_t>(r.count) - 1;
    return r.address <= hi && last >= lo;
}

void Simulator::Impl::Process(const Request& r, std::vector<uint8_t>* bytes, std::string* line) {
    auto ack = [&] {
        *bytes = {kAck};
        *line = "ACK";
    };
    auto nak = [&](const char* why) {
        *bytes = {kNak};
        *line = std::string("NAK") + (why[0] ? " " : "") + why;
    };
    const std::string& k = r.kind;
    if (k == "BAD") return nak("");
    if (!Supported(k)) return nak("unsupported");
    if (k == "ENQ" || k == "B") return ack();
    if (k == "CODE") {
        if (r.code < 0x60 || r.code > 0x64) return nak("unsupported");
        if (WriteProtected()) return nak("readonly");
        Clear(r.code);
        return ack();
    }
    if (k == "7" || k == "8" || k == "E7" || k == "E8") {
        bool on = k == "7" || k == "E7";
        SetForce(r.forceAddress, on);
        AfterForce(r.forceAddress, on);
        return ack();
    }
    // The count is checked only here, after the kinds that carry no length.
    if (r.count < 1 || r.count > kMaxCount) return nak("");
    if (k == "0" || k == "E00" || k == "E01") {
        std::string digits = HexBytes(&mem[r.address], static_cast<size_t>(r.count));
        // The sum starts at ETX and adds each ASCII hex digit of the data. The reply is STX, the
        // digits, ETX, then Hex2 of the sum.
        unsigned sum = kEtx;
        for (char c : digits) sum += static_cast<uint8_t>(c);
        std::string ss = Hex2(sum);
        bytes->assign(1, kStx);
        bytes->insert(bytes->end(), digits.begin(), digits.end());
        bytes->push_back(kEtx);
        bytes->insert(bytes->end(), ss.begin(), ss.end());
        *line = "DATA " + digits + " " + ss;
        return;
    }
    // Writes: 1, E10, E11.
    for (const Fault& f : faults)
        if (f.kind == FaultKind::Protect && Touches(r, f.lo, f.hi)) return nak("protect");
    // Write protection refuses any write that touches anything from kParamBase to the end of the
    // guard. Protect faults are checked first, so their "protect" reason wins.
    if (WriteProtected() && Touches(r, kParamBase, kSpace + kGuard)) return nak("readonly");
    std::copy(r.data.begin(), r.data.end(), mem.begin() + r.address);
    // After the data lands, each BadCell fault whose address the write covers stores the inverse
    // of the byte written there. Writing 0x5A to it leaves 0xA5.
    for (const Fault& f : faults)
        if (f.kind == FaultKind::BadCell && Touches(r, f.lo, f.lo))
            mem[f.lo] = ~r.data[f.lo - r.address] & 0xFF;
    MirrorRun();
    ack();
}

void Simulator::Impl::Clear(int code) {
    switch (code) {
        case 0x60: {  // parameter block back to its default: size class, then zeros
            std::fill(mem.begin() + kParamBase, mem.begin() + kCodeBase, 0x00);
            mem[kParamBase] = static_cast<uint8_t>(table->maxProgram / 2000);
            break;
        }
        case 0x61:  // program area erased
            std::fill(mem.begin() + kCodeBase, mem.begin() + kCodeBase + table->maxProgram, 0xFF);
            break;
        case 0x62:  // bit devices below the special relays
            std::fill(mem.begin(), mem.begin() + table->runByte, 0x00);
            break;
        // Process admits only codes 0x60 to 0x64, so only 0x63 and 0x64 reach this case.
        default:  // 0x63, 0x64: data registers D0..D7999
            std::fill(mem.begin() + kDataRegs, mem.begin() + kDataRegs + kDataRegsLength, 0x00);
            break;
    }
}

}  // namespace fxsim
