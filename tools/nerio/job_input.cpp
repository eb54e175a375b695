/*
 * Reads the file named as IMAGE whole and records what kind of file it is; LoadJob then cuts the
 * parameter block and program out of it for the download command. ReadImage must fill the Image
 * first, because LoadJob chooses its path from those flags. A downloader goes through the package
 * reader, and any other file is PLC memory from 0x8000: parameter block, then program. Each
 * failure prints to stderr and returns a nonzero exit status; success returns 0.
 */
#include "tools/nerio/job_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "commands/download.h"
#include "package/package.h"
#include "package/package_inspect.h"
#include "platform/platform.h"
#include "res/string_ids.h"
#include "tools/nerio/console.h"
#include "tools/nerio/exit_status.h"

namespace nerio {

namespace {

// PLC memory from the parameter block at 0x8000 to the end of the 16-bit address space: a
// larger file cannot be a copy of it, so it is a downloader.
constexpr size_t kMemoryImageMaxBytes = 0x10000 - 0x8000;

// A downloader as built: it was never sealed, or sealed with no package in it.
void SayNoProgram(const std::string& path) {
    std::fprintf(stderr,
                 "nerio: %s is a downloader that carries no program\n"
                 "Pack one into it first: nerio-pack %s PROGRAM.bin -o OUT.exe\n",
                 path.c_str(), path.c_str());
}

}  // namespace

int ReadImage(const std::string& path, Image& image) {
    image.path = path;
    std::wstring wpath = platform::FromUtf8(path);
    platform::ReadOnlyFile file;
    if (!file.Open(wpath)) {
        int err = platform::LastErrorCode();
        std::fprintf(stderr, "nerio: %s: cannot be opened: %s\n", path.c_str(), std::strerror(err));
        return kExitBadImage;
    }
    // The buffer is sized from the file's length, and a read that returns fewer bytes is an error,
    // not a shorter image.
    image.bytes.resize(file.Length());
    if (file.Read(image.bytes.data(), static_cast<uint32_t>(image.bytes.size())) !=
        image.bytes.size()) {
        int err = platform::LastErrorCode();
        std::fprintf(stderr, "nerio: %s: cannot be read: %s\n", path.c_str(), std::strerror(err));
        return kExitBadImage;
    }
    file.Close();
    const std::vector<uint8_t>& b = image.bytes;
    // The file counts as sealed only when the integrity check returns 1.
    image.sealed = CheckImageFileIntegrity(wpath) == 1;
    image.executable = b.size() >= 2 && b[0] == 'M' && b[1] == 'Z';
    // Any one sign makes a downloader: a seal, an MZ start, or more than 0x10000 - 0x8000 = 32768
    // bytes. A 32768-byte file with neither a seal nor MZ is still a memory image.
    image.downloader = image.sealed || image.executable || b.size() > kMemoryImageMaxBytes;
    image.asBuilt = JudgeDownloader(b, image.sealed) == DownloaderState::AsBuilt;
    if (b.size() >= kTrailerLength) {
        const uint32_t length = static_cast<uint32_t>(b.size());
        const PackageTrailer trailer = ParseTrailer(length, b.data() + length - kTrailerLength);
        image.emptyTrailer = trailer.pmwsize == 0;
    }
    return 0;
}

int LoadJob(const Image& image, const tagProfileTraits& profile, int offset, Job& job) {
    if (image.downloader) {
        CPackageReader reader;
        std::unique_ptr<uint8_t[]> body(reader.ReadFile(platform::FromUtf8(image.path), profile));
        // The body has already been read at this point. A downloader as built, or one sealed
        // around an empty body, is refused as carrying no program.
        if (image.asBuilt || (image.sealed && image.emptyTrailer)) {
            SayNoProgram(image.path);
            job.refusal = Refusal::NoProgram;
            return kExitDamaged;
        }
        // Something follows the executable, so it was packed: failing its checksum, it was
        // changed after.
        if (!image.sealed || !body || reader.status != PackageStatus::Ok) {
            std::fprintf(stderr, "%s\n", Text(profile, IDS_FILE_DAMAGED, offset).c_str());
            job.refusal = Refusal::Damaged;
            return kExitDamaged;
        }
        // The body is unscrambled in place before the program length and both blocks are read from
        // their fixed offsets in it.
        Unscramble(body.get(), reader.pmwsize);
        job.length = PackageProgramLength(profile, body.get());
        job.params.assign(body.get() + kBodyParamOffset,
                          body.get() + kBodyParamOffset + CSerialCommandDownload::kParamBlockBytes);
        job.program.assign(body.get() + kBodyProgramOffset,
                           body.get() + kBodyProgramOffset + job.length);
        return 0;
    }

    const std::vector<uint8_t>& bytes = image.bytes;
    const size_t paramBytes = CSerialCommandDownload::kParamBlockBytes;
    // This check comes first so that bytes[0] exists; an empty file stops here.
    if (bytes.size() < paramBytes) {
        std::fprintf(stderr, "nerio: %s: %zu bytes, shorter than the parameter block\n",
                     image.path.c_str(), bytes.size());
        return kExitBadImage;
    }
    job.length = ProgramLengthForSizeClass(profile, bytes[0]);
    // A file one byte short of the parameter block plus the program is refused here; one byte over
    // only draws the warning below.
    if (bytes.size() < paramBytes + job.length) {
        std::fprintf(stderr, "nerio: %s: size class %u needs %u program bytes, the image has %zu\n",
                     image.path.c_str(), bytes[0], job.length, bytes.size() - paramBytes);
        return kExitBadImage;
    }
    if (bytes.size() > paramBytes + job.length) {
        // What the engineering tool keeps after the program; worth a word, not a refusal.
        std::fprintf(stderr,
                     "nerio: warning: %s: %zu program bytes, size class %u takes %u; the rest "
                     "is not written\n",
                     image.path.c_str(), bytes.size() - paramBytes, bytes[0], job.length);
    }
    // Only paramBytes + job.length bytes are copied, so trailing bytes never reach the job.
    job.params.assign(bytes.begin(), bytes.begin() + paramBytes);
    job.program.assign(bytes.begin() + paramBytes, bytes.begin() + paramBytes + job.length);
    return 0;
}

}  // namespace nerio
