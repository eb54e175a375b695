// Making a downloader: the downloader image, then the scrambled body, then the sealed trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package.h"
#include "profiles/profile.h"

namespace pack {

constexpr uint32_t kParamLength = kBodyProgramOffset - kBodyParamOffset;

// Body (header + program image) scrambled, then pmwsize, the free bytes and the checksum.
std::vector<uint8_t> Seal(const std::vector<uint8_t>& downloader,
                          const std::vector<uint8_t>& program, const tagProfileTraits& profile,
                          const std::string& programName);

// Empty when the program image suits the profile, else the reason to refuse it.
std::string CheckProgram(const std::vector<uint8_t>& program, const tagProfileTraits& profile);

}  // namespace pack
