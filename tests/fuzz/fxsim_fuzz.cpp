// Fuzz harness: fxsim's request engine. Input: one byte of options (bits 0-1 the profile, bit 2
// RUN, bit 3 write-protected), then chunks: a tag byte, and for an even tag that many line bytes
// (length in the next byte) handed to Exchange, for an odd tag a control line up to '\n'. The
// simulator's answers are checked for memory safety and its own consistency only.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fxsim/fxsim.h"

namespace {

// Bounds one input's work, so that a run never times out on a long one.
constexpr int kMaxChunks = 64;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fxsim_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const fxsim::Profile kProfiles[] = {fxsim::Profile::FX1S, fxsim::Profile::FX1N,
                                               fxsim::Profile::FX2N, fxsim::Profile::FX2N};
    fxsim::Options o;
    o.profile = kProfiles[data[0] & 3];
    o.running = (data[0] & 4) != 0;
    o.d8003 = (data[0] & 8) != 0 ? 10 : 0;
    fxsim::Simulator sim(o);

    size_t pos = 1;
    for (int chunk = 0; chunk < kMaxChunks && pos < size; ++chunk) {
        const uint8_t tag = data[pos++];
        if (tag % 2 == 0) {
            size_t n = 0;
            if (pos < size) {
                n = data[pos];
                ++pos;
                n = std::min(n, size - pos);
            }
            const std::vector<uint8_t> in(data + pos, data + pos + n);
            pos += n;
            sim.Exchange(in);
        } else {
            size_t end = pos;
            while (end < size && data[end] != '\n') ++end;
            const std::string line(reinterpret_cast<const char*>(data + pos), end - pos);
            pos = end + 1;
            sim.Control(line);
        }
    }
    Check(sim.Transcript().size() == sim.TimedTranscript().size(), "transcripts differ");
    return 0;
}
