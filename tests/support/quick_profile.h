// A copy of a profile with short serial time-outs, for failure-path tests whose point is the
// result code and the frame sequence, not the timing: each silent or refused attempt then
// waits out a short read time-out instead of the profile's 200 or 500 ms. Safe only against
// a simulator that answers at once (not paced, in this process). An answer that comes later
// than (n + 1) x T is retried and the frame sequence changes: under ThreadSanitizer with two
// CPU hogs a one-character reply took more than 80 ms, so T keeps the margin of the fastest
// real profile and saves only on the FX1N's 500 ms.
#pragma once

#include <cstdint>

#include "profiles/profile.h"

namespace testsupport {

constexpr uint32_t kQuickTimeoutMs = 200;

inline tagProfileTraits WithPortTimeout(tagProfileTraits p, uint32_t ms) {
    p.portTimeoutMs = ms;
    return p;
}

// The copy with a port time-out of Ms lives as long as the program: a line keeps a pointer to
// its profile.
template <uint32_t Ms>
const tagProfileTraits& PortTimeout(const tagProfileTraits& p) {
    static const tagProfileTraits fx1s = WithPortTimeout(kProfileFX1S, Ms);
    static const tagProfileTraits fx1n = WithPortTimeout(kProfileFX1N, Ms);
    static const tagProfileTraits fx2n = WithPortTimeout(kProfileFX2N, Ms);
    switch (p.id) {
        case ProfileId::FX1S:
            return fx1s;
        case ProfileId::FX1N:
            return fx1n;
        default:
            return fx2n;
    }
}

inline const tagProfileTraits& QuickTimeouts(const tagProfileTraits& p) {
    return PortTimeout<kQuickTimeoutMs>(p);
}

}  // namespace testsupport
