// What the receiver's face makes of pasted text, what it says for each state of the connection, and
// when it asks the service for a live code's names.

#include "receiver/face/FaceTexts.h"
#include "receiver/face/MetadataSchedule.h"
#include "receiver/face/PastedText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using korvid::MetadataSchedule;
using korvid::PastedTarget;
using korvid::ReceiverStatus;
namespace texts = korvid::faceTexts;
namespace colours = korvid::faceTexts::colours;

namespace
{
// A pasted code alone, or a link, must come back with this host and port. They differ from every
// host and port written in the table except localhost's 4242, so finding them in a result shows
// that the two fallback arguments were used.
constexpr const char* relayHost = "relay.example";
constexpr int relayPort = 4242;

// One row: the pasted text and all four fields of the target it must give. Rows of kind nothing or
// senderMenu expect an empty host, port 0 and an empty code, so a refused text must leave no
// half-read parts behind.
struct PastedCase
{
    const char* text;
    PastedTarget::Kind kind;
    const char* host;
    int port;
    const char* code;
};

TEST (PastedText, ReadsLinksAddressesAndCodes)
{
    using Kind = PastedTarget::Kind;
    // A link gives only its code: its own host and port are dropped, and the code ends at a slash,
    // a question mark, a hash or an at sign. Codes need four characters, in a link as well as
    // alone, counted as characters and not bytes. Ports run from 1 to 65535 with nothing after the
    // digits; 4294967297 is 2^32 + 1, which would pass as port 1 if it wrapped to 32 bits. Blank
    // text is not an error but asks for the sender menu.
    const PastedCase cases[] = {
        { "https://site.example/s/hlvry-abc", Kind::connect, relayHost, relayPort, "hlvry-abc" },
        { "https://site.example/s/hlvry-abc/", Kind::connect, relayHost, relayPort, "hlvry-abc" },
        { "https://site.example/s/hlvry-abc?from=mail", Kind::connect, relayHost, relayPort, "hlvry-abc" },
        { "https://site.example/s/hlvry-abc#now", Kind::connect, relayHost, relayPort, "hlvry-abc" },
        { "https://site.example/s/hlvry-abc@other.example:443", Kind::connect, relayHost, relayPort, "hlvry-abc" },
        { "  HTTP://site.example:8080/s/hlvry-abc  ", Kind::connect, relayHost, relayPort, "hlvry-abc" },
        { "https://other.example:443", Kind::nothing, "", 0, "" }, // a host and no path: no code
        { "https://site.example/s/abc", Kind::nothing, "", 0, "" },
        { "code@localhost:4242", Kind::connect, "localhost", 4242, "code" },
        { "192.0.2.2:47000", Kind::connect, "192.0.2.2", 47000, "" },
        { "code@192.0.2.2:47000", Kind::connect, "192.0.2.2", 47000, "code" },
        { " code @ studio.local :47000", Kind::connect, "studio.local", 47000, "code" },
        { "abc", Kind::nothing, "", 0, "" },
        { "abcd", Kind::connect, relayHost, relayPort, "abcd" },
        { "\xc3\xa9\xc3\xa9\xc3\xa9", Kind::nothing, "", 0, "" }, // three characters in six bytes
        { "", Kind::senderMenu, "", 0, "" },
        { " \t ", Kind::senderMenu, "", 0, "" },
        { ":47000", Kind::nothing, "", 0, "" },
        { "code@:47000", Kind::nothing, "", 0, "" },
        { "h:0", Kind::nothing, "", 0, "" },
        { "h:65535", Kind::connect, "h", 65535, "" },
        { "h:65536", Kind::nothing, "", 0, "" },
        { "h:4294967297", Kind::nothing, "", 0, "" },
        { "h:47000x", Kind::nothing, "", 0, "" },
        { "h:-1", Kind::nothing, "", 0, "" },
        { "h:", Kind::nothing, "", 0, "" },
    };

    for (const auto& c : cases)
    {
        // The expectations below carry on after a failure, so the trace is what ties each one to
        // its pasted text.
        SCOPED_TRACE (c.text);
        const auto target = korvid::readPastedText (c.text, relayHost, relayPort);
        EXPECT_EQ (target.kind, c.kind);
        EXPECT_EQ (target.host, c.host);
        EXPECT_EQ (target.port, c.port);
        EXPECT_EQ (target.code, c.code);
    }
}

TEST (FaceTexts, StatusLineForEachState)
{
    // The connected flag is looked at before the status: reconnecting still reads "not connected
    // yet" while the flag is false. With the flag set, idle reads the same as connecting.
    const struct
    {
        bool connected;
        ReceiverStatus status;
        texts::Line expected;
    } cases[] = {
        { false, ReceiverStatus::idle, { "not connected yet", colours::dim } },
        { false, ReceiverStatus::reconnecting, { "not connected yet", colours::dim } },
        { true, ReceiverStatus::idle, { "connecting", colours::dim } },
        { true, ReceiverStatus::connecting, { "connecting", colours::dim } },
        { true, ReceiverStatus::nothingArriving, { "connected - nothing arriving yet", colours::accent } },
        { true, ReceiverStatus::reconnecting, { "reconnecting\xe2\x80\xa6", colours::accent } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected.text);
        EXPECT_EQ (texts::statusLine (c.connected, c.status), c.expected);
    }
}

TEST (FaceTexts, ButtonEntryLineAndRows)
{
    // A true first argument gives "stop" whatever the entry holds. Otherwise the entry decides,
    // and blanks count as empty, so two spaces leave the button without text.
    EXPECT_EQ (texts::buttonText (true, ""), "stop");
    EXPECT_EQ (texts::buttonText (false, " abcd "), "go");
    EXPECT_EQ (texts::buttonText (false, "  "), "");

    const texts::Line hint { "paste a link or code", colours::dim };
    // With the first flag false, the third alone decides between the hint and an empty line; the
    // three names passed in are not shown.
    EXPECT_EQ (texts::entryLine (false, false, true, "t", "s", "l"), hint);
    EXPECT_EQ (texts::entryLine (false, false, false, "t", "s", "l"), texts::Line {});
    EXPECT_EQ (texts::entryLine (true, false, true, "t", "s", "l"), texts::Line {}); // connecting: nothing
    // With all three flags set, the first text that isn't empty wins, in the order "t", "s", "l".
    EXPECT_EQ (texts::entryLine (true, true, true, "t", "s", "l"), (texts::Line { "t", colours::text }));
    EXPECT_EQ (texts::entryLine (true, true, true, "", "s", "l"), (texts::Line { "s", colours::text }));
    EXPECT_EQ (texts::entryLine (true, true, true, "", "", "l"), (texts::Line { "l", colours::text }));

    // The name comes first. Without one, a code gives the general words "the studio" rather than
    // the label, and the label is used only when there is no code either.
    EXPECT_EQ (texts::liveFromName ("studio b", "code", "l"), "studio b");
    EXPECT_EQ (texts::liveFromName ("", "code", "l"), "the studio");
    EXPECT_EQ (texts::liveFromName ("", "", "lan studio"), "lan studio");

    // Zero has its own dimmed wording, and one takes the singular.
    EXPECT_EQ (texts::localStreamsRow (0), (texts::Line { "none on the network", colours::dim }));
    EXPECT_EQ (texts::localStreamsRow (1), (texts::Line { "1 stream found", colours::text }));
    EXPECT_EQ (texts::localStreamsRow (2), (texts::Line { "2 streams found", colours::text }));
}

TEST (FaceTexts, NearestLatencyAndElapsedTime)
{
    // A value halfway between two choices goes to the lower: 96 lies between 64 and 128 and gives
    // 64, while 97 gives 128. The same holds for 189 (128 and 250) and 750 (500 and 1000). Values
    // outside the choices end at the nearest one, 0 at 64 and 5000 at 1000.
    const struct
    {
        double ms;
        int expected;
    } latencies[] = { { 64, 64 }, { 96, 64 }, { 97, 128 }, { 189, 128 }, { 250, 250 }, { 750, 500 }, { 751, 1000 },
                      { 1000, 1000 }, { 0, 64 }, { 5000, 1000 } };

    // The function returns an index into latencyChoices, not milliseconds, so it must stay within
    // the table for every input.
    for (const auto& c : latencies)
        EXPECT_EQ (texts::latencyChoices[texts::nearestLatencyChoice (c.ms)].ms, c.expected) << c.ms;

    // Seconds are cut, not rounded: 5.9 shows 0:05. 192 is 3 * 60 + 12, and minutes run on past 59
    // instead of turning into hours. Negative and not-a-number times show as zero.
    EXPECT_EQ (texts::elapsedText (0), "0:00");
    EXPECT_EQ (texts::elapsedText (5.9), "0:05");
    EXPECT_EQ (texts::elapsedText (192), "3:12");
    EXPECT_EQ (texts::elapsedText (3600), "60:00");
    EXPECT_EQ (texts::elapsedText (-3), "0:00");
    EXPECT_EQ (texts::elapsedText (std::numeric_limits<double>::quiet_NaN()), "0:00");
}

TEST (FaceTexts, LevelBarsNewestAtTheRight)
{
    // Left edge 10, top 20, width 109, height 40: the last slot starts at 10 + 108 = 118 and the
    // middle of the height is at 40.
    const texts::BarArea area { 10, 20, 109, 40 }; // one unit per slot
    // One entry per slot, the largest number of lines levelBars is expected to write.
    std::vector<texts::BarLine> out (texts::barSlots);

    // No levels, whether by a null pointer or a count of zero, give no bars.
    EXPECT_EQ (texts::levelBars (nullptr, 5, area, out.data()), 0);
    const float none[1] {};
    EXPECT_EQ (texts::levelBars (none, 0, area, out.data()), 0);

    // A single level takes the rightmost slot. Its bar is centred on the middle: 0.5 of the height
    // 40 is 20, so it runs from 30 to 50.
    const float one[] = { 0.5f };
    ASSERT_EQ (texts::levelBars (one, 1, area, out.data()), 1);
    EXPECT_FLOAT_EQ (out[0].x, 118.0f);
    EXPECT_FLOAT_EQ (out[0].top, 30.0f);
    EXPECT_FLOAT_EQ (out[0].bottom, 50.0f);

    // More levels than slots: the returned count must stop at barSlots, or the write would run
    // past the end of out.
    std::vector<float> full (texts::barSlots + 10, 1.0f);
    full[0] = -1.0f;
    full[1] = 2.0f;
    full[2] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ (texts::levelBars (full.data(), (int) full.size(), area, out.data()), texts::barSlots);
    EXPECT_FLOAT_EQ (out[0].x, 10.0f);
    EXPECT_FLOAT_EQ (out[0].top, 40.0f); // below 0 counts as silence
    EXPECT_FLOAT_EQ (out[0].bottom, 40.0f);
    EXPECT_FLOAT_EQ (out[1].top, 20.0f); // above 1 fills the height and no more
    EXPECT_FLOAT_EQ (out[1].bottom, 60.0f);
    EXPECT_FLOAT_EQ (out[2].top, 40.0f); // not a number: silence
    EXPECT_FLOAT_EQ (out[texts::barSlots - 1].x, 118.0f);
}

TEST (MetadataSchedule, FetchesANewCodeAtOnceAndRetriesUntilANameArrives)
{
    MetadataSchedule schedule;
    // Neither an inactive receiver nor an empty code asks for a fetch, and neither uses up the
    // immediate fetch of the code that follows.
    EXPECT_FALSE (schedule.tick (false, "abcd"));
    EXPECT_FALSE (schedule.tick (true, ""));

    EXPECT_TRUE (schedule.tick (true, "abcd"));

    // After a fetch, retryTicks - 1 ticks stay quiet and the next one asks again.
    for (int i = 1; i < MetadataSchedule::retryTicks; ++i)
        ASSERT_FALSE (schedule.tick (true, "abcd")) << i;

    EXPECT_TRUE (schedule.tick (true, "abcd"));

    // Nothing usable came: still retried.
    EXPECT_TRUE (schedule.apply ("abcd", "", ""));

    // The empty answer was accepted, since its code matched, but only a usable name ends the
    // retries, so the same wait runs again.
    for (int i = 1; i < MetadataSchedule::retryTicks; ++i)
        ASSERT_FALSE (schedule.tick (true, "abcd"));

    EXPECT_TRUE (schedule.tick (true, "abcd"));

    // Names are stored without the white space around them, line ends included.
    EXPECT_TRUE (schedule.apply ("abcd", "  studio b ", " take 3\n"));
    EXPECT_EQ (schedule.getSender(), "studio b");
    EXPECT_EQ (schedule.getTitle(), "take 3");

    // Three full intervals without a request: the name has ended the retries for this code.
    for (int i = 0; i < 3 * MetadataSchedule::retryTicks; ++i)
        ASSERT_FALSE (schedule.tick (true, "abcd"));
}

TEST (MetadataSchedule, DropsALateAnswerForAnEarlierCode)
{
    MetadataSchedule schedule;
    ASSERT_TRUE (schedule.tick (true, "first"));
    // A changed code is fetched on the very next tick, without waiting out the interval of the
    // first.
    ASSERT_TRUE (schedule.tick (true, "second"));

    // Answers are matched by code against the latest fetch. Without this, a slow reply would put
    // the old studio's name on the new stream.
    EXPECT_FALSE (schedule.apply ("first", "old studio", "old title"));
    EXPECT_EQ (schedule.getSender(), "");
    EXPECT_EQ (schedule.getFetchedCode(), "second");

    // The late answer did not stop the new code's retries.
    for (int i = 1; i < MetadataSchedule::retryTicks; ++i)
        ASSERT_FALSE (schedule.tick (true, "second"));

    EXPECT_TRUE (schedule.tick (true, "second"));

    // Stopping forgets the names; an answer arriving after that is dropped too.
    ASSERT_TRUE (schedule.apply ("second", "studio", "title"));
    EXPECT_FALSE (schedule.tick (false, "second"));
    EXPECT_EQ (schedule.getSender(), "");
    EXPECT_EQ (schedule.getFetchedCode(), "");
    EXPECT_FALSE (schedule.apply ("second", "studio", "title"));
    // Since stopping forgot the code as well, the same code counts as new and is fetched at once.
    EXPECT_TRUE (schedule.tick (true, "second"));
}
} // namespace
