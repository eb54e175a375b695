/*
 * Formats printf-style wide text with a formatter of its own and sends it to the platform's debug
 * output. DebugLog and DebugLogFrom go through LogNamed, which puts the tag and any source prefix
 * before the text and cuts the whole line. DebugPrint writes the text and its line end as two
 * writes. FormatWide walks the format: ParseConversion reads one conversion, ConvertArgument takes
 * its argument, and AppendPadded places the padding. A process-wide count of open sources decides
 * whether prefixes appear at all.
 */
#include "platform/debuglog.h"

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace {

// Sizes of the formatting buffers; wsprintf itself never writes more than 1024 characters.
constexpr size_t kLogTextChars = 8192;
// The limit counts the whole tagged line, prefix included, so text of up to 8191 characters is cut
// again to 1023 here.
constexpr size_t kLogLineChars = 1024;
constexpr size_t kPrintChars = 1024;

// Sources open in the process: names appear only while there are several.
std::atomic<int> g_openSources{0};

void LogNamed(const std::wstring& prefix, const wchar_t* format, va_list args) {
    std::wstring text = FormatWide(kLogTextChars, format, args);
    std::wstring line = L"[NerioLogic] " + prefix + text;
    // The cut comes after the tag and prefix are added, so a long source name leaves less room for
    // the text.
    if (line.size() > kLogLineChars - 1) line.resize(kLogLineChars - 1);
    platform::WriteDebugOutput(line);
}

// Width is a minimum and left alignment is checked before zero padding: "-42" at width 6 gives
// "-42   " when left, and "-00042" with '0' padding and signLength 1.
void AppendPadded(std::wstring& out, const std::wstring& body, size_t width, bool left, wchar_t pad,
                  size_t signLength) {
    if (body.size() >= width) {
        out += body;
    } else if (left) {
        out += body;
        out.append(width - body.size(), L' ');
    } else if (pad == L'0') {
        // Zero padding goes between the sign and the digits.
        out.append(body, 0, signLength);
        out.append(width - body.size(), L'0');
        out.append(body, signLength, std::wstring::npos);
    } else {
        out.append(width - body.size(), L' ');
        out += body;
    }
}

// Digits are inserted at the front, so the most significant digit comes first; do-while makes 0
// give "0", and 255 in base 16 gives "ff".
std::wstring Digits(uint64_t value, unsigned base, bool upper) {
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring s;
    do {
        s.insert(s.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    return s;
}

// One conversion of a format: %[flags][width][.precision][h|l]conv.
struct Conversion {
    bool left = false, hash = false;
    wchar_t pad = L' ';
    size_t width = 0;
    // SIZE_MAX means no precision was given; a '.' with no digits after it means 0.
    size_t precision = SIZE_MAX;
    bool narrow = false, isLong = false;
    wchar_t conv = 0;  // 0: the format ended inside the conversion
};

// Reads the conversion after a '%'; p is left on its conversion character.
Conversion ParseConversion(const wchar_t*& p) {
    Conversion c;
    for (;; ++p) {
        if (*p == L'-') {
            c.left = true;
        } else if (*p == L'0') {
            c.pad = L'0';
        } else if (*p == L'#') {
            c.hash = true;
        } else {
            break;
        }
    }
    while (*p >= L'0' && *p <= L'9') c.width = c.width * 10 + static_cast<size_t>(*p++ - L'0');
    if (*p == L'.') {
        ++p;
        c.precision = 0;
        while (*p >= L'0' && *p <= L'9')
            c.precision = c.precision * 10 + static_cast<size_t>(*p++ - L'0');
    }
    if (*p == L'h') {
        c.narrow = true;
        ++p;
    } else if (*p == L'l') {
        c.isLong = true;
        ++p;
    }
    c.conv = *p;
    return c;
}

// The text of one conversion, its argument taken from ap; signLength is how much of it
// precedes zero padding (a sign, "0x"). A string is never zero-padded.
std::wstring ConvertArgument(Conversion& c, va_list* ap, size_t& signLength) {
    signLength = 0;
    switch (c.conv) {
        case L'd':
        case L'i': {
            // Negation is done in 64 bits, so -2147483648 prints as "-2147483648" without
            // overflowing.
            int32_t v = c.isLong ? static_cast<int32_t>(va_arg(*ap, long)) : va_arg(*ap, int);
            if (v >= 0) return Digits(static_cast<uint64_t>(v), 10, false);
            signLength = 1;
            return L"-" + Digits(static_cast<uint64_t>(-static_cast<int64_t>(v)), 10, false);
        }
        case L'u':
        case L'x':
        case L'X': {
            uint32_t v = c.isLong ? static_cast<uint32_t>(va_arg(*ap, unsigned long))
                                  : va_arg(*ap, unsigned int);
            unsigned base = c.conv == L'u' ? 10 : 16;
            std::wstring body = Digits(v, base, c.conv == L'X');
            // The prefix is added only for nonzero hex; signLength 2 puts zero padding after it,
            // so "%#06x" of 255 gives "0x00ff".
            if (c.hash && base == 16 && v != 0) {
                signLength = 2;
                return (c.conv == L'X' ? L"0X" : L"0x") + body;
            }
            return body;
        }
        case L'c':
        case L'C':
            // Both conversions read an int and emit one wide character; no size prefix changes
            // that.
            return std::wstring(1, static_cast<wchar_t>(va_arg(*ap, int)));
        case L's':
        case L'S': {
            // %s is wide in a wide format, %S and %hs narrow, %ls wide.
            bool narrowArg = (c.conv == L'S' && !c.isLong) || c.narrow;
            std::wstring body;
            if (narrowArg) {
                const char* s = va_arg(*ap, const char*);
                body = s ? platform::FromUtf8(s) : L"(null)";
            } else {
                const wchar_t* s = va_arg(*ap, const wchar_t*);
                body = s ? s : L"(null)";
            }
            // Precision affects strings only; the numeric cases ignore it.
            if (c.precision != SIZE_MAX && body.size() > c.precision) body.resize(c.precision);
            // Forcing spaces makes "%05s" pad with blanks, not zeros.
            c.pad = L' ';
            return body;
        }
        case L'%':
            return L"%";
        // An unknown conversion character is printed as itself and consumes no argument.
        default:
            return std::wstring(1, c.conv);
    }
}

}  // namespace

std::wstring FormatWide(size_t maxChars, const wchar_t* format, va_list args) {
    std::wstring out;
    // Nothing is read from args in this case.
    if (format == nullptr || maxChars == 0) return out;
    va_list ap;
    // The copy leaves the caller's va_list unconsumed.
    va_copy(ap, args);
    for (const wchar_t* p = format; *p != 0; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        ++p;
        Conversion c = ParseConversion(p);
        // A format that ends mid-conversion drops it: "abc%-5" gives "abc".
        if (c.conv == 0) break;
        size_t signLength = 0;
        const std::wstring body = ConvertArgument(c, &ap, signLength);
        AppendPadded(out, body, c.width, c.left, c.pad, signLength);
        // Stopping here leaves later arguments unread; the resize below trims whatever the last
        // piece added past the limit.
        if (out.size() >= maxChars - 1) break;
    }
    va_end(ap);
    if (out.size() > maxChars - 1) out.resize(maxChars - 1);
    return out;
}

void DebugLog(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogNamed(std::wstring(), format, args);
    va_end(args);
}

CDebugLogSource::CDebugLogSource() {
    ++g_openSources;
}

CDebugLogSource::~CDebugLogSource() {
    --g_openSources;
}

void CDebugLogSource::SetName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strName = name;
}

std::wstring CDebugLogSource::Prefix() const {
    // The count is atomic, so it is read before taking the lock; with fewer than two sources open,
    // no prefix appears.
    if (g_openSources.load() < 2) return std::wstring();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strName.empty() ? std::wstring() : L"[" + m_strName + L"] ";
}

void DebugLogFrom(const CDebugLogSource* source, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // A null source gives no prefix.
    LogNamed(source != nullptr ? source->Prefix() : std::wstring(), format, args);
    va_end(args);
}

void DebugOutputFrom(const CDebugLogSource* source, const std::wstring& text) {
    // The text goes out unformatted, untagged and uncut.
    platform::WriteDebugOutput(source != nullptr ? source->Prefix() + text : text);
}

void DebugPrint(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // A sink sees the text and the "\r\n" as two separate calls.
    std::wstring text = FormatWide(kPrintChars, format, args);
    va_end(args);
    platform::WriteDebugOutput(text);
    platform::WriteDebugOutput(L"\r\n");
}
