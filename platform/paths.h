// File names as the tools carry them, UTF-8 strings, to and from std::filesystem paths. A path
// made from a plain std::string is read in the ANSI code page on Windows, where a Chinese
// folder name would not survive; through these it is opened by its wide name. The streams
// (std::ifstream, std::ofstream) take the path itself, so they open wide names too.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

std::filesystem::path Utf8Path(const std::string& utf8);
std::string PathUtf8(const std::filesystem::path& path);

}  // namespace platform
