// nerio-pack: puts a PLC program into a downloader and seals it, or checks a sealed downloader.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "package/package.h"
#include "package/package_inspect.h"
#include "res/version.h"
#include "tools/common/usage.h"
#include "tools/nerio-pack/pack.h"

namespace {

namespace fs = std::filesystem;

// A refused or failed job; a command line that cannot be run is EX_USAGE, as in nerio.
constexpr int kExitFailed = 1;

// Printed to stdout by -h or --help, after which main exits 0.
const char kUsage[] =
    "usage: nerio-pack DOWNLOADER.exe PROGRAM.bin -o OUT.exe [--profile P [--force]]\n"
    "                  [--replace]\n"
    "       nerio-pack --check IMAGE.exe [--profile P]\n"
    "       nerio-pack --help | --version\n"
    "\n"
    "Packs a PLC program into a downloader (Nerio1S.exe, Nerio1N.exe or Nerio2N.exe)\n"
    "and seals it, or checks a sealed downloader.\n"
    "\n"
    "  -o OUT        the packed downloader to write; never the input downloader\n"
    "  --profile P   fx1s, fx1n or fx2n; must agree with the downloader's version\n"
    "                block\n"
    "  --force       pack with --profile although the downloader names another\n"
    "                profile, or none (not one of the three downloaders)\n"
    "  --replace     re-pack a downloader that already carries a package\n"
    "  --check IMAGE show the package of a sealed downloader, its checksums and the\n"
    "                program CRC as nerio's job log writes it; exit 0 when sound\n"
    "\n"
    "PROGRAM is a copy of PLC memory from 0x8000 (the 92-byte parameter block, then\n"
    "the program). Exit status: 0 done, 1 refused or failed, 64 command-line error.\n";

// Command-line problems return tools::UsageError's status, which the usage text gives as 64.
// Refused or failed jobs return kExitFailed instead.
int UsageError(const std::string& problem) {
    return tools::UsageError("nerio-pack", problem);
}

// Prints the file first, then why the job was refused or failed.
int Fail(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "nerio-pack: %s: %s\n", file.c_str(), why.c_str());
    return kExitFailed;
}

// The C library's errno, or a file system error whose category knows its own text (on Windows
// a system error, not an errno).
int SystemFail(const char* what, const std::string& file, const std::error_code& error) {
    std::fprintf(stderr, "nerio-pack: cannot %s %s: %s\n", what, file.c_str(),
                 error.message().c_str());
    return kExitFailed;
}

// An errno value is wrapped in the generic category, so its message is the C library's text for
// that errno.
int SystemFail(const char* what, const std::string& file, int error) {
    return SystemFail(what, file, std::error_code(error, std::generic_category()));
}

// Reads the whole file; 0, or the exit status after saying why not. The downloader's
// permissions come along, so the packed copy keeps them.
int ReadAll(const std::string& path, std::vector<uint8_t>& out, fs::perms* perms = nullptr) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return SystemFail("open", path, errno);
    out.clear();
    uint8_t buffer[65536];
    size_t n;
    // Reads in 64 KiB pieces until EOF or an error. An empty file gives an empty out, which Pack
    // then refuses for the downloader.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    // errno is taken right after ferror, before fclose can change it.
    const int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error != 0) return SystemFail("read", path, error);
    if (perms != nullptr) {
        std::error_code ec;
        *perms = fs::status(path, ec).permissions();
        if (ec) return SystemFail("read", path, ec);
    }
    return 0;
}

// The same file under two names: a path with ./ in it, a symbolic or a hard link (the device
// and inode decide, or on Windows the volume and file index).
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // The error_code overload returns false when either path does not exist. A -o file not yet
    // created therefore never matches an input.
    return fs::equivalent(a, b, ec);
}

// Writes the packed image with the input downloader's permissions, so it stays runnable. A
// write that fails leaves no half-written downloader behind.
int WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, fs::perms perms) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return SystemFail("create", path, errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // errno is kept from the first failure. fclose's error counts only when the write itself went
    // through, because buffered data can first fail at close.
    int error = written ? 0 : errno;
    if (std::fclose(f) != 0 && error == 0) error = errno;
    if (!written || error != 0) {
        std::remove(path.c_str());
        // EIO stands in when the failing call left no errno.
        return SystemFail("write", path, error != 0 ? error : EIO);
    }
    // fopen leaves an existing file's mode alone and applies the umask to a new one.
    std::error_code ec;
    // replace sets exactly the given bits, whatever mode fopen and the umask gave a new file.
    fs::permissions(path, perms, fs::perm_options::replace, ec);
    if (ec) return SystemFail("create", path, ec);
    return 0;
}

