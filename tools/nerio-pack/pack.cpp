#include "tools/nerio-pack/pack.h"

#include <algorithm>
#include <cstring>

namespace pack {

std::string CheckProgram(const std::vector<uint8_t>& program, const tagProfileTraits& profile) {
    if (program.size() < kParamLength) {
        return "shorter than the " + std::to_string(kParamLength) + "-byte parameter block";
    }
    uint32_t needed = kParamLength + ProgramLengthForSizeClass(profile, program[0]);
    if (program.size() < needed) {
        return std::to_string(program.size()) + " bytes, but size class " +
               std::to_string(program[0]) + " needs " + std::to_string(needed) + " bytes for " +
               profile.identity.deliverable;
    }
    return std::string();
}

std::vector<uint8_t> Seal(const std::vector<uint8_t>& downloader,
                          const std::vector<uint8_t>& program, const tagProfileTraits& profile,
                          const std::string& programName) {
    // The header before the PLC memory image: a magic, the format, the profile, the program's
    // size and name, for whoever looks at a package by hand; the downloader reads none of it.
    std::vector<uint8_t> body(kBodyParamOffset, 0);
    std::memcpy(body.data(), "NERIOPKG", 8);
    body[8] = kPackageFormatVersion;
    body[9] = PackageProfileByte(profile);
    uint32_t programSize = static_cast<uint32_t>(program.size());
    for (int i = 0; i < 4; ++i) body[12 + i] = static_cast<uint8_t>(programSize >> (8 * i));
    std::string name = programName.substr(0, 64);
    std::copy(name.begin(), name.end(), body.begin() + 16);
    body.insert(body.end(), program.begin(), program.end());
    Unscramble(body.data(), static_cast<uint32_t>(body.size()));

    std::vector<uint8_t> out(downloader);
    out.insert(out.end(), body.begin(), body.end());
    AppendTrailer(out, static_cast<uint32_t>(body.size()), profile);
    return out;
}

}  // namespace pack
