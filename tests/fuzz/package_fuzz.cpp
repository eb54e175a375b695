// Fuzz harness: the package reader over an arbitrary executable image. The reader takes a file
// path, so each input is written to one scratch file of this process first. Checked besides
// memory safety: the integrity gate agrees with the checksum of the bytes, a refused package
// leaves nothing behind, and an accepted one is the body the trailer names, long enough for
// the parameter block and the program of its size class; the PE headers are read inside the
// file, and only a file that ends where they say is taken as built.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_inspect.h"
#include "platform/platform.h"
#include "profiles/profile.h"

namespace {

std::string g_path;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "package_fuzz: %s\n", what);
    std::abort();
}

void WriteImage(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_path.c_str(), "wb");
    Check(f != nullptr, "cannot create the scratch image");
    Check(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write the scratch image");
    Check(std::fclose(f) == 0, "cannot write the scratch image");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    g_path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/nerio-fuzz-package-" +
             std::to_string(getpid()) + ".exe";
    platform::SetDebugSink([](const std::wstring&) {});  // the reader's pmwsize trace
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteImage(data, size);
    const std::wstring path = platform::FromUtf8(g_path);
    const std::vector<uint8_t> image(data, data + size);

    const bool sealed =
        size >= 2 && ImageChecksum(size - 2, data) ==
                         static_cast<uint16_t>(data[size - 2] << 8 | data[size - 1]);
    Check(CheckImageFileIntegrity(path) == (sealed ? 1 : 0), "integrity gate disagrees");

    const PackageInfo info = InspectPackage(image);
    Check(!info.executable.valid || info.executable.end <= size, "executable ends past the file");
    Check((info.state == DownloaderState::AsBuilt) ==
              (info.executable.valid && info.executable.end == size),
          "as built, but something follows the executable");
    DetectProfile(image);

    for (const tagProfileTraits* p : AllProfiles()) {
        const tagProfileTraits& profile = *p;
        CPackageReader reader;
        const std::unique_ptr<uint8_t[]> body = reader.ReadFile(path, profile);
        if (reader.status != PackageStatus::Ok) {
            Check(body == nullptr && reader.pmwsize == 0, "a refused package left a body");
            continue;
        }
        Check(body != nullptr, "accepted without a body");
        Check(info.trailer.bodyFits && reader.pmwsize == info.trailer.pmwsize,
              "body is not the trailer's");
        Unscramble(body.get(), reader.pmwsize);
        Check(
            std::equal(body.get(), body.get() + reader.pmwsize, info.body.begin(), info.body.end()),
            "body differs from the image's");
        // The download copies the parameter block and the program from fixed offsets: every
        // byte it reads must lie inside the buffer (ASan reports one that does not).
        const uint32_t end = kBodyProgramOffset + PackageProgramLength(profile, body.get());
        volatile uint8_t sink = 0;
        for (uint32_t i = kBodyParamOffset; i < end; ++i) sink = sink ^ body[i];
    }
    return 0;
}