// The program bytes nerio sends for this profile, or false when the body is too short for them.
bool ProgramBytes(const PackageInfo& info, const tagProfileTraits& profile, const uint8_t*& bytes,
                  uint32_t& length) {
    return BodyProgram(profile, info.body.data(), static_cast<uint32_t>(info.body.size()), bytes,
                       length);
}

// Prints everything it can learn first, then checks in order and returns 1 at the first failure.
// The order is: contradicting --profile, template with no program, damaged trailer, no package,
// body past the end, body too short for a parameter block, body too short for a profile's program.
int Check(const std::string& path, const tagProfileTraits* given) {
    std::vector<uint8_t> image;
    if (int r = ReadAll(path, image); r != 0) return r;
    const PackageInfo info = InspectPackage(image);
    const tagProfileTraits* named = DetectProfile(image);
    const bool contradicts = given != nullptr && named != nullptr && given != named;
    // The downloader's version block wins over --profile, which only fills in when the image names
    // none. A contradiction is still reported, but after the report.
    const tagProfileTraits* profile = named != nullptr ? named : given;
    std::printf("image:        %s (%zu bytes)\n", path.c_str(), image.size());
    std::printf("profile:      %s\n", profile ? profile->identity.deliverable : "unknown");
    std::printf("checksum:     stored 0x%04X, computed 0x%04X (%s)\n", info.trailer.storedChecksum,
                info.computedCrc, info.sealed ? "sealed" : "NOT sealed");
    const PeLayout& exe = info.executable;
    if (exe.valid) {
        std::printf("executable:   %llu bytes (%s, %u section%s), %llu bytes after it\n",
                    static_cast<unsigned long long>(exe.end), exe.pe32plus ? "PE32+" : "PE32",
                    exe.sections, exe.sections == 1 ? "" : "s",
                    static_cast<unsigned long long>(image.size() - exe.end));
    } else {
        std::printf("executable:   end unknown (%s)\n", exe.problem);
    }
    std::printf("pmwsize:      %u%s\n", info.trailer.pmwsize,
                info.trailer.bodyFits ? "" : " (larger than the file)");
    // A negative size class means the body is too short for a parameter block, so no program lines
    // are printed.
    if (info.sizeClass >= 0) {
        std::printf("size class:   %d\n", info.sizeClass);
        // Lists every profile's program length for this size class, whichever profile the image is
        // for.
        for (const tagProfileTraits* p : AllProfiles()) {
            const auto sizeClass = static_cast<uint8_t>(info.sizeClass);
            uint32_t length = ProgramLengthForSizeClass(*p, sizeClass);
            bool fits = BodyHoldsProgram(*p, info.trailer.pmwsize, sizeClass);
            std::printf("program:      %u bytes for %s%s\n", length, p->identity.deliverable,
                        fits ? "" : " (body too short)");
        }
        // The CRC nerio's job log writes as program_crc, to match a log line with its package.
        for (const tagProfileTraits* p : AllProfiles()) {
            // With a known profile, only its CRC is printed. Without one, each profile whose
            // program fits gets a line, with " for " and its name.
            if (profile != nullptr && p != profile) continue;
            const uint8_t* bytes = nullptr;
            uint32_t length = 0;
            if (!ProgramBytes(info, *p, bytes, length)) continue;
            std::printf("program crc:  0x%04X%s%s\n", ImageChecksum(length, bytes),
                        profile != nullptr ? "" : " for ",
                        profile != nullptr ? "" : p->identity.deliverable);
        }
    }
    if (contradicts)
        return Fail(path, std::string("--profile ") + given->key + ", but it is a downloader for " +
                              named->key);
    // The executable's own headers tell a template from a package that was changed after
    // sealing, whichever packer wrote it.
    if (info.state == DownloaderState::AsBuilt) {
        std::fprintf(stderr, "nerio-pack: %s is a downloader that carries no program\n",
                     path.c_str());
        return kExitFailed;
    }
    if (info.state == DownloaderState::Damaged)
        return Fail(path, "damaged: the last two bytes are not the image checksum");
    if (info.trailer.pmwsize == 0)
        return Fail(path, "sealed, but carries no program package (pmwsize 0)");
    if (!info.trailer.bodyFits) return Fail(path, "pmwsize is larger than the image");
    if (info.sizeClass < 0) return Fail(path, "package body too short for a parameter block");
    // With no profile known, every profile's program must fit in the body before the check passes.
    for (const tagProfileTraits* p : AllProfiles()) {
        if (profile != nullptr && p != profile) continue;
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!ProgramBytes(info, *p, bytes, length))
            return Fail(path, std::string("package body too short for its size class in ") +
                                  p->identity.deliverable);
    }
    std::printf("result:       OK\n");
    return 0;
}

