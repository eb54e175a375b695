// The debug log: text for a developer's debugger, never for the operator and never a file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>

// Formats like wvsprintfW: flags - 0 #, width, precision, h/l size prefixes, and the
// conversions d i u x X c s S %; %s takes a wide string. At most maxChars - 1 characters.
std::wstring FormatWide(size_t maxChars, const wchar_t* format, va_list args);

// "[NerioLogic] " + the formatted text, cut where the system's formatter stops (1023 characters).
void DebugLog(const wchar_t* format, ...);

// The formatted text (1023 characters at most), then "\r\n" as a second write.
void DebugPrint(const wchar_t* format, ...);

// Where debug lines of one serial line come from. While several sources are open in the process
// (a station's lines), each line names its source after the tag ("[NerioLogic] [COM3] ...");
// with one open, the lines read exactly as DebugLog writes them.
class CDebugLogSource {
  public:
    CDebugLogSource();
    ~CDebugLogSource();
    CDebugLogSource(const CDebugLogSource&) = delete;
    CDebugLogSource& operator=(const CDebugLogSource&) = delete;

    void SetName(const std::wstring& name);
    // The name as the lines carry it: "" while this is the only source open, or unnamed.
    std::wstring Prefix() const;

  private:
    mutable std::mutex m_mutex;
    std::wstring m_strName;
};

// DebugLog from source (null: plain DebugLog).
void DebugLogFrom(const CDebugLogSource* source, const wchar_t* format, ...);
// WriteDebugOutput of text as it stands, the source's name before it while several are open.
void DebugOutputFrom(const CDebugLogSource* source, const std::wstring& text);
