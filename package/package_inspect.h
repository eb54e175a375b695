// A whole image in memory, looked at as the downloader looks at it: for the tools, which show
// and check a package rather than download it.
#pragma once

#include <cstdint>
#include <vector>

#include "package/package.h"
#include "package/pe_image.h"
#include "profiles/profile.h"

// What a downloader's file is, before its package is looked into.
enum class DownloaderState {
    AsBuilt,  // nothing follows its executable: it never had a package packed into it
    Sealed,   // the last two bytes seal the whole file
    Damaged,  // anything else: a package that fails its checksum, or headers that do not parse
};

struct PackageInfo {
    bool sealed = false;  // the trailer's stored checksum is the image checksum
    uint16_t computedCrc = 0;
    PackageTrailer trailer;     // all zero when the image is shorter than a trailer
    int sizeClass = -1;         // -1 when the body is too short to hold one
    std::vector<uint8_t> body;  // unscrambled, when it fits
    PeLayout executable;        // where the executable's own bytes end
    DownloaderState state = DownloaderState::Damaged;
};

PackageInfo InspectPackage(const std::vector<uint8_t>& image);

// The executable's own structure decides "as built", not what a packer wrote into the
// trailer: a file that ends where its last section (or symbol or certificate table) ends
// carries no package, whatever its last bytes happen to be.
DownloaderState JudgeDownloader(const std::vector<uint8_t>& image, bool sealed);

// Which profile a downloader was built for, from the OriginalFilename of its version block;
// null when it names none, or more than one.
const tagProfileTraits* DetectProfile(const std::vector<uint8_t>& image);
