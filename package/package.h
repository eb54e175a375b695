// The program package appended to the downloader's own image: a scrambled body, the body size
// and a CRC-16 over the whole file in an 11-byte trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "profiles/profile.h"

constexpr uint32_t kTrailerLength = 11;
constexpr uint32_t kTrailerSizeOffset = 11;   // pmwsize lies at L - 11, big-endian
constexpr uint32_t kTrailerFreeLength = 5;    // L - 7 .. L - 3, not read by the downloader
constexpr uint32_t kBodyParamOffset = 256;    // size class and parameter block
constexpr uint32_t kBodyProgramOffset = 348;  // program code, right after the 92-byte block
constexpr uint8_t kPackageKey = 0xA7;
// What nerio-pack writes into the five free bytes: a tag, the format version, the profile byte.
constexpr uint8_t kTrailerTag[3] = {'N', 'R', 'P'};
constexpr uint8_t kPackageFormatVersion = 1;
// The profile byte, in the trailer and in the body's header: 1 FX1S, 2 FX1N, 3 FX2N.
constexpr uint8_t PackageProfileByte(const tagProfileTraits& profile) {
    return static_cast<uint8_t>(static_cast<int>(profile.id) + 1);
}

// The trailer of a file of at least kTrailerLength bytes, read the way the downloader reads it.
struct PackageTrailer {
    uint32_t pmwsize = 0;
    bool bodyFits = false;    // pmwsize <= L - 11: the body lies inside the file
    uint32_t bodyOffset = 0;  // L - 11 - pmwsize, where the body starts, when it fits
    bool tagged = false;      // the free bytes begin with kTrailerTag
    uint16_t storedChecksum = 0;
};

// `trailer` holds the last kTrailerLength bytes of a file of `length` bytes.
PackageTrailer ParseTrailer(uint32_t length, const uint8_t* trailer);

// Appends pmwsize, the tagged free bytes and the checksum of all that comes before it.
void AppendTrailer(std::vector<uint8_t>& image, uint32_t pmwsize, const tagProfileTraits& profile);

// CRC-16/MODBUS, bit by bit: "123456789" gives 0x4B37, no bytes give 0xFFFF.
uint16_t ImageChecksum(size_t length, const uint8_t* bytes);

// 1 when the file's last two bytes hold, big-endian, the checksum of everything before them.
int CheckImageFileIntegrity(const std::wstring& path);
// The same for the running executable.
int CheckImageIntegrity();

// XOR with the package key, in place; scrambling and unscrambling are the same operation.
void Unscramble(uint8_t* buffer, uint32_t length);

// Program length of an unscrambled body, from its size class at offset 256.
uint32_t PackageProgramLength(const tagProfileTraits& profile, const uint8_t* body);

// A body of `length` bytes with this size class holds the parameter block and the whole program:
// the download copies them from fixed offsets, so a shorter body would be overrun.
bool BodyHoldsProgram(const tagProfileTraits& profile, uint32_t length, uint8_t sizeClass);

// The program bytes a download sends, inside an unscrambled body of bodyLength bytes: false when
// the body is too short for its size class (or for one).
bool BodyProgram(const tagProfileTraits& profile, const uint8_t* body, uint32_t bodyLength,
                 const uint8_t*& program, uint32_t& length);

enum class PackageStatus {
    Ok,         // the buffer holds pmwsize scrambled body bytes
    NoPackage,  // the image could not be read, or pmwsize is 0: nothing to download, nothing to say
    Damaged,    // the trailer or the body does not fit: refused before anything reaches a PLC
};

class CPackageReader {
  public:
    uint32_t pmwsize = 0;
    PackageStatus status = PackageStatus::NoPackage;

    // Reads the pmwsize body bytes, still scrambled, from the running executable.
    // Returns null unless status is Ok.
    std::unique_ptr<uint8_t[]> read(const tagProfileTraits& profile);
    std::unique_ptr<uint8_t[]> ReadFile(const std::wstring& path, const tagProfileTraits& profile);
};
