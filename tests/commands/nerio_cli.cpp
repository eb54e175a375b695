/*
 * Builds what the nerio command-line tests hand to the program: a run of it under a chosen locale,
 * a memory image, a fake downloader file, and a simulated PLC whose port is left to the program.
 */
#include "tests/commands/nerio_cli.h"

#include "tests/support/pe_builder.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

std::string DefaultProgram() {
    return NERIO_PROGRAM;
}

}  // namespace testsupport

namespace clitest {

Outcome RunNerio(std::vector<std::string> args, const std::string& lang) {
    RunOptions o;
    o.lang = lang;
    return RunProgram(std::move(args), o);
}

std::vector<uint8_t> MemoryImage() {
    std::vector<uint8_t> image(92 + 2000);
    // Byte i is i·11 + 1 cut to 8 bits (1, 12, 23 and so on) over 2092 bytes.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 11 + 1);
    image[0] = 1;
    return image;
}

std::vector<uint8_t> FakeDownloader(const tagProfileTraits& profile) {
    std::vector<uint8_t> resources;
    // Each character becomes its byte and a zero byte, which is UTF-16LE for ASCII names; 64 zero
    // bytes follow, and the resources go last so they end the file.
    for (const char* c = profile.identity.internalName; *c; ++c) {
        resources.push_back(static_cast<uint8_t>(*c));
        resources.push_back(0);
    }
    resources.resize(resources.size() + 64, 0);
    testsupport::PeShape shape;
    shape.sections = {std::vector<uint8_t>(4096, 0x90), resources};
    return testsupport::BuildPe(shape);
}

void StartPlcWithImage(cmdtest::PlcFixture& plc, const tagProfileTraits& profile,
                       const fxsim::Options& options, const std::filesystem::path& dir) {
    plc.StartPlc(profile, options);
    plc.line.SelectPort(-1);  // the PLC belongs to the program under test
    testsupport::WriteBytes(dir / "image.bin", MemoryImage());
}

}  // namespace clitest
