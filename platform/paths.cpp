/*
 * Converts between UTF-8 byte strings and filesystem paths by copying the bytes through
 * std::u8string, so no code page applies.
 */
#include "platform/paths.h"

namespace platform {

std::filesystem::path Utf8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace platform
