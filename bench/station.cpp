// The station's throughput: 32 paced simulated FX2N PLCs on 32 ptys, 8000 program bytes with
// verify, all at once through one nerio (one process, a line per port), then one alone; the
// ratio of the two rates and the CPU time the station spent per port, as a share of the wall
// time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Each simulator gets its own pty link under the temp folder, and all of them go to one nerio run
// as repeated --port arguments.
constexpr int kPorts = 32;
constexpr int kTurnaroundMs = 2;
constexpr size_t kParamBytes = 92;
constexpr size_t kProgramBytes = 8000;
// 4 classes of 2000 bytes give the 8000 program bytes below.
constexpr uint8_t kSizeClass8000 = 4;  // FX2N: 2000 bytes per class
constexpr auto kLinkWait = std::chrono::seconds(5);
constexpr double kGoalRatio = 0.97;
constexpr double kGoalCpuPercent = 0.5;

// Whole seconds plus microseconds, e.g. 1 s and 250000 µs give 1.25.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// RUSAGE_CHILDREN counts only children already waited for, so the simulators, which are reaped
// only at the end, never enter a measurement.
double ChildrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// args is taken by value so that data() gives the writable char* that argv needs; argv[0] is used
// as a path, with no PATH search.
pid_t Spawn(std::vector<std::string> args, const std::string& out) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty out leaves stdout inherited; otherwise the child's stdout is that file, truncated.
    if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        std::fprintf(stderr, "bench_station: cannot start %s (error %d)\n", argv[0], err);
        return -1;
    }
    return pid;
}

// The defaults stay when the spawn fails: no time, status -1, nothing passed.
struct Run {
    double wall = 0;
    double cpu = 0;
    int status = -1;
    int passed = 0;
};

// One nerio run to its end: its wall time and its CPU time.
Run Download(const std::vector<std::string>& ports, const std::string& image,
             const std::string& out) {
    std::vector<std::string> args = {NERIO_PROGRAM, "download", "--profile", "fx2n", "--verify"};
    for (const std::string& p : ports) args.insert(args.end(), {"--port", p});
    args.push_back(image);
    Run r;
    // CPU of waited-for children before and after this one nerio is reaped; the difference is
    // nerio's own CPU.
    const double cpu = ChildrenCpu();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(args, out);
    if (pid < 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = ChildrenCpu() - cpu;
    // A nerio killed by a signal reads as exit -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Counts lines that begin with "PASS " or that read "Download completed!"; rfind at
        // position 0 tests only the line's start.
        r.passed += line.rfind("PASS ", 0) == 0 || line == "Download completed!" ? 1 : 0;
    }
    return r;
}

}  // namespace

int main() {
    char dirTemplate[] = "/tmp/bench_station.XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return 1;
    const std::string dir = dirTemplate;
    std::vector<uint8_t> image(kParamBytes + kProgramBytes);
    // A varying byte pattern, wrapping at 256: i = 37 gives 262, stored as 6.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    image[0] = kSizeClass8000;
    const std::string imagePath = dir + "/image.bin";
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    std::vector<pid_t> sims;
    std::vector<std::string> ports;
    for (int i = 0; i < kPorts; ++i) {
        const std::string link = dir + "/plc" + std::to_string(i);
        sims.push_back(Spawn({FXSIM_PROGRAM, "--profile", "fx2n", "--link", link, "--pace",
                              "--turnaround", std::to_string(kTurnaroundMs)},
                             "/dev/null"));
        struct stat st;
        const auto deadline = std::chrono::steady_clock::now() + kLinkWait;
        // Waits in 10 ms steps, up to 5 s, until the link path exists; lstat sees the link itself.
        // A link that never appears is still added, and its download then fails the pass count.
        while (lstat(link.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ports.push_back(link);
    }

    std::printf("station: %d paced FX2N PLCs, %zu program bytes, verify\n", kPorts, kProgramBytes);
    std::fflush(stdout);
    const Run all = Download(ports, imagePath, dir + "/all.txt");
    std::printf("all at once: %.2f s, %d of %d PASS, exit %d, CPU %.3f s\n", all.wall, all.passed,
                kPorts, all.status, all.cpu);
    std::fflush(stdout);
    // The lone run uses port 0, whose simulator was already used by the first run.
    const Run one = Download({ports[0]}, imagePath, dir + "/one.txt");
    std::printf("one alone:   %.2f s, %d of 1 PASS, exit %d, CPU %.3f s\n", one.wall, one.passed,
                one.status, one.cpu);

    // The simulators are stopped and reaped before the results are judged, so every exit path
    // leaves none behind.
    for (pid_t s : sims) kill(s, SIGTERM);
    for (pid_t s : sims) waitpid(s, nullptr, 0);
    std::filesystem::remove_all(dir);
    if (all.passed != kPorts || one.passed != 1) {
        std::printf("not every download passed: no figures\n");
        return 1;
    }
    // Ports per second together over ports per second alone: with 10 s for all 32 and 9.8 s for
    // one, 3.2 / 0.102 gives about 31.4, against a goal of 0.97 × 32 = 31.04.
    const double ratio = (kPorts / all.wall) / (1 / one.wall);
    // Example: 0.8 s of CPU / 32 ports / 10 s wall × 100 = 0.25 %.
    const double cpuPercent = all.cpu / kPorts / all.wall * 100;
    std::printf("throughput: %.2f x one port's (goal >= %.2f)\n", ratio, kGoalRatio * kPorts);
    std::printf("CPU per port: %.3f %% of the wall time (goal <= %.1f %%)\n", cpuPercent,
                kGoalCpuPercent);
    return 0;
}
