// POSIX peer: the simulator runs in the test process on its own pseudo-terminal.
#include <string>

#include "serial/serial_port.h"
#include "tests/support/sim_peer.h"
#include "tools/fxsim/fxsim.h"

namespace testsupport {

namespace {
// COM number under which SetComDevice maps the simulator's pty slave, and which Port() reports to
// a line.
constexpr int kSimComPort = 5;
}

// server is declared after sim so it is destroyed first, as it is built over *sim.
struct SimPeer::Impl {
    std::unique_ptr<fxsim::Simulator> sim;
    std::unique_ptr<fxsim::PtyServer> server;
    std::string error;
};

// An unknown profile or a server that fails leaves error set and no COM mapping; sim may then be
// null, which Control and WaitForTranscript check.
SimPeer::SimPeer(const char* profileKey) : m_impl(new Impl) {
    fxsim::Options o;
    if (!fxsim::ParseProfile(profileKey, &o.profile)) {
        m_impl->error = std::string("unknown profile ") + profileKey;
        return;
    }
    m_impl->sim = std::make_unique<fxsim::Simulator>(o);
    m_impl->server = std::make_unique<fxsim::PtyServer>(*m_impl->sim, "");
    if (!m_impl->server->Ok()) {
        m_impl->error = m_impl->server->Error();
        return;
    }
    SetComDevice(kSimComPort, m_impl->server->SlavePath());
}

// The COM mapping is cleared before the server and its pty go away.
SimPeer::~SimPeer() {
    SetComDevice(kSimComPort, "");
    m_impl->server.reset();
}

// The in-process simulator serves whichever profile was asked for; a failed start shows only in
// Error().
bool SimPeer::Available() const {
    return true;
}

std::string SimPeer::Error() const {
    return m_impl->error;
}

int SimPeer::Port() const {
    return kSimComPort;
}

bool SimPeer::WaitForTranscript(const std::function<bool(const std::vector<std::string>&)>& until,
                                std::chrono::milliseconds limit) {
    return m_impl->sim && m_impl->sim->WaitForTranscript(until, limit);
}

bool SimPeer::AnswersAtOnce() const {
    return true;
}

std::string SimPeer::Control(const std::string& line) {
    if (!m_impl->sim) return "err no simulator";
    return m_impl->sim->Control(line);
}

}  // namespace testsupport
