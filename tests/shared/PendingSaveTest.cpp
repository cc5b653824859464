// Recovery of an upload that was cut off: which notes are looked into, which link they find among
// links real uploads made, and what each answer of the service does to the note.

#include "AccountTestSupport.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
// Milliseconds, the unit of both the note's time and a link's createdAt. A note 23 hours old is
// thus 23 * 60 * 60000 = 82,800,000 below now().
constexpr juce::int64 minute = 60000;

// Each test writes a note, starts a client with resume() and then looks at the client's link and
// status and at whether the note survived.
struct PendingSave : AccountTest
{
    std::string token;

    void SetUp() override
    {
        AccountTest::SetUp();
        token = signInNewAccount();
    }

    // The time is taken as text so that a test can also store something that is no number, such as
    // "abc".
    void note (const juce::String& title, const juce::String& at)
    {
        file().setValue (SettingsKeys::pendingSaveTitle, title);
        file().setValue (SettingsKeys::pendingSaveAt, at);
        file().save();
    }

    void note (const juce::String& title, juce::int64 at) { note (title, juce::String (at)); }

    // The title alone decides whether there is a note. This reads the copy in memory, which
    // resume() reloads from disk before it returns.
    bool noteKept() { return file().getValue (SettingsKeys::pendingSaveTitle).isNotEmpty(); }

    /** A fresh client resumes the note, as the sender's processor does at its start; true once
        the studio link has been asked for (and the answer had time to come back). */
    bool resume()
    {
        // Requests of an earlier resume() in the same test would otherwise count as this client
        // having asked.
        clearLog();
        client = std::make_unique<ListenLaterClient> (settings);
        client->resumePendingSave();
        // Where no request is expected, the full three seconds pass before this gives false, so
        // those cases are slow by nature.
        const bool asked = dispatchUntil ([] { return ! requestsTo ("/api/studio-link").empty(); }, 3000);

        // Done once the note goes (the client shares this file); a note that stays is given time.
        dispatchUntil ([this] { return ! noteKept(); }, 2000);
        // The checks that follow should judge the note as it was saved, not just as it stands in
        // memory.
        file().reload();
        return asked;
    }

    /** Uploads a small file under this title through curl; the link's url and createdAt. */
    std::pair<juce::String, juce::int64> uploadLink (const std::string& title)
    {
        TempFolder folder;
        const auto take = folder / "take.wav";
        take.replaceWithText ("take bytes");
        const auto made = curl ({ "-H", bearer (token), "-F", "title=" + title, "-F",
                                  "file=@" + take.getFullPathName().toStdString(), fixtureUrl() + "/api/upload" });
        EXPECT_EQ (made.status, 200);

        // The list of links is asked for with a studio token, which is first obtained with the
        // account token; the upload itself uses the account token directly.
        const auto studio = studioTokenFor (fixtureUrl(), token);
        const auto listed = curl ({ "-H", bearer (studio), fixtureUrl() + "/api/links" }).json()["links"];

        // Matching by url rather than by title keeps this right when a test uploads the same title
        // twice.
        for (const auto& link : listed)
            if (link["url"] == made.json()["url"])
                return { juce::String (link["url"].get<std::string>()), link["createdAt"].get<juce::int64>() };

        // Marks the test as failed but lets it run on, with an empty url and a createdAt of 0.
        ADD_FAILURE() << "the upload is not among the links";
        return {};
    }
};

juce::int64 now()
{
    return juce::Time::currentTimeMillis();
}
} // namespace

TEST_F (PendingSave, OnlyANoteOfTheLastDayIsLookedInto)
{
    // 23 hours is inside the one-day limit, so the studio link must be asked for even though no
    // upload with this title was made.
    note ("a day ago", now() - 23 * 60 * minute);
    EXPECT_TRUE (resume());

    // None of these may lead to a request. Notes that are too old or lie in the future are also
    // removed, while one whose time cannot be read stays as it is.
    const struct
    {
        const char* name;
        juce::String at;
        bool dropped;
    } unread[] = {
        { "25 hours old", juce::String (now() - 25 * 60 * minute), true },
        { "stamped in the future", juce::String (now() + 10 * minute), true },
        { "not a time", "abc", false },
    };

    for (const auto& n : unread)
    {
        note ("old", n.at);
        EXPECT_FALSE (resume()) << n.name;
        EXPECT_EQ (noteKept(), ! n.dropped) << n.name;
    }
}

