#include "tools/nerio/console.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "res/catalogue.h"

namespace nerio {

int LanguageOffset() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        return std::strncmp(v, "zh_CN", 5) == 0 ? kChineseOffset : kEnglishOffset;
    }
    return kEnglishOffset;
}

std::string Text(const tagProfileTraits& profile, unsigned id, int offset) {
    return platform::ToUtf8(CatalogueText(profile, id + static_cast<unsigned>(offset)));
}

std::string Percent(const std::string& format, unsigned value) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[++i];
            if (c == 'u') out += std::to_string(value);
            if (c == '%') out += '%';
            continue;
        }
        out += format[i];
    }
    return out;
}

}  // namespace nerio
