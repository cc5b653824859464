// The built program on a display of its own: one instance per user, quitting in order on the
// signals a session sends, and tracing only when asked.

#include "UploaderProcess.h"

#include "tests/support/TestSupport.h"

#include <juce_data_structures/juce_data_structures.h>
#include <gtest/gtest.h>

#include <csignal>

using namespace korvid::test;

namespace
{
// The order of the members matters: display, settings and runtime folder are in the environment
// before a test body spawns the program, which takes its copy at the spawn. runtime comes before
// runtimeFolder, which reads its path.
struct UploaderProgram : ::testing::Test
{
    VirtualDisplay display;
    IsolatedSettings isolated;
    TempFolder runtime;
    ScopedEnvironmentVariable runtimeFolder{ "XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8() };
    TempFolder logs;

    void SetUp() override { ASSERT_TRUE (display.ready()); }

    /** Starts the program tracing into a log of its own; null unless it came up. */
    std::unique_ptr<UploaderProcess> start (const juce::String& name)
    {
        const auto log = logs / (name + ".log");
        // Set only while this function runs: the program spawned below keeps its own copy, and
        // programs started later by the test don't trace into this log.
        const ScopedEnvironmentVariable tracing ("KR_HELPER_TRACE", log.getFullPathName().toRawUTF8());
        auto program = std::make_unique<UploaderProcess>();

        // The trace is the sign of life: its "initialise" event shows that the program got past
        // its spawn. On a timeout, returning null also destroys program, which kills the child.
        if (! waitFor ([&] { return log.loadFileAsString().contains ("initialise"); }))
        {
            ADD_FAILURE() << name << " did not come up: " << program->output();
            return nullptr;
        }

        return program;
    }

    // Opens the file anew on each call, so it shows what a program has saved by then. Call it
    // after stop, as the window's place is stored at shutdown.
    juce::PropertiesFile settingsIn (const juce::String& folderName) const
    {
        return juce::PropertiesFile (
            isolated.settingsFolder().getSiblingFile (folderName).getChildFile ("Korvid.settings"), {});
    }
};
} // namespace

TEST_F (UploaderProgram, ASecondStartHandsOverToTheFirst)
{
    const ScopedEnvironmentVariable noNamespace ("KORVID_SETTINGS_NS", nullptr);
    auto first = start ("first");
    ASSERT_NE (first, nullptr);
    EXPECT_FALSE (windowIsViewable ("orvo Uploader")) << "it starts hidden";

    // The second start must end by itself with code 0 within ten seconds; the window looked for
    // next can then only be the first one's.
    const auto second = runProcess ({ uploaderExecutable().getFullPathName() }, 10000);
    EXPECT_EQ (second.exitCode, 0) << second.output;
    EXPECT_TRUE (waitFor ([] { return windowIsViewable ("orvo Uploader"); }))
        << "the first shows its window: " << runProcess ({ "xwininfo", "-root", "-tree" }).output << first->output();
    EXPECT_TRUE (first->running());

    // stop gives nothing on a timeout or a death by signal, and nothing is not equal to 0: this
    // passes only for a normal exit with code 0.
    EXPECT_EQ (first->stop (SIGTERM, 2000), 0);
}

TEST_F (UploaderProgram, TwoSettingsNamespacesRunSideBySide)
{
    // Declared outside the two blocks so that both programs outlive the variable each was started
    // under.
    std::unique_ptr<UploaderProcess> a, b;
    {
        const ScopedEnvironmentVariable ns ("KORVID_SETTINGS_NS", "a");
        a = start ("a");
    }
    {
        const ScopedEnvironmentVariable ns ("KORVID_SETTINGS_NS", "b");
        b = start ("b");
    }
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    juce::Thread::sleep (1000);
    EXPECT_TRUE (a->running());
    EXPECT_TRUE (b->running());
    EXPECT_EQ (a->stop (SIGTERM, 2000), 0);
    EXPECT_EQ (b->stop (SIGTERM, 2000), 0);
    EXPECT_TRUE (settingsIn ("HalvoryAudio-a").containsKey ("helperWinX")) << "each shut down in its own folder";
    EXPECT_TRUE (settingsIn ("HalvoryAudio-b").containsKey ("helperWinX"));
}

TEST_F (UploaderProgram, TheSessionsSignalsQuitInOrder)
{
    for (const int signal : { SIGTERM, SIGHUP, SIGINT })
    {
        // Without this, a helperWinX stored in the round before could pass for one stored on this
        // signal.
        isolated.settingsFile().deleteFile();
        // The signal's number gives each round a log of its own, such as "signal 15.log" for
        // SIGTERM, so start can't take an earlier round's "initialise" for this one's.
        auto program = start ("signal " + juce::String (signal));
        ASSERT_NE (program, nullptr);

        EXPECT_EQ (program->stop (signal, 2000), 0) << "signal " << signal << ": " << program->output();
        // Only an orderly shutdown stores the window's place.
        EXPECT_TRUE (settingsIn ("HalvoryAudio-test").containsKey ("helperWinX")) << "signal " << signal;
    }
}

TEST_F (UploaderProgram, TracesOnlyWhenAsked)
{
    {
        // Started without start, which would set the trace variable. With no trace to wait for,
        // the "intro:" line in its output tells that it is up.
        UploaderProcess untraced;
        ASSERT_TRUE (untraced.running());
        ASSERT_TRUE (waitFor ([&] { return untraced.output().contains ("intro:"); })) << untraced.output();
        EXPECT_FALSE (untraced.threadNames().contains ("kr-watchdog"));
        // Checked before the traced start below, which puts a log into this folder.
        EXPECT_TRUE (logs.get().findChildFiles (juce::File::findFiles, false).isEmpty());
        EXPECT_EQ (untraced.stop (SIGTERM, 2000), 0);
    }

    auto traced = start ("traced");
    ASSERT_NE (traced, nullptr);
    EXPECT_TRUE (traced->threadNames().contains ("kr-watchdog"));
    const auto lines = juce::StringArray::fromLines ((logs / "traced.log").loadFileAsString());
    EXPECT_EQ (lines[0], "ms      thread   event");
    // Only the end of the line is compared, as the time in front of it differs from run to run.
    EXPECT_TRUE (lines[1].endsWith ("  MSG     initialise")) << lines[1];
    EXPECT_EQ (traced->stop (SIGTERM, 2000), 0);
}
