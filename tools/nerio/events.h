// The machine-readable side of a download: one JSON object per line, each naming its port. A
// station's lines report with it; the station shows them, and --json hands them to a line's
// MES as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tools/nerio/job_input.h"
#include "tools/nerio/line_mode.h"
#include "tools/nerio/logger.h"
#include "tools/nerio/session.h"

namespace nerio {

// A flat JSON object: keys with strings, numbers, true, false or null.
class JsonLine {
  public:
    JsonLine& Add(const char* key, const std::string& text);
    JsonLine& Add(const char* key, const char* text) { return Add(key, std::string(text)); }
    JsonLine& Add(const char* key, long number);
    JsonLine& Add(const char* key, int number) { return Add(key, static_cast<long>(number)); }
    JsonLine& Add(const char* key, bool value);
    JsonLine& AddSeconds(const char* key, double seconds);  // one decimal
    std::string Text() const { return "{" + m_body + "}"; }
    // Each value as its text (a string's own, a number's digits, true or false).
    const std::map<std::string, std::string>& Fields() const { return m_fields; }

  private:
    void Key(const char* key);
    std::string m_body;
    std::map<std::string, std::string> m_fields;
};

// The events' format, in every event's "format" field: raised when a field changes meaning
// or goes; new fields may come without it.
constexpr int kEventFormat = 1;

// An event's first fields: the format, the time, the port (none for the station's total) and
// the state.
JsonLine Event(const std::string& port, const char* state);
JsonLine TotalEvent(const char* state);

class SerialSource;

// Where a line's events go; called on the line's thread and on its worker, one at a time.
using EventSink = std::function<void(const JsonLine&)>;

// The download, or line mode, with every event to sink instead of the text lines. serials:
// where each job takes its serial number from; null without --serials. The exit status.
int RunEvents(Session& session, JobLogger& logger, const Arguments& args, const Job& job,
              SerialSource* serials, const EventSink& sink);

}  // namespace nerio
