/*
 * Checks the trace log by reading back the file it writes: the form of its lines, the filter for
 * slow paints, writing from several threads, and the watchdog that reports a blocked message
 * thread. Each test opens its own log in a temporary folder, and the first line is a heading, so
 * counts include it. The thread running the test is the message thread, so sleeping in it is what
 * the watchdog sees as a stall.
 */
#include "uploader/Trace.h"

#include "tests/support/TestSupport.h"
#include "tools/common/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <regex>
#include <thread>

using korvid::test::TempFolder;

namespace
{
struct TraceTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    TempFolder folder;
    juce::File log = folder / "trace.log";

    void SetUp() override { krtrace::openTrace (log); }

    juce::StringArray lines() const
    {
        juce::StringArray result;
        // Only the line feed is removed, so each line still ends in a carriage return, which the
        // patterns must match.
        result.addTokens (log.loadFileAsString(), "\n", "");
        result.removeEmptyStrings();
        return result;
    }

    /** The elapsed times of the stall lines. */
    std::vector<double> stalls() const
    {
        std::vector<double> times;
        // The second group is the length of the stall. The first is the time column at the start
        // of the line and is not used.
        const std::regex stall (R"(^ *([0-9.]+)  bg      !! message thread stalled ([0-9]+\.[0-9])ms\r$)");

        for (const auto& line : lines())
        {
            std::smatch match;
            const auto text = line.toStdString();

            if (std::regex_match (text, match, stall))
                times.push_back (std::stod (match[2]));
        }

        return times;
    }

    /** Blocks the message thread (this one) for ms, then lets it answer for a moment. */
    static void stallMessageThread (int ms)
    {
        juce::Thread::sleep (ms);
        // The loop has to run after the sleep so that the message thread answers again and the end
        // of the stall can be logged.
        korvid::tools::dispatchUntil ([] { return false; }, 500);
    }
};
} // namespace

TEST_F (TraceTest, LinesAsTheLogHoldsThem)
{
    krtrace::trace ("initialise");
    // Joining at once fixes the order of the lines.
    std::thread ([] { krtrace::trace ("from a pool thread"); }).join();
    {
        // The closing line is written when the scope ends, so the block must close before the log
        // is read.
        const krtrace::TraceScope scope ("staging");
    }

    const auto text = log.loadFileAsString().toStdString();
    // The time column is padded to three digits before the point, so this pattern fits only times
    // below 1000 ms.
    const std::regex expected ("ms      thread   event\r\n"
                               "[ ]{3}[ 0-9]{2}[0-9]\\.[0-9]  MSG     initialise\r\n"
                               "[ ]{3}[ 0-9]{2}[0-9]\\.[0-9]  bg      from a pool thread\r\n"
                               "[ ]{3}[ 0-9]{2}[0-9]\\.[0-9]  MSG     staging \\{\r\n"
                               "[ ]{3}[ 0-9]{2}[0-9]\\.[0-9]  MSG     staging \\} [0-9]+\\.[0-9]ms\r\n");
    EXPECT_TRUE (std::regex_match (text, expected)) << text;
}

TEST_F (TraceTest, OnlySlowPaintsWithTheirParts)
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // This paint starts now and has taken almost no time, so it leaves no line. The next one is
    // dated 25 ms back and does.
    krtrace::traceSlowPaint (now, 1.0, 2.0, 3.0, 4.0);
    krtrace::traceSlowPaint (now - 25.0, 1.26, 2.0, 3.0, 14.04);

    const auto written = lines();
    ASSERT_EQ (written.size(), 2);
    EXPECT_TRUE (std::regex_search (
        written[1].toStdString(),
        std::regex (
            R"(MSG     slow paint 2[5-9]\.[0-9]ms  \[shadow 1\.3 \| panel 2\.0 \| header 3\.0 \| body 14\.0\]\r$)")))
        << written[1];
}

TEST_F (TraceTest, TwoThreadsWritingAtOnceLeaveWholeLines)
{
    auto writeLines = [] (const char* who)
    {
        for (int i = 0; i < 1000; ++i)
            krtrace::trace (juce::String (who) + " line " + juce::String (i) + " " +
                            juce::String::repeatedString ("x", 200));
    };

    std::thread first (writeLines, "first"), second (writeLines, "second");
    first.join();
    second.join();

    const auto written = lines();
    // The heading and 1000 lines from each thread. The loop below starts at 1 to pass over the
    // heading.
    ASSERT_EQ (written.size(), 2001);
    const std::regex whole (R"(^ *[0-9]+\.[0-9]  bg      (first|second) line [0-9]+ x{200}\r$)");

    for (int i = 1; i < written.size(); ++i)
        ASSERT_TRUE (std::regex_match (written[i].toStdString(), whole)) << written[i];
}

TEST_F (TraceTest, AThreeSecondStallIsOneLine)
{
    krtrace::Watchdog watchdog;
    watchdog.startThread();
    // The message thread answers for a while first, so the stall begins with the watchdog already
    // running.
    korvid::tools::dispatchUntil ([] { return false; }, 300);

    stallMessageThread (3000);
    // The watchdog is stopped before the log is read, so it adds no line during the checks.
    watchdog.stopThread (500);

    const auto times = stalls();
    ASSERT_EQ (times.size(), 1u) << log.loadFileAsString();
    EXPECT_NEAR (times[0], 3000.0, 150.0);
}

TEST_F (TraceTest, ALongerStallIsALineEveryEightSeconds)
{
    krtrace::Watchdog watchdog;
    watchdog.startThread();
    korvid::tools::dispatchUntil ([] { return false; }, 300);

    stallMessageThread (9000);
    watchdog.stopThread (500);

    const auto times = stalls();
    ASSERT_EQ (times.size(), 2u) << log.loadFileAsString();
    // A stall of 9000 ms is reported once when it reaches 8000, and the remaining second or so
    // makes the second line.
    EXPECT_NEAR (times[0], 8000.0, 50.0);
    EXPECT_GT (times[1], 50.0);
    EXPECT_LT (times[1], 1100.0);
}
