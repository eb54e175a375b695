// The file named as IMAGE, and the parameter block and program the download command gets
// from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profiles/profile.h"

namespace nerio {

// The file named as IMAGE: a sealed downloader, anything that looks like an executable and
// anything larger than PLC memory from 0x8000 goes through the package reader; any other file
// is a copy of PLC memory from 0x8000.
struct Image {
    std::string path;
    std::vector<uint8_t> bytes;
    bool sealed = false;
    bool downloader = false;
    bool executable = false;    // starts with "MZ"
    bool asBuilt = false;       // its executable's headers place nothing after it: no package
    bool emptyTrailer = false;  // the trailer's body size is 0: a seal with no package
};

int ReadImage(const std::string& path, Image& image);

// Why a downloader was refused before anything was sent.
enum class Refusal { None, Damaged, NoProgram };

// What the download command gets: parameter block, program and its length.
struct Job {
    std::vector<uint8_t> params;
    std::vector<uint8_t> program;
    uint32_t length = 0;
    Refusal refusal = Refusal::None;  // set when LoadJob refuses the downloader
};

int LoadJob(const Image& image, const tagProfileTraits& profile, int offset, Job& job);

}  // namespace nerio
