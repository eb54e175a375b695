/*
 * Starts a program with posix_spawn under a small fixed environment and hands the read ends of its
 * stdout and stderr (merged, a second pipe, or a pseudo-terminal) to a reader thread. The thread
 * appends what arrives to shared buffers under a mutex and wakes waiters through a condition
 * variable, which WaitForLine uses to wait for a line. Finish joins the reader before reaping the
 * child, so the Outcome holds everything written. The destructor kills a child still running and
 * finishes it. RunProgram is the one-shot form, and the free helpers check its result.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

extern char** environ;

namespace testsupport {

// Trailing newlines are dropped first, so "a\nb\n\n" gives "b"; output without any newline comes
// back whole.
std::string Outcome::LastLine() const {
    std::string s = output;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    size_t cut = s.rfind('\n');
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

// args is taken by value so the program name can be put in front and argv can point into these
// strings, which must outlive posix_spawn.
Process::Process(std::vector<std::string> args, const RunOptions& o) {
    args.insert(args.begin(), o.program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child sees only these variables, the test's extras, the turnaround and any ASAN_OPTIONS
    // of the test process; the rest of the caller's environment is not passed on.
    std::vector<std::string> env = {"LANG=" + o.lang, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), o.env.begin(), o.env.end());
    if (!o.turnaroundMs.empty()) env.push_back("NERIO_TURNAROUND_MS=" + o.turnaroundMs);
    for (char** e = environ; *e != nullptr; ++e) {
        // rfind at position 0 is a prefix test.
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // err stays -1 when stderr shares stdout's pipe; err[1] >= 0 below picks a separate stderr.
    int out[2], err[2] = {-1, -1};
    // On any setup failure m_pid stays -1, so Finish returns a default Outcome with exit -1 and
    // the destructor does nothing.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (o.stderrTerminal) {
        err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) return;
        err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err[1] < 0) return;
    } else if (o.separateStderr && pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // With no separate stderr, fd 2 is the stdout pipe too, so both streams interleave in output
    // in the order written.
    posix_spawn_file_actions_adddup2(&fa, err[1] >= 0 ? err[1] : out[1], 2);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
    int failed = posix_spawn(&m_pid, o.program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its write ends; while one stayed open the reader would never see end of
    // file.
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    if (failed != 0) {
        m_pid = -1;
        close(out[0]);
        if (err[0] >= 0) close(err[0]);
        return;
    }
    // The reader owns the read ends and closes each one when it ends.
    m_reader = std::thread([this, o0 = out[0], e0 = err[0]] { Read(o0, e0); });
}

Process::~Process() {
    if (m_pid > 0 && !m_finished) {
        kill(m_pid, SIGKILL);
        Finish();
    }
}

bool Process::WaitForLine(const std::string& line, int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also wakes on m_eof, so a program that ended early returns at once instead of
    // after kOutputWait; the recount makes a time-out or end of output give false unless count was
    // reached.
    m_cv.wait_for(lock, kOutputWait, [&] { return Count(m_out, line) >= count || m_eof; });
    return Count(m_out, line) >= count;
}

void Process::Signal(int sig) {
    kill(m_pid, sig);
}

Outcome Process::Finish() {
    Outcome o;
    if (m_pid <= 0) return o;
    // The join must come first: the reader ends only when every write end is closed, and the
    // buffers are then final without taking the lock.
    if (m_reader.joinable()) m_reader.join();
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_finished = true;
    // A child ended by a signal, such as the destructor's SIGKILL, reports -1.
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.output = m_out;
    o.error = m_err;
    return o;
}

// Only lines closed by '\n' count, so a line still arriving is never matched: "ok\nok" against
// "ok" gives 1.
int Process::Count(const std::string& text, const std::string& line) {
    int n = 0;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (text.compare(start, end - start, line) == 0) ++n;
    }
    return n;
}

void Process::Read(int out, int err) {
    // poll ignores entries with a negative fd, which covers an absent stderr and each stream
    // closed below.
    struct pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = err >= 0 ? 2 : 1;
    char buf[4096];
    while (open > 0) {
        // A poll error ends reading as if both streams had closed, so m_eof is still set.
        if (poll(p, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {  // end of a pipe; EIO on a terminal whose child side closed
                close(p[i].fd);
                p[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            (i == 0 ? m_out : m_err).append(buf, static_cast<size_t>(n));
            m_cv.notify_all();
        }
    }
    // Set after the loop so waiters stop waiting once nothing more can arrive.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eof = true;
    m_cv.notify_all();
}

Outcome RunProgram(std::vector<std::string> args, const RunOptions& o) {
    // Finish marks the process finished, so the temporary's destructor kills nothing.
    return Process(std::move(args), o).Finish();
}

// getline drops each newline; a last line without one is still returned, and a trailing newline
// adds no empty entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
    return text;
}

void ExpectCommandLine(const Outcome& out, const std::string& name, int exit,
                       const std::string& outStart, const std::string& err) {
    // Same value as the tools' EX_USAGE.
    constexpr int kExitUsage = 64;
    EXPECT_EQ(out.exit, exit);
    // A prefix check: only the start of stdout is compared.
    EXPECT_EQ(out.output.substr(0, outStart.size()), outStart) << out.output;
    // A usage error must also leave stdout empty; err holds the "<name>: problem" line that comes
    // before the hint.
    if (exit == kExitUsage) {
        EXPECT_EQ(out.output, "");
        EXPECT_EQ(out.error, err + "Try '" + name + " --help'.\n");
    } else {
        EXPECT_EQ(out.error, err) << out.output;
    }
}

}  // namespace testsupport
