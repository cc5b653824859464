// The live metadata fetch on the receiver processor's own thread, against the shared stand-in: the
// escaped path without authorisation, the answers that count as none, and closing during a stall.

#include "receiver/ReceiverProcessor.h"

#include "tests/shared/AccountTestSupport.h"

#include <chrono>

using namespace korvid;
using namespace korvid::test;

namespace
{
struct LiveMetadataTest : AccountTest
{
    std::unique_ptr<ReceiverProcessor> processor = std::make_unique<ReceiverProcessor>();

    /** Fetches the code's names and waits for the answer on the message thread. */
    std::optional<LiveMetadata> fetch (const juce::String& code)
    {
        std::optional<LiveMetadata> answer;
        processor->fetchLiveMetadata (code, [&] (const LiveMetadata& meta) { answer = meta; });

        if (! dispatchUntil ([&] { return answer.has_value(); }, 20000))
            return {};

        return answer;
    }

    void registerCode (const juce::String& code, const juce::String& name)
    {
        int answered = -1;
        client->registerLive (code, name, [&] (int status) { answered = status; });
        ASSERT_TRUE (dispatchUntil ([&] { return answered != -1; }));
        ASSERT_EQ (answered, 200);
    }

    static std::vector<Json> metaRequests()
    {
        std::vector<Json> found;

        for (const auto& r : loggedRequests())
            if (juce::String (r.value ("path", "")).startsWith ("/live/"))
                found.push_back (r);

        return found;
    }
};

TEST_F (LiveMetadataTest, AsksForTheEscapedCodeWithoutAuthorisation)
{
    signInNewAccount();
    const auto code = juce::String::fromUTF8 ("hlvry-a/b \xc3\xa9");
    registerCode (code, " Studio B ");
    clearLog();

    const auto meta = fetch (code);
    ASSERT_TRUE (meta.has_value());
    EXPECT_EQ (meta->senderName, " Studio B "); // trimmed by the face, which keeps it
    EXPECT_EQ (meta->title, "");

    const auto requests = metaRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0]["method"], "GET");
    EXPECT_EQ (requests[0]["target"], "/live/hlvry-a%2Fb%20%C3%A9/meta");

    for (const auto& h : requests[0]["headers"])
        EXPECT_FALSE (juce::String (h[0].get<std::string>()).equalsIgnoreCase ("Authorization"));
}

TEST_F (LiveMetadataTest, AnswersThatSayNothingUsableLeaveTheNamesEmpty)
{
    signInNewAccount();
    registerCode ("hlvry-meta", "studio b");

    // Past the 64 KiB the face reads (and under what one argument of the rule's curl may carry).
    const std::string padding (100 * 1024, 'x');
    const struct
    {
        const char* what;
        Json rule;
    } cases[] = {
        { "404", { { "status", 404 }, { "body", "{\"senderName\": \"studio b\"}" } } },
        { "not json", { { "status", 200 }, { "body", "studio b" }, { "contentType", "text/plain" } } },
        { "numbers", { { "status", 200 }, { "body", "{\"senderName\": 5, \"title\": 7}" } } },
        { "100 KiB", { { "status", 200 }, { "body", "{\"senderName\": \"studio b\", \"pad\": \"" + padding + "\"}" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto rule = c.rule;
        rule["path"] = "/live/*";
        rule["contentType"] = rule.value ("contentType", "application/json");
        addRule (fixtureUrl(), rule);

        const auto meta = fetch ("hlvry-meta");
        ASSERT_TRUE (meta.has_value());
        EXPECT_EQ (meta->senderName, "");
        EXPECT_EQ (meta->title, "");

        // The next try, once the service answers again, has the name.
        clearRules (fixtureUrl());
        const auto again = fetch ("hlvry-meta");
        ASSERT_TRUE (again.has_value());
        EXPECT_EQ (again->senderName, "studio b");
    }
}

TEST_F (LiveMetadataTest, ClosingDuringAStallEndsTheFetch)
{
    addRule (fixtureUrl(), { { "path", "/live/*" }, { "stall", true } });
    processor->fetchLiveMetadata ("hlvry-stall", [] (const LiveMetadata&) {});
    ASSERT_TRUE (dispatchUntil ([] { return ! metaRequests().empty(); }, 5000));

    const auto started = std::chrono::steady_clock::now();
    processor.reset();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT (took, std::chrono::seconds (1)); // the stall would hold it 10 s
}
} // namespace
