#include "tools/nerio/screen.h"

#include <algorithm>
#include <cstdio>

#include "tools/nerio/words.h"

namespace nerio {

namespace {

constexpr size_t kBarMax = 20;
constexpr size_t kBarMin = 10;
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

// The percentage and the PLCs done, with a space on each side.
std::string Counts(const PortRow& row) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", std::clamp(row.progress, 0, 100));
    return std::string(" ") + percent + " " + Say(Word::Ok, row.offset) + " " +
           std::to_string(row.ok) + " " + Say(Word::Failed, row.offset) + " " +
           std::to_string(row.failed) + " ";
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

size_t BarWidth(const PortRow& row, size_t portWidth, int columns) {
    const size_t limit = static_cast<size_t>(std::max(columns - 1, 1));
    // The port, the state, the counts and the bar's brackets.
    const size_t fixed = portWidth + 1 + kStateWidth + 1 + DisplayWidth(Counts(row)) + 2;
    // The bar gives way to the last result down to its least width, then the result is cut.
    const size_t room = fixed < limit ? limit - fixed : 0;
    const size_t text = DisplayWidth(row.last);
    const size_t wanted = room > text ? room - text : 0;
    return std::min(room, std::min(kBarMax, std::max(kBarMin, wanted)));
}

namespace {

// Where a line that fits may end so that no word is split: at its last space, or beside a wide
// (CJK) character, which Chinese text breaks beside; the whole line when it has neither.
size_t LastBreak(const std::string& line, const std::string& text) {
    size_t best = 0;
    bool previousWide = false;
    for (size_t at = 0; at < text.size() && at <= line.size();) {
        const size_t n = CharLength(static_cast<unsigned char>(text[at]));
        const bool wide = n >= 3;
        if (at > 0 && (text[at] == ' ' || wide || previousWide)) best = at;
        previousWide = wide;
        at += n;
    }
    // A line of leading spaces alone would wrap forever.
    return line.find_first_not_of(' ') < best ? best : line.size();
}

}  // namespace

std::vector<std::string> Wrap(const std::string& text, size_t width, const std::string& indent) {
    std::vector<std::string> lines;
    std::string rest = text;
    std::string lead;
    // A width the indent fills leaves room for one character a line, never none.
    const size_t room =
        std::max<size_t>(width > DisplayWidth(indent) ? width - DisplayWidth(indent) : 1, 2);
    while (!rest.empty()) {
        const size_t limit = lines.empty() ? std::max<size_t>(width, 2) : room;
        std::string line = Fit(rest, limit);
        if (line.size() < rest.size()) line.resize(LastBreak(line, rest));
        rest.erase(0, line.size());
        while (!line.empty() && line.back() == ' ') line.pop_back();
        while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        lines.push_back(lead + line);
        lead = indent;
    }
    return lines;
}

std::string RenderRow(const PortRow& row, size_t portWidth, int columns, size_t bar) {
    const size_t limit = static_cast<size_t>(std::max(columns - 1, 1));
    if (bar == kOwnBar) bar = BarWidth(row, portWidth, columns);
    std::string line = Pad(PortTail(row.port, portWidth), portWidth) + " " +
                       Pad(StateText(row.state, row.offset), kStateWidth) + " ";
    if (bar > 0) {
        const size_t filled = static_cast<size_t>(std::clamp(row.progress, 0, 100)) * bar / 100;
        line += "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
    }
    line += Counts(row) + row.last;
    return Fit(line, limit);
}

}  // namespace nerio