TEST_F (PendingSave, FindsTheLinkMadeWithinFifteenMinutes)
{
    // Made 20 minutes ago, so that notes on both sides of it lie in the past.
    advanceClock (fixtureUrl(), -20 * minute);
    // The link gets a createdAt about 20 minutes back. A note 15 minutes after it then still lies
    // some 5 minutes in the past; one stamped in the future would be dropped without a request,
    // and the ASSERT on resume() would fail.
    const auto [url, createdAt] = uploadLink ("night mix");
    advanceClock (fixtureUrl(), 20 * minute);

    // The limit itself is excluded on both sides: 14 min 59 s is 899,000 ms and matches, 15 min is
    // 900,000 ms and does not. A positive offset means that the note is later than the link.
    const struct
    {
        juce::int64 offset;
        bool found;
    } cases[] = {
        { 14 * minute + 59000, true },
        { -(14 * minute + 59000), true },
        { 15 * minute, false },
        { -15 * minute, false },
    };

    for (const auto& c : cases)
    {
        note ("night mix", createdAt + c.offset);
        ASSERT_TRUE (resume()) << c.offset;
        EXPECT_EQ (client->getLink(), c.found ? url : juce::String()) << c.offset;
        EXPECT_EQ (client->getStatus(), c.found ? "recovered your last save." : "") << c.offset;
        // The note goes in either case: once the links have been read, finding no match is a final
        // answer too.
        EXPECT_FALSE (noteKept()) << c.offset;
    }
}

TEST_F (PendingSave, OfTwoEqualTitlesTheFirstListedWins)
{
    uploadLink ("twice");
    const auto [second, createdAt] = uploadLink ("twice");
    const auto studio = studioTokenFor (fixtureUrl(), token);
    // The expected link is taken from the service's own list, so the test does not depend on
    // whether the older or the newer upload is listed first.
    const auto first = curl ({ "-H", bearer (studio), fixtureUrl() + "/api/links" }).json()["links"][0];

    note ("twice", createdAt);
    ASSERT_TRUE (resume());
    EXPECT_EQ (client->getLink().toStdString(), first["url"].get<std::string>());
}

TEST_F (PendingSave, ATitleOfAnotherCaseOrALinkWithoutUrlShowsNothing)
{
    const auto [url, createdAt] = uploadLink ("Night Mix");
    // The time matches exactly, so only the capital letters can keep the link from being found.
    note ("night mix", createdAt);
    ASSERT_TRUE (resume());
    EXPECT_EQ (client->getLink(), "");
    EXPECT_FALSE (noteKept());

    // The made-up answer has a link that fits in both title and time but has no url, so the
    // missing url is the only reason left to show nothing.
    addRule (fixtureUrl(),
             { { "path", "/api/links" },
               { "status", 200 },
               { "body", Json{ { "links", { { { "createdAt", createdAt }, { "title", "Night Mix" } } } } }.dump() } });
    note ("Night Mix", createdAt);
    ASSERT_TRUE (resume());
    EXPECT_EQ (client->getLink(), "");
    EXPECT_EQ (client->getStatus(), "");
    EXPECT_FALSE (noteKept());
}

TEST_F (PendingSave, EachRefusalOrSilenceDecidesTheNote)
{
    // A 401 for the studio link or a 500 for the links ends the recovery and drops the note. A
    // studio link without its token, or a connection that breaks off, keeps the note for a later
    // start.
    const struct
    {
        const char* name;
        Json rule;
        bool kept;
    } cases[] = {
        { "studio link 401", { { "path", "/api/studio-link" }, { "status", 401 } }, false },
        { "no #t= in the studio link",
          { { "path", "/api/studio-link" },
            { "status", 200 },
            { "body", R"({"url":"http://localhost:8742/studio"})" } },
          true },
        { "links 500", { { "path", "/api/links" }, { "status", 500 } }, false },
        { "service down", { { "path", "/api/studio-link" }, { "drop", true } }, true },
    };

    for (const auto& c : cases)
    {
        // Rules from the case before would otherwise still answer; a refused studio link, for
        // example, would hide the links 500.
        clearRules (fixtureUrl());
        addRule (fixtureUrl(), c.rule);
        note ("cut off", now() - minute);
        ASSERT_TRUE (resume()) << c.name;
        EXPECT_EQ (noteKept(), c.kept) << c.name;
        EXPECT_EQ (client->token(), juce::String (token)) << c.name << ": the account token stays";
        EXPECT_EQ (client->getLink(), "") << c.name;
    }
}

TEST_F (PendingSave, SignedOutTheNoteIsDroppedUnasked)
{
    // An empty token means signed out. The note is only a minute old, so its age cannot be why it
    // is dropped.
    writeAccountToken (file(), {});
    note ("cut off", now() - minute);
    EXPECT_FALSE (resume());
    EXPECT_FALSE (noteKept());
}
