// The fault injector: what the PLC answers once a fault is set, and the faults it takes.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fxsim/engine.h"

namespace fxsim {

// upper_bound on due puts o after every entry with the same or an earlier due time. This keeps out
// sorted, and replies due together leave in the order they were queued.
void Simulator::Impl::Queue(Outgoing o) {
    auto it =
        std::upper_bound(out.begin(), out.end(), o.due,
                         [](const Clock::time_point& t, const Outgoing& x) { return t < x.due; });
    out.insert(it, std::move(o));
}

// A fault matches on kind and exact request number, and only the first match is removed. When ms
// is given, it gets that fault's delay before the fault is erased.
bool Simulator::Impl::TakeFault(FaultKind kind, uint64_t n, int* ms) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->kind == kind && it->at == n) {
            if (ms) *ms = it->ms;
            faults.erase(it);
            return true;
        }
    }
    return false;
}

void Simulator::Impl::Handle(const Request& r, Clock::time_point t) {
    // Requests are numbered from 1 by the pre-increment, and the rx line is logged before any
    // reply is decided.
    uint64_t n = ++requests;
    Log(t, "rx " + r.tokens);
    Outgoing o;
    o.due = t + std::chrono::milliseconds(opt.turnaroundMs);

    // A pull comes first: no reply is queued, and the other faults set for n stay in the list.
    if (int gapMs = 0; TakeFault(FaultKind::Pull, n, &gapMs)) {
        Log(t, "tx (pulled)");
        OffCable();
        pullDue = true;
        pullGapMs = gapMs;
        return;
    }
    // Any silent-after fault whose K has passed silences this request. The queued entry has no
    // bytes, so it still gets a tx line when taken but puts nothing on the line. One-shot faults
    // for n are not consumed.
    for (const Fault& f : faults) {
        if (f.kind == FaultKind::SilentAfter && n > f.at) {
            o.line = "(silent)";
            Queue(std::move(o));
            return;
        }
    }
    bool injected = TakeFault(FaultKind::Nak, n);
    // Every matching nak-kind fault counts down, not just the first. remaining -1 never runs out,
    // and a positive count is erased when it reaches zero.
    for (auto it = faults.begin(); it != faults.end();) {
        if (it->kind == FaultKind::NakKind && it->reqKind == r.kind && it->remaining != 0) {
            injected = true;
            if (it->remaining > 0 && --it->remaining == 0) {
                it = faults.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (injected) {
        o.bytes = {kNak};
        o.line = "NAK fault";
    } else {
        // Process runs only when no NAK was injected, so a NAKed write or force changes nothing.
        Process(r, &o.bytes, &o.line);
    }
    // Order matters for the transcript: the sum is corrupted first, then delayed, then
    // possibly swallowed.
    if (TakeFault(FaultKind::Badsum, n)) {
        // In a framed reply the last sum digit becomes '1' if it was '0', and '0' otherwise. The
        // transcript's last character is patched to match. A reply of one byte or less becomes
        // kBadAck instead.
        if (o.bytes.size() > 1) {
            o.bytes.back() = o.bytes.back() == '0' ? '1' : '0';
            o.line.back() = static_cast<char>(o.bytes.back());
        } else {
            o.bytes = {kBadAck};
        }
        o.line += " badsum";
    }
    // A digit that is no hex digit under a sum that matches: only a digit check finds it.
    if (TakeFault(FaultKind::NonHex, n) && o.bytes.size() > 4 && o.bytes[0] == kStx) {
        // This runs only for an STX reply over 4 bytes, but the fault was consumed either way,
        // because && calls TakeFault first.
        o.bytes[1] = kNonHexDigit;
        // The two sum digits follow ETX, so ETX is third from the end. The sum runs from after STX
        // through ETX, as Parse checks it, and Hex2 keeps its low byte.
        const size_t etx = o.bytes.size() - 3;
        unsigned sum = 0;
        for (size_t i = 1; i <= etx; ++i) sum += o.bytes[i];
        const std::string ss = Hex2(sum);
        o.bytes[etx + 1] = static_cast<uint8_t>(ss[0]);
        o.bytes[etx + 2] = static_cast<uint8_t>(ss[1]);
        o.line += " nonhex " + ss;
    }
    int lateMs = 0;
    if (TakeFault(FaultKind::Late, n, &lateMs)) {
        // This replaces the turnaround rather than adding to it: a turnaround of 20 ms and a late
        // of 500 give a reply due 500 ms after t.
        o.due = t + std::chrono::milliseconds(lateMs);
        o.line += " late " + std::to_string(lateMs);
    }
    if (TakeFault(FaultKind::Drop, n)) {
        // The emptied reply is still queued, so the transcript shows it dropped in its turn.
        o.bytes.clear();
        o.line = "(dropped " + o.line + ")";
    }
    Queue(std::move(o));
}

std::string Simulator::Impl::AddFault(const std::vector<std::string>& w) {
    // w[0] == "fault"
    if (w.size() < 2) return "err usage: fault KIND ARGS";
    const std::string& k = w[1];
    Fault f;
    // text is the command without the word "fault", which is what fault list prints back.
    f.text = w[1];
    for (size_t i = 2; i < w.size(); ++i) f.text += " " + w[i];
    long a = 0, b = 0;
    // clear and list take no arguments; with any, they fall through to the unknown-fault error.
    if (k == "clear" && w.size() == 2) {
        faults.clear();
        return "ok";
    }
    if (k == "list" && w.size() == 2) {
        std::string s;
        for (const Fault& x : faults) s += (s.empty() ? "" : "\n") + x.text;
        return s.empty() ? "none" : s;
    }
    if ((k == "nak" || k == "drop" || k == "badsum" || k == "nonhex") && w.size() == 3) {
        if (!ParseDec(w[2], &a) || a < 1) return "err K must be 1 or more";
        f.kind = k == "nak"      ? FaultKind::Nak
                 : k == "drop"   ? FaultKind::Drop
                 : k == "badsum" ? FaultKind::Badsum
                                 : FaultKind::NonHex;
        // K counts from now: with 10 requests handled, "nak 3" fires on request 13.
        f.at = requests + static_cast<uint64_t>(a);
    } else if (k == "late" && w.size() == 4) {
        if (!ParseDec(w[2], &a) || a < 1) return "err K must be 1 or more";
        if (!ParseDec(w[3], &b) || b < 0) return "err bad MS";
        f.kind = FaultKind::Late;
        f.at = requests + static_cast<uint64_t>(a);
        f.ms = static_cast<int>(b);
    } else if (k == "pull" && (w.size() == 3 || w.size() == 4)) {
        if (!ParseDec(w[2], &a) || a < 1) return "err K must be 1 or more";
        // MS is optional and stays 0 when left out.
        if (w.size() == 4 && (!ParseDec(w[3], &b) || b < 0)) return "err bad MS";
        f.kind = FaultKind::Pull;
        f.at = requests + static_cast<uint64_t>(a);
        f.ms = static_cast<int>(b);
    } else if (k == "badcell" && w.size() == 3) {
        if (!ParseHexNum(w[2], &a) || static_cast<size_t>(a) >= kSpace) return "err bad address";
        f.kind = FaultKind::BadCell;
        f.lo = static_cast<uint32_t>(a);
    } else if (k == "silent-after" && w.size() == 3) {
        // K may be 0 here, and "silent-after 0" silences every request that follows.
        if (!ParseDec(w[2], &a) || a < 0) return "err bad K";
        f.kind = FaultKind::SilentAfter;
        f.at = requests + static_cast<uint64_t>(a);
    } else if (k == "nak-kind" && (w.size() == 3 || w.size() == 4)) {
        if (!KnownKind(w[2])) return "err unknown kind " + w[2];
        f.kind = FaultKind::NakKind;
        f.reqKind = w[2];
        if (w.size() == 4) {
            if (!ParseDec(w[3], &a) || a < 1) return "err bad COUNT";
            f.remaining = a;
        }
    } else if (k == "protect" && w.size() == 4) {
        // Both ends are hex, and lo may equal hi.
        if (!ParseHexNum(w[2], &a) || !ParseHexNum(w[3], &b) || a > b) return "err bad range";
        f.kind = FaultKind::Protect;
        f.lo = static_cast<uint32_t>(a);
        f.hi = static_cast<uint32_t>(b);
    } else {
        return "err unknown fault: " + f.text;
    }
    faults.push_back(f);
    return "ok";
}

}  // namespace fxsim
