// The links list and link edits, with the studio token.

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace korvid::test;

namespace
{
// Every test gets an account of its own, so list() holds just what that test uploaded, although
// the service at fixtureUrl() is not started here. Uploads go out under token, while reading and
// editing links take the studio token derived from it.
struct Links : ::testing::Test
{
    const std::string base = fixtureUrl();
    std::string token, studio;
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("orvo-links-" + uniqueEmail() + ".wav");

    void SetUp() override
    {
        clearRules (base);
        token = makeAccount (base, uniqueEmail());
        studio = studioTokenFor (base, token);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before curl opens it.
        std::ofstream (file, std::ios::binary) << std::string (1000, 'a');
    }

    void TearDown() override { std::filesystem::remove (file); }

    std::string upload (const std::string& title)
    {
        const auto r = curl (
            { "-H", bearer (token), "-F", "title=" + title, "-F", "file=@" + file.string(), base + "/api/upload" });
        // The service's answer names the new link, and patch() needs that token to build its path.
        return r.json()["token"].get<std::string>();
    }

    // The caller picks the token, so the refusal test can send the same edit with a stranger's, an
    // account's or an invalid one.
    HttpResult patch (const std::string& linkToken, const std::string& body, const std::string& withToken)
    {
        return curl ({ "-X", "PATCH", "-H", bearer (withToken), "-H", "Content-Type: application/json", "--data-binary",
                       body, base + "/api/links/" + linkToken });
    }

    Json list() { return curl ({ "-H", bearer (studio), base + "/api/links" }).json()["links"]; }
};
}

TEST_F (Links, ListsTheAccountsLinksNewestFirst)
{
    // Milliseconds since the epoch on the test's own clock, the unit createdAt is compared in
    // below.
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch())
            .count();
    upload ("first");
    upload ("second");

    const auto links = list();
    ASSERT_EQ (links.size(), 2u);
    EXPECT_EQ (links[0]["title"], "second");
    EXPECT_EQ (links[1]["title"], "first");

    for (const auto& link : links)
    {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_TRUE (link["url"].get<std::string>().rfind (base + "/l/", 0) == 0);
        // The service's clock may have been moved on by earlier tests, never back.
        EXPECT_GE (link["createdAt"].get<std::int64_t>(), before - 1000);
    }

    // Another account sees none of them.
    EXPECT_TRUE (curl ({ "-H", bearer (studioTokenFor (base, makeAccount (base, uniqueEmail()))), base + "/api/links" })
                     .json()["links"]
                     .empty());
}

TEST_F (Links, EditChangesWhatTheListShows)
{
    const auto link = upload ("draft");

    // In a raw string the backslashes reach the service as JSON escapes, so the list must show a
    // real quote and a real line break.
    auto r = patch (
        link, R"({"title":"final \"mix\"","message":"two\nlines","pin":"4321","expiryDays":3,"allowDownload":true})",
        studio);
    ASSERT_EQ (r.status, 200) << r.body;
    auto shown = list()[0];
    EXPECT_EQ (shown["title"], "final \"mix\"");
    EXPECT_EQ (shown["message"], "two\nlines");
    EXPECT_EQ (shown["hasPin"], true);
    EXPECT_EQ (shown["expiryDays"], 3);
    EXPECT_EQ (shown["burn"], false);
    EXPECT_EQ (shown["allowDownload"], true);

    // burn without expiryDays; no pin keeps the pin.
    ASSERT_EQ (patch (link, R"({"title":"final","message":"","burn":true,"allowDownload":false})", studio).status, 200);
    shown = list()[0];
    EXPECT_EQ (shown["burn"], true);
    // The edit named no days, yet a burning link is listed with one.
    EXPECT_EQ (shown["expiryDays"], 1);
    EXPECT_EQ (shown["hasPin"], true);
    EXPECT_EQ (shown["allowDownload"], false);

    // The uploader's numbers may come with decimals.
    ASSERT_EQ (patch (link, R"({"title":"final","message":"","expiryDays":7.0,"allowDownload":false})", studio).status,
               200);
    // 7.0 is taken as the whole number 7, whereas the next test has 1.5 refused.
    EXPECT_EQ (list()[0]["expiryDays"], 7);
    // Naming days without burn ends the burn that the edit before had set.
    EXPECT_EQ (list()[0]["burn"], false);
}

TEST_F (Links, RefusesEditsItCannotTakeAndChangesNothing)
{
    const auto link = upload ("kept");
    // Kept whole, so the comparison at the end notices a change to any listed field, whichever
    // request caused it.
    const auto before = list();
    const auto other = studioTokenFor (base, makeAccount (base, uniqueEmail()));

    // Each row holds a description for the failure message, the link to edit, the body and the
    // expected status.
    const std::vector<std::tuple<std::string, std::string, std::string, int>> cases {
        { "not json", link, "{title:", 400 },
        { "not an object", link, "[\"title\"]", 400 },
        { "a title that is a number", link, R"({"title":5})", 400 },
        { "a pin with letters", link, R"({"pin":"12ab"})", 400 },
        { "zero days", link, R"({"expiryDays":0})", 400 },
        { "half a day", link, R"({"expiryDays":1.5})", 400 },
        { "a burn that is text", link, R"({"burn":"yes"})", 400 },
        { "an unknown link", "no-such-link-token", R"({"title":"x"})", 404 },
    };

    for (const auto& [what, target, body, status] : cases)
        EXPECT_EQ (patch (target, body, studio).status, status) << what;

    EXPECT_EQ (patch (link, R"({"title":"stolen"})", other).status, 404); // another account's link
    EXPECT_EQ (patch (link, R"({"title":"x"})", token).status, 401);      // the account token is not a studio token
    EXPECT_EQ (patch (link, R"({"title":"x"})", "dead").status, 401);
    // No Authorization header at all, which is refused like a bad token.
    EXPECT_EQ (curl ({ "-X", "PATCH", "--data", "{}", base + "/api/links/" + link }).status, 401);
    // The token is valid here, so 405 concerns the method alone.
    EXPECT_EQ (curl ({ "-X", "DELETE", "-H", bearer (studio), base + "/api/links/" + link }).status, 405);

    EXPECT_EQ (list(), before);
}
