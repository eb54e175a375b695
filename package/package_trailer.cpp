// The one place that knows the trailer's layout: pmwsize, the free bytes, the checksum.
#include <algorithm>
#include <iterator>

#include "package/package.h"

static_assert(std::size(kTrailerTag) + 2 == kTrailerFreeLength,
              "the tag, the format version and the profile byte fill the free bytes");

PackageTrailer ParseTrailer(uint32_t length, const uint8_t* trailer) {
    // Inside the 11 bytes, pmwsize is at 0 to 3, big-endian, the free bytes at 4 to 8 and the
    // checksum at 9 and 10: L - 11, L - 7 and L - 2 in the file.
    const uint8_t* size = trailer + kTrailerLength - kTrailerSizeOffset;
    const uint8_t* freeBytes = size + 4;
    const uint8_t* checksum = freeBytes + kTrailerFreeLength;
    PackageTrailer t;
    t.pmwsize = static_cast<uint32_t>(size[0]) << 24 | static_cast<uint32_t>(size[1]) << 16 |
                static_cast<uint32_t>(size[2]) << 8 | size[3];
    // With L = 1000 and pmwsize = 500, the body starts at 489 and ends where the trailer begins.
    t.bodyFits = t.pmwsize <= length - kTrailerLength;
    if (t.bodyFits) t.bodyOffset = length - kTrailerLength - t.pmwsize;
    t.tagged = std::equal(std::begin(kTrailerTag), std::end(kTrailerTag), freeBytes);
    t.storedChecksum = static_cast<uint16_t>(checksum[0] << 8 | checksum[1]);
    return t;
}

void AppendTrailer(std::vector<uint8_t>& image, uint32_t pmwsize, const tagProfileTraits& profile) {
    for (int shift : {24, 16, 8, 0}) image.push_back(static_cast<uint8_t>(pmwsize >> shift));
    image.insert(image.end(), std::begin(kTrailerTag), std::end(kTrailerTag));
    image.push_back(kPackageFormatVersion);
    image.push_back(PackageProfileByte(profile));
    // Covers pmwsize and the free bytes too: exactly what lies before the last two bytes once they
    // are pushed.
    const uint16_t crc = ImageChecksum(image.size(), image.data());
    image.push_back(static_cast<uint8_t>(crc >> 8));
    image.push_back(static_cast<uint8_t>(crc));
}
