// Fixture of the link tests: one profile, a fresh simulated PLC on a COM port, a closed port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/plc_link.h"
#include "profiles/profile.h"
#include "tests/support/quick_profile.h"
#include "tests/support/sim_peer.h"

namespace linktest {

inline std::vector<std::string> Tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string s; in >> s;) t.push_back(s);
    return t;
}

// Transcript lines of one direction ("rx" or "tx").
inline std::vector<std::string> Lines(const std::vector<std::string>& transcript, const char* dir) {
    std::vector<std::string> out;
    for (const std::string& l : transcript) {
        if (l.compare(0, 3, std::string(dir) + " ") == 0) out.push_back(l);
    }
    return out;
}

// An rx line without its trailing sum digits: the simulator already refuses a wrong sum.
inline std::string NoSum(const std::string& line) {
    return line.substr(0, line.find_last_of(' '));
}

// A fresh line of the profile under test (its port closed, its image zero) per test.
inline const tagProfileTraits& ProfileOrFX2N(const char* key) {
    const tagProfileTraits* p = FindProfile(key);
    return p != nullptr ? *p : kProfileFX2N;
}

class SimTest : public ::testing::TestWithParam<const char*> {
  protected:
    SimTest() : line(ProfileOrFX2N(GetParam())), PlcRam(line.PlcRam()) {}

    void SetUp() override {
        m_profile = FindProfile(GetParam());
        ASSERT_NE(m_profile, nullptr);
        m_peer = std::make_unique<testsupport::SimPeer>(GetParam());
        if (!m_peer->Available()) GTEST_SKIP() << "this run serves another profile";
        ASSERT_EQ(m_peer->Error(), "");
        line.SelectPort(m_peer->Port());
    }
    void TearDown() override {
        line.Port().Close();
        line.SelectPort(-1);
        m_peer.reset();
    }
    // For a test whose point is the result code and the frames, not the timing: a copy of the
    // profile with short time-outs, when the peer answers at once.
    void UseQuickTimeouts() {
        if (m_peer->AnswersAtOnce()) line.SetProfile(testsupport::QuickTimeouts(*m_profile));
    }
    bool Extended() const { return m_profile->extendedCommands; }
    std::vector<std::string> Rx() { return Lines(m_peer->Transcript(), "rx"); }
    std::vector<std::string> Tx() { return Lines(m_peer->Transcript(), "tx"); }
    void Sim(const std::string& command) { ASSERT_EQ(m_peer->Control(command), "ok") << command; }

    CPlcLink line;
    uint8_t* const PlcRam;  // the line's image
    const tagProfileTraits* m_profile = nullptr;
    std::unique_ptr<testsupport::SimPeer> m_peer;
};

inline std::string ProfileName(const ::testing::TestParamInfo<const char*>& info) {
    return info.param;
}

}  // namespace linktest
