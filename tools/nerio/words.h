// What nerio says to the operator in its own words (the station's verdicts, rows and tally, an
// interrupted job's closing line), English or Chinese by the locale, as the catalogue's texts
// are. The log keeps English: stations of every language write lines that read alike.
#pragma once

#include <string>

namespace nerio {

enum class Word {
    Pass,
    Fail,
    Model,
    Bytes,
    Verified,
    NotVerified,
    Seconds,
    LeftInStop,   // a download stopped a running PLC and did not get to start it again
    Interrupted,  // a job cut short by Ctrl-C or SIGTERM
    Dump,
    Total,
    Ok,
    Failed,
    ReadProgress,  // read's progress text, one %u for the percentage
};

// offset: kChineseOffset or kEnglishOffset, as LanguageOffset() gives it.
std::string Say(Word word, int offset);
// A station state (waiting, absent, stopping, writing, verifying, PASS, FAIL) as the screen shows
// it.
std::string StateText(const std::string& state, int offset);
// A result code in a few words, for the station's last-result column.
std::string ShortResult(int result, int offset);
// "3 downloaded, 1 failed".
std::string TallyText(int downloaded, int failed, int offset);
// Between a text and what follows it in the same sentence: "; " or the Chinese "；".
std::string Separator(int offset);

}  // namespace nerio
