#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "platform/process.h"

namespace platform {

namespace {

constexpr int kExitSignalBase = 128;  // + the signal's number, as a shell reports it
constexpr size_t kReadChunk = 4096;
// What the child reports when exec failed; 127 as a shell does for a command it cannot run.
constexpr int kExecFailed = 127;

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    int out = -1;  // the read end of the child's standard output
    int in = -1;   // the write end of the child's standard input
    std::string pending;
    bool waited = false;
    int status = 0;
};

ChildProcess::ChildProcess() : m_impl(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
    if (m_impl->pid > 0 && !m_impl->waited) Wait();
    if (m_impl->out >= 0) close(m_impl->out);
    if (m_impl->in >= 0) close(m_impl->in);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, int& error) {
    // A child that has ended makes a write to its input fail with EPIPE, not end this process.
    signal(SIGPIPE, SIG_IGN);
    int pipeFds[2], inFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    if (pipe2(inFds, O_CLOEXEC) != 0) {
        error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        close(inFds[0]);
        close(inFds[1]);
        return false;
    }
    if (pid == 0) {
        // A process group of its own: the terminal's Ctrl-C goes to the parent alone. A parent
        // that dies without passing one on still ends its children's jobs.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGINT);
        signal(SIGPIPE, SIG_DFL);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(inFds[0], STDIN_FILENO);
        execv(args[0], args.data());
        _exit(kExecFailed);
    }
    close(pipeFds[1]);
    close(inFds[0]);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    m_impl->pid = pid;
    m_impl->out = pipeFds[0];
    m_impl->in = inFds[1];
    return true;
}

bool ChildProcess::ReadLines(std::vector<std::string>& lines) {
    if (m_impl->out < 0) return false;
    char buffer[kReadChunk];
    bool open = true;
    for (;;) {
        const ssize_t n = read(m_impl->out, buffer, sizeof buffer);
        if (n > 0) {
            m_impl->pending.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: nothing more for now; 0 or another error: the output is closed.
        open = n < 0 && errno == EAGAIN;
        break;
    }
    for (size_t end; (end = m_impl->pending.find('\n')) != std::string::npos;) {
        lines.push_back(m_impl->pending.substr(0, end));
        m_impl->pending.erase(0, end + 1);
    }
    if (open) return true;
    if (!m_impl->pending.empty()) lines.push_back(m_impl->pending);
    m_impl->pending.clear();
    close(m_impl->out);
    m_impl->out = -1;
    return false;
}

bool ChildProcess::Send(const std::string& line) {
    if (m_impl->in < 0) return false;
    // A line is far shorter than a pipe's buffer: it goes in one write, never blocking long.
    const std::string text = line + "\n";
    ssize_t n;
    do {
        n = write(m_impl->in, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(text.size())) return true;
    close(m_impl->in);
    m_impl->in = -1;
    return false;
}

void ChildProcess::Interrupt() {
    if (m_impl->pid > 0 && !m_impl->waited) kill(m_impl->pid, SIGINT);
}

int ChildProcess::Wait() {
    if (m_impl->pid <= 0) return kExecFailed;
    if (!m_impl->waited) {
        int status = 0;
        while (waitpid(m_impl->pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_impl->waited = true;
        m_impl->status = WIFEXITED(status)     ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? kExitSignalBase + WTERMSIG(status)
                                               : kExecFailed;
    }
    return m_impl->status;
}

intptr_t ChildProcess::OutputHandle() const {
    return m_impl->out;
}

void WaitForOutput(const std::vector<ChildProcess*>& children, std::chrono::milliseconds time) {
    std::vector<pollfd> fds;
    for (ChildProcess* c : children) {
        const intptr_t fd = c->OutputHandle();
        if (fd >= 0) fds.push_back({static_cast<int>(fd), POLLIN, 0});
    }
    poll(fds.data(), fds.size(), static_cast<int>(time.count()));
}

std::string OwnProgramPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

int TerminalColumns() {
    if (isatty(STDOUT_FILENO) != 1) return 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
    return ws.ws_col;
}

}  // namespace platform
