// The one place that knows the trailer's layout: pmwsize, the free bytes, the checksum.
#include <algorithm>
#include <iterator>

#include "package/package.h"

PackageTrailer ParseTrailer(uint32_t length, const uint8_t* trailer) {
    PackageTrailer t;
    t.pmwsize = static_cast<uint32_t>(trailer[0]) << 24 | static_cast<uint32_t>(trailer[1]) << 16 |
                static_cast<uint32_t>(trailer[2]) << 8 | trailer[3];
    t.bodyFits = t.pmwsize <= length - kTrailerLength;
    if (t.bodyFits) t.bodyOffset = length - kTrailerLength - t.pmwsize;
    const uint8_t* freeBytes = trailer + 4;  // right after pmwsize
    t.tagged = std::equal(std::begin(kTrailerTag), std::end(kTrailerTag), freeBytes);
    t.storedChecksum =
        static_cast<uint16_t>(trailer[kTrailerLength - 2] << 8 | trailer[kTrailerLength - 1]);
    return t;
}

void AppendTrailer(std::vector<uint8_t>& image, uint32_t pmwsize, const tagProfileTraits& profile) {
    for (int shift : {24, 16, 8, 0}) image.push_back(static_cast<uint8_t>(pmwsize >> shift));
    image.insert(image.end(), std::begin(kTrailerTag), std::end(kTrailerTag));
    image.push_back(kPackageFormatVersion);
    image.push_back(PackageProfileByte(profile));
    const uint16_t crc = ImageChecksum(image.size(), image.data());
    image.push_back(static_cast<uint8_t>(crc >> 8));
    image.push_back(static_cast<uint8_t>(crc));
}