int Pack(const std::string& downloaderPath, const std::string& programPath,
         const std::string& outPath, const tagProfileTraits* given, bool force, bool replace) {
    // Compared before anything is read, so a -o naming an input is a usage error and no input is
    // ever opened for writing.
    if (SameFile(outPath, downloaderPath))
        return UsageError("-o " + outPath + " is the downloader " + downloaderPath +
                          ": packing would overwrite the clean template");
    if (SameFile(outPath, programPath))
        return UsageError("-o " + outPath + " is the program " + programPath);

    std::vector<uint8_t> downloader, program;
    fs::perms downloaderPerms = fs::perms::none;
    if (int r = ReadAll(downloaderPath, downloader, &downloaderPerms); r != 0) return r;
    if (int r = ReadAll(programPath, program); r != 0) return r;
    if (downloader.empty()) return Fail(downloaderPath, "is empty");

    const PackageInfo info = InspectPackage(downloader);
    // Under --replace, a downloader that already holds a sealed package whose body fits is cut
    // back to the body's offset, and sealing starts again from there. Without --replace, packing
    // stops here.
    if (info.sealed && info.trailer.bodyFits && info.trailer.pmwsize > 0) {
        if (!replace)
            return Fail(downloaderPath,
                        "already carries a sealed package (use --replace to re-pack it)");
        downloader.resize(info.trailer.bodyOffset);
    }
    // A package the downloader was not built for would be refused by every PLC it meets, or
    // worse, sent with another family's lengths: the version block has the last word.
    const tagProfileTraits* named = DetectProfile(downloader);
    // With --force, a contradicting --profile wins. A Nerio1N downloader with --profile fx2n
    // --force packs as fx2n.
    if (named != nullptr && given != nullptr && given != named && !force)
        return UsageError(std::string("--profile ") + given->key + ", but " + downloaderPath +
                          " is a downloader for " + named->key + " (--force packs it anyway)");
    if (named == nullptr && force && given == nullptr)
        return UsageError("--force needs --profile: " + downloaderPath +
                          " does not name its profile");
    if (named == nullptr && !force)
        return Fail(downloaderPath,
                    "is none of the downloaders (no version block naming Nerio1S, Nerio1N or "
                    "Nerio2N); --force with --profile packs it anyway");
    // Never null here. A downloader that names no profile and has no --profile was refused above,
    // whether or not --force was given.
    const tagProfileTraits* profile = given != nullptr ? given : named;
    std::string problem = pack::CheckProgram(program, *profile);
    if (!problem.empty()) return Fail(programPath, problem);

    // C:\dir\prog.bin packs as prog.bin on Windows, dir/prog.bin as prog.bin everywhere.
    std::string name = fs::path(programPath).filename().string();
    std::vector<uint8_t> out = pack::Seal(downloader, program, *profile, name);
    // Set-id bits would make a copy an engineer packed run with another's rights.
    const fs::perms perms =
        downloaderPerms & fs::perms::mask & ~(fs::perms::set_uid | fs::perms::set_gid);
    if (int r = WriteAll(outPath, out, perms); r != 0) return r;
    // The program's first byte, where its parameter block begins, is reported as the size class.
    std::printf(
        "nerio-pack: %s: %s with %zu program bytes, size class %u, %u bytes of program for %s\n",
        outPath.c_str(), profile->identity.deliverable, program.size(), program[0],
        ProgramLengthForSizeClass(*profile, program[0]), profile->identity.deliverable);
    return 0;
}

