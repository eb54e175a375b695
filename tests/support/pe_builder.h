// Small Windows executables built in memory, laid out as a linker lays them out: a DOS header,
// the PE headers, sections at the file alignment, then an unstripped build's symbols and a
// signed one's certificate table. Nothing in them runs; the tests look at where they end.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

namespace testsupport {

struct PeShape {
    bool pe32plus = false;
    std::vector<std::vector<uint8_t>> sections = {std::vector<uint8_t>(700, 0x90)};
    uint32_t symbols = 0;           // COFF symbols, followed by a string table
    uint32_t certificateBytes = 0;  // a certificate table at the end, when not 0
};

inline std::vector<uint8_t> BuildPe(const PeShape& shape) {
    constexpr uint32_t kFileAlignment = 0x200;
    constexpr uint32_t kPeOffset = 0x80;
    const uint32_t optionalLength = shape.pe32plus ? 240 : 224;
    const auto count = static_cast<uint32_t>(shape.sections.size());
    const uint32_t tableEnd = kPeOffset + 4 + 20 + optionalLength + count * 40;
    const auto align = [](uint32_t n) {
        return (n + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    };

    std::vector<uint8_t> pe(align(tableEnd), 0);
    const auto put16 = [&](uint32_t at, uint32_t v) {
        pe[at] = static_cast<uint8_t>(v);
        pe[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const auto put32 = [&](uint32_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    pe[0] = 'M';
    pe[1] = 'Z';
    put32(0x3C, kPeOffset);
    pe[kPeOffset] = 'P';
    pe[kPeOffset + 1] = 'E';
    const uint32_t coff = kPeOffset + 4;
    put16(coff, shape.pe32plus ? 0x8664 : 0x14C);
    put16(coff + 2, count);
    put16(coff + 16, optionalLength);
    put16(coff + 18, 0x0102);  // executable image, 32-bit machine
    const uint32_t optional = coff + 20;
    put16(optional, shape.pe32plus ? 0x20B : 0x10B);
    put32(optional + 36, kFileAlignment);
    put32(optional + 60, static_cast<uint32_t>(pe.size()));  // SizeOfHeaders
    const uint32_t directoryCount = optional + (shape.pe32plus ? 108 : 92);
    put32(directoryCount, 16);

    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t>& data = shape.sections[i];
        const uint32_t header = optional + optionalLength + i * 40;
        const char name[] = {'.', 's', static_cast<char>('0' + i)};
        for (uint32_t k = 0; k < sizeof name; ++k) pe[header + k] = static_cast<uint8_t>(name[k]);
        const auto rawSize = align(static_cast<uint32_t>(data.size()));
        put32(header + 8, static_cast<uint32_t>(data.size()));  // VirtualSize
        put32(header + 12, 0x1000 * (i + 1));                   // VirtualAddress
        put32(header + 16, rawSize);                            // SizeOfRawData
        put32(header + 20, static_cast<uint32_t>(pe.size()));   // PointerToRawData
        pe.insert(pe.end(), data.begin(), data.end());
        pe.resize(pe.size() + rawSize - data.size(), 0);
    }
    if (shape.symbols != 0) {
        put32(coff + 8, static_cast<uint32_t>(pe.size()));
        put32(coff + 12, shape.symbols);
        pe.resize(pe.size() + shape.symbols * 18, 0x5F);
        const uint8_t strings[] = {12, 0, 0, 0, '_', 'm', 'a', 'i', 'n', 0, 'x', 0};
        pe.insert(pe.end(), std::begin(strings), std::end(strings));
    }
    if (shape.certificateBytes != 0) {
        pe.resize((pe.size() + 7) / 8 * 8, 0);
        const uint32_t entry = directoryCount + 4 + 4 * 8;
        put32(entry, static_cast<uint32_t>(pe.size()));
        put32(entry + 4, shape.certificateBytes);
        pe.resize(pe.size() + shape.certificateBytes, 0x30);
    }
    return pe;
}

}  // namespace testsupport
