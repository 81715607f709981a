// Hosts call the plug-in in orders of their own. These tests replay, through the bare VST 3 host
// (no run loop offered, every call from the host's own threads, as Ardour and Qtractor make them),
// the orders in which a user's settings were lost or the host showed values the plug-in no longer had.
#include "BareVst3Host.h"
#include "VornBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
// Each test runs on a thread of its own: the test program's main thread may have become the
// plug-in's message thread in another test, and these orders are about calls from elsewhere.
template <typename Test>
void onHostThread (Test&& test)
{
    std::thread host (std::forward<Test> (test));
    host.join();
}

const std::uint32_t gain = BareVst3Host::parameterId ("gain");
const std::uint32_t ceiling = BareVst3Host::parameterId ("ceiling");
const std::uint32_t release = BareVst3Host::parameterId ("release");
const std::uint32_t bypass = BareVst3Host::parameterId ("bypass");

// Normalised positions of the settings the tests use.
constexpr double brickwall = 4.0 / 4.0;  // the program parameter: program 4 of 0 to 4
constexpr double loudMaster = 2.0 / 4.0; // program 2
constexpr double gain12dB = 12.0 / 24.0;
constexpr double ceilingMinus1dB = 11.0 / 12.0;
const double release100ms = std::pow (99.0 / 999.0, 0.4);

// The parameter values in a state the plug-in saved, in natural units.
float savedValue (const juce::MemoryBlock& state, const char* id)
{
    const auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
    return static_cast<float> (tree.getChildWithProperty ("id", id).getProperty ("value", -1000.0));
}

TEST (HostCallOrder, AProjectReopensWithTheValuesSetByHandAfterAProgram)
{
    onHostThread (
        []
        {
            // The session: the host selects "Loud Master", then the user sets gain, ceiling and release.
            BareVst3Host session (VornBundle::builtBundle());
            ASSERT_TRUE (session.isReady()) << session.getError();
            session.processBlocks (2);
            session.setOnController (BareVst3Host::programParameterId, loudMaster);
            session.processBlocks (2);
            for (const auto& [id, value] : { std::pair { gain, gain12dB }, { ceiling, ceilingMinus1dB }, { release, release100ms } })
            {
                session.queueForNextBlock (id, value);
                session.setOnController (id, value);
            }
            session.processBlocks (2);
            const auto saved = session.getState();
            ASSERT_FLOAT_EQ (savedValue (saved, "gain"), 12.0f);

            // Reopening, in Ardour's order: the program it remembers, its controls (handed on with the
            // next block), then the plug-in's saved state; then it plays.
            BareVst3Host reopened (VornBundle::builtBundle());
            ASSERT_TRUE (reopened.isReady()) << reopened.getError();
            reopened.processBlocks (2);
            reopened.setOnController (BareVst3Host::programParameterId, loudMaster);
            reopened.queueForNextBlock (gain, gain12dB);
            reopened.queueForNextBlock (ceiling, ceilingMinus1dB);
            reopened.queueForNextBlock (release, release100ms);
            reopened.setState (saved);
            reopened.processBlocks (4);

            const auto now = reopened.getState();
            EXPECT_FLOAT_EQ (savedValue (now, "gain"), 12.0f) << "the program's gain came back over the saved one";
            EXPECT_FLOAT_EQ (savedValue (now, "ceiling"), -1.0f);
            EXPECT_FLOAT_EQ (savedValue (now, "release"), 100.0f);
            EXPECT_NEAR (reopened.shownValue (gain), gain12dB, 1.0e-6);
            EXPECT_NEAR (reopened.shownValue (ceiling), ceilingMinus1dB, 1.0e-6);
            EXPECT_NEAR (reopened.shownValue (release), release100ms, 1.0e-6);
        });
}

TEST (HostCallOrder, TheHostShowsTheValuesOfAProgramItSelects)
{
    onHostThread (
        []
        {
            BareVst3Host host (VornBundle::builtBundle());
            ASSERT_TRUE (host.isReady()) << host.getError();
            host.processBlocks (2);
            const struct
            {
                int program;
                float gainDb, ceilingDb, releaseMs;
            } programs[] = { { 2, 8.0f, -0.3f, 60.0f }, { 4, 12.0f, -0.1f, 40.0f }, { 0, 0.0f, -1.0f, 120.0f } };
            for (const auto& p : programs)
            {
                SCOPED_TRACE (p.program);
                host.setOnController (BareVst3Host::programParameterId, p.program / 4.0);
                // Called from the host's thread, the plug-in reports the program's values with its next block.
                host.processBlocks (1);
                EXPECT_NEAR (host.shownValue (gain), p.gainDb / 24.0f, 1.0e-6);
                EXPECT_NEAR (host.shownValue (ceiling), (p.ceilingDb + 12.0f) / 12.0f, 1.0e-6);
                EXPECT_NEAR (host.shownValue (release), std::pow ((p.releaseMs - 1.0) / 999.0, 0.4), 1.0e-6);

                const auto state = host.getState();
                EXPECT_FLOAT_EQ (savedValue (state, "gain"), p.gainDb);
                EXPECT_FLOAT_EQ (savedValue (state, "release"), p.releaseMs);
            }
        });
}

