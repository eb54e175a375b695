/*
 * Tests the sealed downloader format from both ends. Images are built either with pack::Seal or by
 * hand with SealRaw, written to a temporary file, then judged by the checksum gate
 * (CheckImageFileIntegrity), read back by CPackageReader, and inspected by InspectPackage and
 * JudgeDownloader. SealRaw fixes the trailer independently of the packer: the body xored with
 * 0xA7, pmwsize as four big-endian bytes, five free bytes, and a two-byte checksum over everything
 * before it, high byte first. GateOf and ReadOf both write to the same image.exe in the given
 * folder, so each call replaces the file the previous call left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "package/package.h"
#include "package/package_inspect.h"
#include "profiles/profile.h"
#include "tests/support/pe_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/nerio-pack/pack.h"

namespace {

using testsupport::TempDir;

// Copies the characters without the terminating NUL, so "" gives an empty vector.
std::vector<uint8_t> Bytes(const char* s) {
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

// A stand-in downloader image and a PLC memory image with a given size class.
std::vector<uint8_t> FakeDownloader(size_t n = 300) {
    std::vector<uint8_t> exe(n);
    // A byte pattern that varies along the file, with "MZ" at the start so the image begins like
    // an executable.
    for (size_t i = 0; i < n; ++i) exe[i] = static_cast<uint8_t>(i * 7 + 3);
    exe[0] = 'M';
    exe[1] = 'Z';
    return exe;
}

std::vector<uint8_t> ProgramImage(uint8_t sizeClass, size_t programBytes) {
    // A 92-byte block whose first byte is the size class and whose other bytes equal their index,
    // followed by programBytes pattern bytes from 0x40 to 0x7C, never the 0xFF fill;
    // ProgramImage(1, 2000) is 2092 bytes.
    std::vector<uint8_t> program(92 + programBytes, 0xFF);
    program[0] = sizeClass;
    for (size_t i = 1; i < 92; ++i) program[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < programBytes; ++i) program[92 + i] = static_cast<uint8_t>(0x40 + i % 61);
    return program;
}

// A sealed image by hand, so the tests do not lean on the packaging tool's own layout.
std::vector<uint8_t> SealRaw(std::vector<uint8_t> exe, std::vector<uint8_t> body, uint32_t pmwsize,
                             const uint8_t freeBytes[5]) {
    // exe and body are taken by value, so the caller's vectors stay untouched while the body is
    // scrambled and the trailer is appended.
    for (auto& b : body) b ^= 0xA7;
    exe.insert(exe.end(), body.begin(), body.end());
    // pmwsize goes high byte first, so 2348 is written as 00 00 09 2C.
    for (int shift : {24, 16, 8, 0}) exe.push_back(static_cast<uint8_t>(pmwsize >> shift));
    exe.insert(exe.end(), freeBytes, freeBytes + 5);
    // The checksum covers the executable, the body, pmwsize and the free bytes; the trailer after
    // the body is 4 + 5 + 2 = 11 bytes.
    uint16_t crc = ImageChecksum(exe.size(), exe.data());
    exe.push_back(static_cast<uint8_t>(crc >> 8));
    exe.push_back(static_cast<uint8_t>(crc));
    return exe;
}

std::vector<uint8_t> Body(const std::vector<uint8_t>& program) {
    // 256 bytes of 0x11 ahead of the program, so Body(ProgramImage(1, 2000)) is 256 + 2092 = 2348
    // bytes.
    std::vector<uint8_t> body(256 + program.size(), 0x11);
    std::copy(program.begin(), program.end(), body.begin() + 256);
    return body;
}

const uint8_t kZeroFree[5] = {0, 0, 0, 0, 0};

// Returns whatever the gate returns; the tests expect 1 for a correctly sealed file and 0 for
// anything else.
int GateOf(const TempDir& dir, const std::vector<uint8_t>& image) {
    testsupport::WriteBytes(dir / "image.exe", image);
    return CheckImageFileIntegrity((dir / "image.exe").wstring());
}

struct ReadResult {
    PackageStatus status;
    uint32_t pmwsize;
    std::vector<uint8_t> body;  // unscrambled
};

ReadResult ReadOf(const TempDir& dir, const std::vector<uint8_t>& image,
                  const tagProfileTraits& profile) {
    testsupport::WriteBytes(dir / "image.exe", image);
    CPackageReader reader;
    // The array unique_ptr takes ownership of what ReadFile returns and frees it with delete[]; a
    // null return leaves the body empty.
    std::unique_ptr<uint8_t[]> body(reader.ReadFile((dir / "image.exe").wstring(), profile));
    ReadResult r{reader.status, reader.pmwsize, {}};
    if (body) {
        // The reader hands the body back still scrambled; unscrambling pmwsize bytes here lets the
        // tests compare it with the plain Body they built.
        Unscramble(body.get(), reader.pmwsize);
        r.body.assign(body.get(), body.get() + reader.pmwsize);
    }
    return r;
}

TEST(ImageChecksum, KnownVectors) {
    struct {
        const char* input;
        uint16_t crc;
    } cases[] = {{"123456789", 0x4B37}, {"", 0xFFFF}, {"A", 0x707F}};
    for (const auto& c : cases) {
        auto bytes = Bytes(c.input);
        EXPECT_EQ(ImageChecksum(bytes.size(), bytes.data()), c.crc) << '"' << c.input << '"';
    }
}

class SealedImage : public ::testing::TestWithParam<const tagProfileTraits*> {};

TEST_P(SealedImage, RoundTripThroughGateAndReader) {
    const tagProfileTraits& profile = *GetParam();
    TempDir dir;
    // Seventeen bytes more than size class 3 needs. PackageProgramLength below still reports the
    // class length, 4000 on FX1S and 6000 otherwise, and not the body's size.
    auto program = ProgramImage(3, ProgramLengthForSizeClass(profile, 3) + 17);
    auto image = pack::Seal(FakeDownloader(), program, profile, "line3.bin");
    EXPECT_EQ(GateOf(dir, image), 1);
    ReadResult r = ReadOf(dir, image, profile);
    ASSERT_EQ(r.status, PackageStatus::Ok);
    EXPECT_EQ(r.pmwsize, 256u + program.size());
    // From offset 256 the body is the PLC memory image from 0x8000.
    EXPECT_EQ(std::vector<uint8_t>(r.body.begin() + 256, r.body.end()), program);
    EXPECT_EQ(PackageProgramLength(profile, r.body.data()),
              profile.id == ProfileId::FX1S ? 4000u : 6000u);
}

// One instance per profile from AllProfiles, each named after its key.
INSTANTIATE_TEST_SUITE_P(Profiles, SealedImage, ::testing::ValuesIn(AllProfiles()),
                         [](const auto& test) { return std::string(test.param->key); });

TEST(IntegrityGate, EverySingleChangedByteFails) {
    TempDir dir;
    // A small image keeps the loop short. Every byte, trailer and checksum included, is flipped
    // three ways, and each change must make the gate refuse the file.
    auto image = pack::Seal(FakeDownloader(64), ProgramImage(0, 8), kProfileFX2N, "p");
    ASSERT_EQ(GateOf(dir, image), 1);
    for (size_t i = 0; i < image.size(); ++i) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            auto damaged = image;
            damaged[i] ^= flip;
            ASSERT_EQ(GateOf(dir, damaged), 0) << "byte " << i << " xor " << int(flip);
        }
    }
}

TEST(IntegrityGate, RefusesWrongSeals) {
    TempDir dir;
    auto image = pack::Seal(FakeDownloader(), ProgramImage(1, 2000), kProfileFX1N, "p");
    size_t n = image.size();
    // The swap below only changes the file if the two checksum bytes differ.
    ASSERT_NE(image[n - 1], image[n - 2]);

    auto swapped = image;
    std::swap(swapped[n - 1], swapped[n - 2]);
    EXPECT_EQ(GateOf(dir, swapped), 0) << "checksum stored low byte first";

    auto zeroed = image;
    zeroed[n - 1] = zeroed[n - 2] = 0;
    // Guards the case itself: if the true checksum were 0, a 00 00 ending would be correct.
    ASSERT_NE(ImageChecksum(n - 2, zeroed.data()), 0);
    EXPECT_EQ(GateOf(dir, zeroed), 0) << "last two bytes 00 00";

    // An unsealed downloader, files too short to hold a checksum, and a missing file all return 0.
    EXPECT_EQ(GateOf(dir, FakeDownloader()), 0) << "downloader as built";
    EXPECT_EQ(GateOf(dir, {}), 0) << "empty file";
    EXPECT_EQ(GateOf(dir, {0x42}), 0) << "one byte";
    EXPECT_EQ(CheckImageFileIntegrity((dir / "missing.exe").wstring()), 0);
}

TEST(PackageReader, EmptyPackageIsSealedButSilent) {
    TempDir dir;
    // No body and a pmwsize of 0, with a valid checksum: the gate accepts it, but the reader
    // reports NoPackage rather than Damaged and leaves pmwsize at 0.
    auto image = SealRaw(FakeDownloader(), {}, 0, kZeroFree);
    EXPECT_EQ(GateOf(dir, image), 1);
    ReadResult r = ReadOf(dir, image, kProfileFX2N);
    EXPECT_EQ(r.status, PackageStatus::NoPackage);
    EXPECT_EQ(r.pmwsize, 0u);
}

TEST(PackageReader, FreeTrailerBytesDoNotMatter) {
    TempDir dir;
    auto body = Body(ProgramImage(1, 2000));
    const uint8_t freeA[5] = {0, 0, 0, 0, 0};
    // Only the five free bytes differ between the two images; SealRaw computes each checksum after
    // them, so both images stay sealed.
    const uint8_t freeB[5] = {'x', 0xFF, 0x13, 0x00, 0x7E};
    ReadResult a =
        ReadOf(dir, SealRaw(FakeDownloader(), body, uint32_t(body.size()), freeA), kProfileFX1S);
    ReadResult b =
        ReadOf(dir, SealRaw(FakeDownloader(), body, uint32_t(body.size()), freeB), kProfileFX1S);
    ASSERT_EQ(a.status, PackageStatus::Ok);
    ASSERT_EQ(b.status, PackageStatus::Ok);
    // Both reads give the same body, and it equals the plain body from before scrambling.
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.body, body);
}

// One reading of the trailer serves the downloader's reader and the tools' inspection: both
// must see the same package, and refuse before a byte goes out what does not fit the file or
// the body's own size class.
TEST(PackageTrailer, ReaderAndInspectionAgree) {
    TempDir dir;
    // A 200-byte executable, so every case sealed onto it expects the body to start at offset 200.
    const auto exe = FakeDownloader(200);
    const uint8_t kTagged[5] = {'N', 'R', 'P', 1, 3};
    // Differs from kTagged in one byte only: inspection then reports the image as untagged, while
    // the reader still accepts the package.
    const uint8_t kOtherTag[5] = {'N', 'R', 'Q', 1, 3};
    const auto class1 = Body(ProgramImage(1, 2000));  // 2348 bytes
    const auto sealed = [&](const std::vector<uint8_t>& body, int64_t pmwsizeDelta = 0,
                            const uint8_t* freeBytes = kZeroFree) {
        // pmwsizeDelta changes only the stated size and not the bytes appended, so the trailer can
        // claim more than the body holds.
        return SealRaw(exe, body,
                       static_cast<uint32_t>(static_cast<int64_t>(body.size()) + pmwsizeDelta),
                       freeBytes);
    };
    auto unsealed = sealed(class1);
    // Flipping the last byte breaks only the checksum; the trailer fields stay intact.
    unsealed.back() ^= 0x01;
    struct Case {
        const char* what;
        const tagProfileTraits* profile;
        std::vector<uint8_t> image;
        PackageStatus expected;
        uint32_t pmwsize;    // as the trailer states it
        // In "pmwsize one past the file" the body is 348 bytes and the delta 201, so 549 is
        // stated; the file is 200 + 348 + 11 = 559 bytes, which leaves 559 - 11 - 549 = -1 for the
        // executable.
        int64_t executable;  // where the body starts; -1 when it does not fit the file
        // A 256-byte body ends before offset 256 and so holds no size class byte; a body that does
        // not fit is not located at all.
        int sizeClass;       // -1 when the body has none
        bool tagged;
        bool sealed;
    } cases[] = {
        {"exact fit, size class 1", &kProfileFX2N, sealed(class1), PackageStatus::Ok, 2348, 200, 1,
         false, true},
        {"one program byte short", &kProfileFX2N, sealed(Body(ProgramImage(1, 1999))),
         PackageStatus::Damaged, 2347, 200, 1, false, true},
        {"class 4 needs 8000 in FX1N", &kProfileFX1N, sealed(Body(ProgramImage(4, 4000))),
         PackageStatus::Damaged, 4348, 200, 4, false, true},
        {"class 4 is 4000 in FX1S", &kProfileFX1S, sealed(Body(ProgramImage(4, 4000))),
         PackageStatus::Ok, 4348, 200, 4, false, true},
        {"class 0 needs the block only", &kProfileFX1S, sealed(Body(ProgramImage(0, 0))),
         PackageStatus::Ok, 348, 200, 0, false, true},
        {"no room for a size class", &kProfileFX2N, sealed(std::vector<uint8_t>(256, 0)),
         PackageStatus::Damaged, 256, 200, -1, false, true},
        {"pmwsize one past the file", &kProfileFX2N, sealed(Body(ProgramImage(0, 0)), 200 + 1),
         PackageStatus::Damaged, 549, -1, -1, false, true},
        {"pmwsize huge", &kProfileFX2N, sealed(Body(ProgramImage(0, 0)), 0x7FFFFFF0),
         PackageStatus::Damaged, 0x8000014C, -1, -1, false, true},
        {"pmwsize 0: sealed with no package", &kProfileFX2N, sealed({}, 0, kTagged),
         PackageStatus::NoPackage, 0, 200, -1, true, true},
        {"the body is all before the trailer", &kProfileFX2N, SealRaw({}, class1, 2348, kZeroFree),
         PackageStatus::Ok, 2348, 0, 1, false, true},
        {"as nerio-pack seals it", &kProfileFX1N,
         pack::Seal(exe, ProgramImage(2, 4000), kProfileFX1N, "p.bin"), PackageStatus::Ok, 4348,
         200, 2, true, true},
        {"another tag", &kProfileFX2N, sealed(class1, 0, kOtherTag), PackageStatus::Ok, 2348, 200,
         1, false, true},
        // The reader leaves the seal to the integrity gate.
        {"checksum broken", &kProfileFX2N, unsealed, PackageStatus::Ok, 2348, 200, 1, false, false},
        {"shorter than a trailer", &kProfileFX2N, std::vector<uint8_t>(10, 0x01),
         PackageStatus::Damaged, 0, -1, -1, false, false},
    };
    // The gate, the inspection and the reader judge the same bytes in each case, so a change to
    // trailer parsing in only one of them shows up here as disagreement.
    for (const Case& c : cases) {
        EXPECT_EQ(GateOf(dir, c.image), c.sealed ? 1 : 0) << c.what;
        const PackageInfo info = InspectPackage(c.image);
        EXPECT_EQ(info.sealed, c.sealed) << c.what;
        EXPECT_EQ(info.trailer.pmwsize, c.pmwsize) << c.what;
        EXPECT_EQ(info.trailer.bodyFits, c.executable >= 0) << c.what;
        // bodyOffset is only meaningful when the body fits, so it is checked only then.
        if (c.executable >= 0) {
            EXPECT_EQ(info.trailer.bodyOffset, c.executable) << c.what;
        }
        EXPECT_EQ(info.sizeClass, c.sizeClass) << c.what;
        EXPECT_EQ(info.trailer.tagged, c.tagged) << c.what;

        ReadResult r = ReadOf(dir, c.image, *c.profile);
        EXPECT_EQ(r.status, c.expected) << c.what;
        // On Ok, the reader's unscrambled body must equal what inspection extracted, and its size
        // class byte must fit the stated size; on any refusal, the reader reports pmwsize 0.
        if (c.expected == PackageStatus::Ok) {
            EXPECT_EQ(r.pmwsize, c.pmwsize) << c.what;
            EXPECT_EQ(r.body, info.body) << c.what;
            EXPECT_TRUE(BodyHoldsProgram(*c.profile, r.pmwsize, r.body[kBodyParamOffset]))
                << c.what;
        } else {
            EXPECT_EQ(r.pmwsize, 0u) << c.what;
        }
    }
}

// What a downloader is, from its own executable's structure and its seal: whichever packer
// sealed it, a package that fails its checksum is damaged, and only a file that ends where its
// executable ends is a template with no program in it.
TEST(DownloaderJudgement, TemplatesPackagesAndDamage) {
    using testsupport::BuildPe;
    using testsupport::PeShape;
    // The default shape is the template; the variants add PE32+, trailing symbols or a certificate
    // table, and each must still be judged AsBuilt.
    const auto exe = BuildPe(PeShape{});
    PeShape plus;
    plus.pe32plus = true;
    PeShape unstripped;
    unstripped.symbols = 40;
    PeShape signed_;
    signed_.sections = {std::vector<uint8_t>(900, 0x90), std::vector<uint8_t>(64, 0x11)};
    signed_.certificateBytes = 200;
    const auto signedExe = BuildPe(signed_);
    const auto body = Body(ProgramImage(1, 2000));
    const uint8_t kOtherPacker[5] = {'x', 0xFF, 0x13, 0x00, 0x7E};
    // Sealed with free bytes that carry no tag, so only the checksum and the executable's end can
    // mark it as a package.
    const auto untagged = SealRaw(exe, body, uint32_t(body.size()), kOtherPacker);
    const auto flipped = [](std::vector<uint8_t> image, size_t at) {
        image[at] ^= 0x01;
        return image;
    };
    const auto cut = [](std::vector<uint8_t> image, size_t length) {
        image.resize(length);
        return image;
    };
    // One hundred bytes before the end of the template, a byte inside its last section; flipping
    // it there leaves the headers intact.
    const size_t inSection = exe.size() - 100;
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        // A template is judged by its structure alone, so a changed section byte keeps it AsBuilt.
        // Once a seal is present, any flipped byte fails the checksum, including e_lfanew at 0x3C,
        // the DOS header field that points to the PE headers.
        DownloaderState expected;
        bool parses;  // the PE headers place everything inside the file
    } cases[] = {
        {"template as built", exe, DownloaderState::AsBuilt, true},
        {"PE32+ template", BuildPe(plus), DownloaderState::AsBuilt, true},
        {"unstripped template: symbols after the sections", BuildPe(unstripped),
         DownloaderState::AsBuilt, true},
        {"signed template: certificate table at the end", signedExe, DownloaderState::AsBuilt,
         true},
        {"template with a byte changed in a section", flipped(exe, inSection),
         DownloaderState::AsBuilt, true},
        {"sealed by nerio-pack", pack::Seal(exe, ProgramImage(1, 2000), kProfileFX2N, "p.bin"),
         DownloaderState::Sealed, true},
        {"sealed by another packer, no tag", untagged, DownloaderState::Sealed, true},
        {"signed and sealed without the tag",
         SealRaw(signedExe, body, uint32_t(body.size()), kZeroFree), DownloaderState::Sealed, true},
        {"no tag, a byte flipped in the executable", flipped(untagged, inSection),
         DownloaderState::Damaged, true},
        {"no tag, a byte flipped in the package", flipped(untagged, exe.size() + 300),
         DownloaderState::Damaged, true},
        {"no tag, the checksum flipped", flipped(untagged, untagged.size() - 1),
         DownloaderState::Damaged, true},
        {"no tag, e_lfanew flipped", flipped(untagged, 0x3C), DownloaderState::Damaged, false},
        {"template cut in its last section", cut(exe, exe.size() - 1), DownloaderState::Damaged,
         false},
        {"template cut in its headers", cut(exe, 0x90), DownloaderState::Damaged, false},
        {"signed template cut in its certificate", cut(signedExe, signedExe.size() - 8),
         DownloaderState::Damaged, false},
        {"two bytes", {'M', 'Z'}, DownloaderState::Damaged, false},
        {"empty", {}, DownloaderState::Damaged, false},
    };
    for (const Case& c : cases) {
        const PackageInfo info = InspectPackage(c.image);
        // InspectPackage and JudgeDownloader, given inspection's own seal verdict, must reach the
        // same state; a parse mismatch prints the problem the parser recorded.
        EXPECT_EQ(info.state, c.expected) << c.what;
        EXPECT_EQ(info.executable.valid, c.parses) << c.what << ": " << info.executable.problem;
        EXPECT_EQ(JudgeDownloader(c.image, info.sealed), c.expected) << c.what;
    }
    // The parser finds where the executable ends even with a package after it, and a signed
    // executable ends after its certificate table.
    EXPECT_EQ(InspectPackage(untagged).executable.end, exe.size());
    EXPECT_EQ(InspectPackage(signedExe).executable.end, signedExe.size());
}

// Headers are read from a file anyone may hand over: every cut and every changed header byte
// is judged without reading outside the file (ASan watches), and never as a template unless
// the headers still place its end exactly at the file's end.
TEST(DownloaderJudgement, CutOrChangedHeadersAreReadInsideTheFile) {
    testsupport::PeShape shape;
    // Symbols and a certificate make the file end after these tables rather than after the last
    // section.
    shape.symbols = 3;
    shape.certificateBytes = 16;
    const auto exe = testsupport::BuildPe(shape);
    for (size_t n = 0; n < exe.size(); ++n) {
        // Each prefix is copied into a heap buffer of exactly n bytes (one byte for n = 0), so a
        // read at or past n leaves the allocation where ASan reports it; every proper prefix must
        // be invalid.
        const std::unique_ptr<uint8_t[]> prefix(new uint8_t[n == 0 ? 1 : n]);
        std::copy(exe.begin(), exe.begin() + static_cast<std::ptrdiff_t>(n), prefix.get());
        ASSERT_FALSE(ParsePeLayout(prefix.get(), n).valid) << n << " bytes";
    }
    // The first 0x200 bytes, each flipped three ways; any layout that still parses must place its
    // end within the file.
    for (size_t at = 0; at < 0x200; ++at) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            auto changed = exe;
            changed[at] ^= flip;
            const PeLayout layout = ParsePeLayout(changed.data(), changed.size());
            if (layout.valid) {
                ASSERT_LE(layout.end, changed.size()) << at;
            }
        }
    }
}

// A missing file gives a null body and NoPackage, the same status as a sealed file with pmwsize 0,
// not Damaged.
TEST(PackageReader, MissingFileIsNoPackage) {
    TempDir dir;
    CPackageReader reader;
    EXPECT_EQ(reader.ReadFile((dir / "absent.exe").wstring(), kProfileFX2N), nullptr);
    EXPECT_EQ(reader.status, PackageStatus::NoPackage);
}

TEST(Unscramble, IsItsOwnInverseWithOneKey) {
    std::vector<uint8_t> data = {0x00, 0xA7, 0xFF, 0x12};
    // Xor with 0xA7: 0x00 becomes 0xA7, 0xFF becomes 0x58 and 0x12 becomes 0xB5; a second pass
    // restores the input.
    Unscramble(data.data(), 4);
    EXPECT_EQ(data, (std::vector<uint8_t>{0xA7, 0x00, 0x58, 0xB5}));
    Unscramble(data.data(), 4);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x00, 0xA7, 0xFF, 0x12}));
}

}  // namespace
