// A program under test run as a shell runs it: its exit status and its output, read as it
// comes so a test can wait for a line. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Long enough for the slowest failure path of the FX1N profile (several 500 ms time-outs).
constexpr auto kOutputWait = std::chrono::seconds(30);

// The program each test binary is about; the binary defines it.
std::string DefaultProgram();

struct Outcome {
    int exit = -1;
    std::string output;  // stdout, with stderr unless they were kept apart
    std::string error;   // stderr when kept apart
    std::string LastLine() const;
};

struct RunOptions {
    std::string lang = "C";
    std::vector<std::string> env;  // NAME=value besides LANG and PATH
    // nerio's allowance for a PLC's turnaround (NERIO_TURNAROUND_MS): room for a test machine
    // so loaded that a reply is read late, which would cost a retry the wire did not expect.
    // "" keeps nerio's own, for the tests of its waits.
    std::string turnaroundMs = "1500";
    bool separateStderr = false;
    bool stderrTerminal = false;  // stderr on a pseudo-terminal, as at an operator's screen
    std::string program = DefaultProgram();
    std::string cwd;  // the folder it runs in; "" the test's own
};

// One run of the program, its output read as it comes so a test can wait for a line.
class Process {
  public:
    Process(std::vector<std::string> args, const RunOptions& o);
    ~Process();

    // Waits until stdout holds count lines equal to line; false when the program ended first.
    bool WaitForLine(const std::string& line, int count = 1);
    void Signal(int sig);
    bool Running() const { return m_pid > 0 && !m_finished; }

    Outcome Finish();

  private:
    static int Count(const std::string& text, const std::string& line);
    void Read(int out, int err);

    pid_t m_pid = -1;
    bool m_finished = false;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_out, m_err;
    bool m_eof = false;
};

Outcome RunProgram(std::vector<std::string> args, const RunOptions& o);

std::vector<std::string> Lines(const std::string& text);

std::string Replace(std::string text, const std::string& what, const std::string& with);

// What nerio, nerio-pack and fxsim all do with a command line: stdout starts with outStart and
// stderr is err; a usage error (64) leaves stdout empty and adds "Try '<name> --help'.".
void ExpectCommandLine(const Outcome& out, const std::string& name, int exit,
                       const std::string& outStart, const std::string& err);

// Waits until a request starting with prefix has been received count times; the fixture's
// simulator wakes the wait each time its transcript grows.
template <class Plc>
bool WaitForRequest(Plc& plc, const std::string& prefix, int count = 1) {
    return plc.WaitForRequests(
        [&](const std::vector<std::string>& rx) {
            int n = 0;
            for (const std::string& r : rx) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
            return n >= count;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kOutputWait));
}

}  // namespace testsupport