// What a project holds after the user's session: the host selects "Loud Master", then the user sets
// gain 5.12 dB and release 131 ms by hand; the host saves the plug-in's state and, as Qtractor does,
// every parameter's value as its edit controller has it, the program change included.
struct SavedProject
{
    juce::MemoryBlock state;
    std::vector<std::pair<std::uint32_t, double>> parameters; // in the host's order, the program last
};

constexpr double gain5dB = 5.12 / 24.0;
const double release131ms = std::pow (130.0 / 999.0, 0.4);

SavedProject userSession()
{
    BareVst3Host session (VornBundle::builtBundle());
    SavedProject project;
    if (! session.isReady())
    {
        ADD_FAILURE() << session.getError();
        return project;
    }
    session.processBlocks (2);
    session.setOnController (BareVst3Host::programParameterId, loudMaster);
    session.processBlocks (2);
    for (const auto& [id, value] : { std::pair { gain, gain5dB }, { release, release131ms } })
    {
        session.queueForNextBlock (id, value);
        session.setOnController (id, value);
    }
    session.processBlocks (2);
    project.state = session.getState();
    for (const auto id : { gain, ceiling, release, bypass, BareVst3Host::programParameterId })
        project.parameters.emplace_back (id, session.controllerValue (id));
    return project;
}

void expectTheUsersValues (BareVst3Host& host)
{
    const auto now = host.getState();
    EXPECT_NEAR (savedValue (now, "gain"), 5.12f, 1.0e-5f) << "the program's gain came back over the saved one";
    EXPECT_NEAR (savedValue (now, "ceiling"), -0.3f, 1.0e-5f); // as the host wrote it back, through its 0-1 scale
    EXPECT_FLOAT_EQ (savedValue (now, "release"), 131.0f);
}

// Playback starts: the host hands the component its saved parameter values with the first blocks.
// The user's values are what the plug-in holds and the host shows.
void playWithTheSavedValues (BareVst3Host& host, const SavedProject& project)
{
    for (const auto& [id, value] : project.parameters)
        if (id != BareVst3Host::programParameterId)
            host.queueForNextBlock (id, value);
    host.processBlocks (4);
    expectTheUsersValues (host);
    EXPECT_NEAR (host.shownValue (gain), gain5dB, 1.0e-6);
    EXPECT_NEAR (host.shownValue (release), release131ms, 1.0e-6);
}

// Reopening in Qtractor's order: the plug-in's state first, then the host's saved program; the
// saved parameter values follow only when playback starts. The host's program is the one the user
// picked (the plug-in reports its program to the host), either alone or with every other saved
// parameter written back to the controller, program last.
TEST (HostCallOrder, QtractorsOrderKeepsTheValuesSetByHandAfterAProgram)
{
    onHostThread (
        []
        {
            const auto project = userSession();
            ASSERT_FALSE (project.state.isEmpty());
            ASSERT_DOUBLE_EQ (project.parameters.back().second, loudMaster) << "the host's program names the user's";

            for (const bool everyParameter : { false, true })
            {
                SCOPED_TRACE (everyParameter ? "every parameter restored on the controller" : "the program alone");
                BareVst3Host reopened (VornBundle::builtBundle());
                ASSERT_TRUE (reopened.isReady()) << reopened.getError();
                reopened.setState (project.state);
                EXPECT_DOUBLE_EQ (reopened.controllerValue (BareVst3Host::programParameterId), loudMaster)
                    << "the restored state names its program";
                for (const auto& [id, value] : project.parameters)
                    if (everyParameter || id == BareVst3Host::programParameterId)
                        reopened.setOnController (id, value);
                // Saved again before playback, the project would keep these.
                expectTheUsersValues (reopened);

                playWithTheSavedValues (reopened, project);
            }
        });
}

// A project whose host program is stale (the host's program parameter was last moved to "Brickwall"
// and never followed the user's later choice): the host's program is a different one, which the
// plug-in applies as asked, and the saved parameter values then bring the user's settings back.
TEST (HostCallOrder, QtractorsOrderWithAStaleProgramEndsWithTheSavedValues)
{
    onHostThread (
        []
        {
            const auto project = userSession();
            ASSERT_FALSE (project.state.isEmpty());

            BareVst3Host reopened (VornBundle::builtBundle());
            ASSERT_TRUE (reopened.isReady()) << reopened.getError();
            reopened.setState (project.state);
            reopened.setOnController (BareVst3Host::programParameterId, brickwall);
            EXPECT_FLOAT_EQ (savedValue (reopened.getState(), "gain"), 12.0f) << "the host's program is applied";

            playWithTheSavedValues (reopened, project);
        });
}
} // namespace
