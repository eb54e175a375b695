// The station's rows on the operator's terminal, apart from the processes behind them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "res/catalogue.h"

namespace nerio {

struct PortRow {
    std::string port;
    std::string state = "waiting";
    int progress = 0;
    int ok = 0;
    int failed = 0;
    std::string last;             // the last result, in a few words
    int offset = kEnglishOffset;  // the language of the state and the counts
};

constexpr size_t kOwnBar = static_cast<size_t>(-1);

// The bar's width that leaves the row room for its last result, within columns.
size_t BarWidth(const PortRow& row, size_t portWidth, int columns);
// One row as it fits in columns (the terminal's width): port, state, bar, percentage, the
// PLCs done ok and failed, the last result. Never wider than columns - 1. The rows of one
// screen share one bar width (the least of theirs), so that their columns line up.
std::string RenderRow(const PortRow& row, size_t portWidth, int columns, size_t bar = kOwnBar);
// The columns a UTF-8 text takes on a terminal (CJK characters take two).
size_t DisplayWidth(const std::string& text);

// The leading part of a UTF-8 text that fits in width columns.
std::string Fit(const std::string& text, size_t width);
// A text in lines of at most width columns, each but the first after indent; broken at a space
// where one falls in the line, else between two characters. Nothing is cut away.
std::vector<std::string> Wrap(const std::string& text, size_t width, const std::string& indent);

}  // namespace nerio
