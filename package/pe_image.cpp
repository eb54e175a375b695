/*
 * Finds where a PE executable's bytes end by walking its headers. The MZ header points to the PE
 * signature and COFF header, which size the optional header and section table. The end is the
 * largest of the headers, the section table, each section's raw data, the COFF symbol and string
 * tables, and the certificate table. Each field is read through Reader after a Has check, and any
 * piece that lies outside the buffer makes the result invalid with a problem text.
 */
#include "package/pe_image.h"

#include <algorithm>

namespace {

constexpr uint64_t kLfanewOffset = 0x3C;
constexpr uint64_t kSignatureLength = 4;  // "PE\0\0"
constexpr uint64_t kCoffHeaderLength = 20;
constexpr uint64_t kSectionHeaderLength = 40;
constexpr uint64_t kSymbolLength = 18;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint64_t kSizeOfHeadersOffset = 60;  // in the optional header, both formats
// NumberOfRvaAndSizes, followed by the data directories, 8 bytes each.
constexpr uint64_t kDirectoryCountOffsetPe32 = 92;
constexpr uint64_t kDirectoryCountOffsetPe32Plus = 108;
constexpr uint32_t kCertificateDirectory = 4;  // its address is a file offset, not an RVA

// Little-endian fields, bounds already checked by the caller through Has().
class Reader {
  public:
    Reader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}
    bool Has(uint64_t offset, uint64_t count) const {
        // Tests the offset first so that m_length - offset cannot wrap; count must then fit in
        // what is left.
        return offset <= m_length && count <= m_length - offset;
    }
    uint16_t U16(uint64_t at) const {
        return static_cast<uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8);
    }
    uint32_t U32(uint64_t at) const {
        // Two little-endian halves: bytes 01 02 03 04 give 0x04030201.
        return static_cast<uint32_t>(U16(at)) | static_cast<uint32_t>(U16(at + 2)) << 16;
    }
    uint64_t Length() const { return m_length; }

  private:
    const uint8_t* m_bytes;
    size_t m_length;
};

PeLayout Invalid(PeLayout layout, const char* problem) {
    layout.valid = false;
    layout.problem = problem;
    return layout;
}

}  // namespace

PeLayout ParsePeLayout(const uint8_t* bytes, size_t length) {
    PeLayout layout;
    const Reader r(bytes, length);
    if (!r.Has(0, kLfanewOffset + 4) || bytes[0] != 'M' || bytes[1] != 'Z')
        return Invalid(layout, "no MZ header");
    // e_lfanew, the PE header's file offset, already checked to lie inside by the first Has.
    const uint64_t pe = r.U32(kLfanewOffset);
    if (!r.Has(pe, kSignatureLength + kCoffHeaderLength) || bytes[pe] != 'P' ||
        bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 || bytes[pe + 3] != 0)
        return Invalid(layout, "no PE header");
    const uint64_t coff = pe + kSignatureLength;
    // COFF fields: section count at +2, symbol table pointer at +8, symbol count at +12, optional
    // header size at +16.
    layout.sections = r.U16(coff + 2);
    const uint64_t symbols = r.U32(coff + 8);
    const uint64_t symbolCount = r.U32(coff + 12);
    const uint64_t optionalLength = r.U16(coff + 16);
    const uint64_t optional = coff + kCoffHeaderLength;
    if (optionalLength < 2 || !r.Has(optional, optionalLength))
        return Invalid(layout, "optional header cut short");
    const uint16_t magic = r.U16(optional);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        return Invalid(layout, "unknown optional header");
    layout.pe32plus = magic == kMagicPe32Plus;
    const uint64_t countAt =
        layout.pe32plus ? kDirectoryCountOffsetPe32Plus : kDirectoryCountOffsetPe32;
    // The data-directory count must lie inside the optional header: PE32 needs at least 96 bytes,
    // PE32+ 112.
    if (optionalLength < countAt + 4) return Invalid(layout, "optional header cut short");
    const uint64_t headers = r.U32(optional + kSizeOfHeadersOffset);

    const uint64_t table = optional + optionalLength;
    if (layout.sections == 0) return Invalid(layout, "no sections");
    if (!r.Has(table, layout.sections * kSectionHeaderLength))
        return Invalid(layout, "section table cut short");
    // Offsets are 64-bit, so pointer-plus-size sums of 32-bit fields cannot overflow.
    uint64_t end = std::max(headers, table + layout.sections * kSectionHeaderLength);
    for (uint64_t i = 0; i < layout.sections; ++i) {
        const uint64_t section = table + i * kSectionHeaderLength;
        // SizeOfRawData at +16 and PointerToRawData at +20 of each 40-byte section header, which
        // the Has check above placed inside the buffer.
        const uint64_t size = r.U32(section + 16);
        const uint64_t at = r.U32(section + 20);
        if (size == 0) continue;  // uninitialised data: no bytes in the file
        end = std::max(end, at + size);
    }

    // The COFF symbols of an unstripped build, and the string table right after them.
    if (symbols != 0) {
        const uint64_t strings = symbols + symbolCount * kSymbolLength;
        if (!r.Has(strings, 4)) return Invalid(layout, "symbol table cut short");
        const uint64_t stringsLength = r.U32(strings);
        // The string table begins with its own length, those 4 bytes included, so less than 4 is
        // malformed.
        if (stringsLength < 4) return Invalid(layout, "malformed string table");
        end = std::max(end, strings + stringsLength);
    }

    const uint64_t directories = r.U32(optional + countAt);
    if (directories > kCertificateDirectory) {
        // Directory 4 lies 32 bytes past the first. For PE32 its entry is at optional + 128, so
        // the check against table asks for an optional header of at least 136 bytes.
        const uint64_t entry = optional + countAt + 4 + kCertificateDirectory * 8;
        if (entry + 8 > table) return Invalid(layout, "data directories cut short");
        const uint64_t at = r.U32(entry);
        const uint64_t size = r.U32(entry + 4);
        if (size != 0) end = std::max(end, at + size);
    }

    // Any piece placed past the buffer means the file was truncated.
    if (end > r.Length()) return Invalid(layout, "cut short: its sections reach past the end");
    layout.end = end;
    layout.valid = true;
    return layout;
}
