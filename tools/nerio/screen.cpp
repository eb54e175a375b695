#include "tools/nerio/screen.h"

#include <algorithm>
#include <cstdio>

namespace nerio {

namespace {

constexpr int kBarMax = 20;
constexpr size_t kStateWidth = 9;

// Where a UTF-8 sequence starting with lead ends, and how wide its character is.
size_t CharLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

std::string Fit(const std::string& text, size_t width) {
    std::string out;
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t n =
            std::min(CharLength(static_cast<unsigned char>(text[at])), text.size() - at);
        const size_t w = n >= 3 ? 2 : 1;
        if (used + w > width) break;
        out.append(text, at, n);
        used += w;
        at += n;
    }
    return out;
}

namespace {

std::string Pad(const std::string& text, size_t width) {
    std::string out = Fit(text, width);
    out.append(width - DisplayWidth(out), ' ');
    return out;
}

// The end of a long port name tells ports apart better than its start (/dev/serial/by-path/...).
std::string PortTail(const std::string& port, size_t width) {
    if (port.size() <= width) return port;
    return "~" + port.substr(port.size() - (width - 1));
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t n = CharLength(static_cast<unsigned char>(text[at]));
        width += n >= 3 ? 2 : 1;
        at += n;
    }
    return width;
}

std::string RenderRow(const PortRow& row, size_t portWidth, int columns) {
    const size_t limit = static_cast<size_t>(std::max(columns - 1, 1));
    char counts[48];
    std::snprintf(counts, sizeof counts, " %3d%% ok %d fail %d ", row.progress, row.ok, row.failed);
    std::string line =
        Pad(PortTail(row.port, portWidth), portWidth) + " " + Pad(row.state, kStateWidth) + " ";
    // The bar takes what is left after the fixed parts, up to its full width.
    const size_t fixed = DisplayWidth(line) + std::string(counts).size() + 2;
    const int bar = fixed < limit ? static_cast<int>(std::min<size_t>(limit - fixed, kBarMax)) : 0;
    if (bar > 0) {
        const int filled = row.progress * bar / 100;
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(bar - filled), '.') + "]";
    }
    line += counts + row.last;
    return Fit(line, limit);
}

}  // namespace nerio