// Codes start at 256, so main's default case can tell a known long flag (optopt >= 256) from an
// unknown word.
enum Option { kCheck = 256, kProfile, kForce, kReplace, kVersion, kHelp };

const struct option kOptions[] = {
    {"check", required_argument, nullptr, kCheck},
    {"profile", required_argument, nullptr, kProfile},
    {"force", no_argument, nullptr, kForce},
    {"replace", no_argument, nullptr, kReplace},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string out, check;
    bool haveOut = false, haveCheck = false, force = false, replace = false;
    const tagProfileTraits* profile = nullptr;
    opterr = 0;
    // The leading ':' in ":ho:" makes a missing value return ':'. The value check below refuses an
    // empty value and one that starts with '-' followed by more: "--profile --force" is refused,
    // while "-o -" passes.
    for (int c; (c = getopt_long(argc, argv, ":ho:", kOptions, nullptr)) != -1;) {
        // getopt takes the next word as the value even when it is a flag: "--profile --force".
        if (optarg != nullptr && (optarg[0] == '\0' || (optarg[0] == '-' && optarg[1] != '\0')) &&
            (c == 'o' || c == kCheck || c == kProfile))
            return UsageError(tools::FlagName(kOptions, c) + " needs a value");
        switch (c) {
            case 'o':
                out = optarg;
                haveOut = true;
                break;
            case kCheck:
                check = optarg;
                haveCheck = true;
                break;
            case kProfile:
                // FindProfile returns null for an unknown key. The error then lists the keys that
                // would have been accepted.
                profile = FindProfile(optarg);
                if (profile == nullptr)
                    return UsageError(std::string("unknown profile ") + optarg + " (" +
                                      ProfileKeyList() + ")");
                break;
            case kForce:
                force = true;
                break;
            case kReplace:
                replace = true;
                break;
            case 'h':
            case kHelp:
                std::fputs(kUsage, stdout);
                return 0;
            case kVersion:
                return tools::PrintVersion("nerio-pack");
            case ':':
                return UsageError(tools::FlagName(kOptions, optopt) + " needs a value");
            // An optopt of 256 or more is a known long flag given a value it does not take. A
            // smaller, nonzero optopt is an unknown short letter, passed to FlagName. Zero means
            // an unknown long word, cut at '=' so --bogus=1 reports --bogus.
            default: {
                if (optopt >= 256)
                    return UsageError(tools::FlagName(kOptions, optopt) + " takes no value");
                if (optopt != 0)
                    return UsageError(tools::FlagName(kOptions, optopt).insert(0, "unknown flag "));
                std::string flag = argv[optind - 1];
                return UsageError("unknown flag " + flag.substr(0, flag.find('=')));
            }
        }
    }
    // The words getopt_long left after the flags are the positional arguments.
    for (int i = optind; i < argc; ++i) positional.push_back(argv[i]);

    // --check takes precedence over packing, so positional words and every packing-only flag are
    // refused with it. --profile is the one flag it shares.
    if (haveCheck) {
        if (!positional.empty())
            return UsageError("unexpected argument " + positional[0] +
                              " (--check takes one IMAGE)");
        if (haveOut) return UsageError("-o does not apply to --check");
        if (force) return UsageError("--force does not apply to --check");
        if (replace) return UsageError("--replace does not apply to --check");
        return Check(check, profile);
    }
    // argc == 1 means no arguments at all, which gets a message naming both ways to run.
    if (argc == 1) return UsageError("missing DOWNLOADER PROGRAM -o OUT, or --check IMAGE");
    if (positional.empty()) return UsageError("missing DOWNLOADER and PROGRAM");
    if (positional.size() == 1) return UsageError("missing PROGRAM after " + positional[0]);
    if (positional.size() > 2) return UsageError("unexpected argument " + positional[2]);
    if (!haveOut) return UsageError("missing -o OUT");
    // --profile is optional here; Pack falls back to the profile the downloader's version block
    // names.
    return Pack(positional[0], positional[1], out, profile, force, replace);
}
