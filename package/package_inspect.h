// A whole image in memory, looked at as the downloader looks at it: for the tools, which show
// and check a package rather than download it.
#pragma once

#include <cstdint>
#include <vector>

#include "package/package.h"
#include "profiles/profile.h"

struct PackageInfo {
    bool sealed = false;  // the trailer's stored checksum is the image checksum
    uint16_t computedCrc = 0;
    PackageTrailer trailer;     // all zero when the image is shorter than a trailer
    int sizeClass = -1;         // -1 when the body is too short to hold one
    std::vector<uint8_t> body;  // unscrambled, when it fits
};

PackageInfo InspectPackage(const std::vector<uint8_t>& image);

// Which profile a downloader was built for, from the OriginalFilename of its version block;
// null when it names none, or more than one.
const tagProfileTraits* DetectProfile(const std::vector<uint8_t>& image);
