// What the nerio command-line tests share: the program under test, and the files they give it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "profiles/profile.h"
#include "tests/commands/plc_fixture.h"
#include "tests/support/process.h"

namespace clitest {

using testsupport::Lines;
using testsupport::Outcome;
using testsupport::Process;
using testsupport::Replace;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::WaitForRequest;

Outcome RunNerio(std::vector<std::string> args, const std::string& lang);

// A memory image from 0x8000: size class 1, so 2000 program bytes follow the block.
std::vector<uint8_t> MemoryImage();

// A downloader as the linker and the resource compiler leave it, as far as nerio and
// nerio-pack look: PE headers whose last section ends the file, and the profile's
// OriginalFilename in UTF-16 in a section.
std::vector<uint8_t> FakeDownloader(const tagProfileTraits& profile);

// The simulated PLC, left to the program under test, and the memory image in dir/image.bin.
void StartPlcWithImage(cmdtest::PlcFixture& plc, const tagProfileTraits& profile,
                       const fxsim::Options& options, const std::filesystem::path& dir);

}  // namespace clitest
