// The account calls every deliverable makes: the account check and the studio link.

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

using namespace korvid::test;

namespace
{
struct AccountApi : ::testing::Test
{
    const std::string base = fixtureUrl();

    void SetUp() override { clearRules (base); }

    // Puts -H before each header and the URL last; an empty list sends the request without a
    // token.
    HttpResult ping (const std::vector<std::string>& headers)
    {
        std::vector<std::string> args;

        for (const auto& h : headers)
        {
            args.push_back ("-H");
            args.push_back (h);
        }

        args.push_back (base + "/api/ping");
        return curl (args);
    }
};
}

TEST_F (AccountApi, PingAnswersALiveTokenWithTheAccountAndItsCap)
{
    const auto email = uniqueEmail();
    const auto token = makeAccount (base, email, 123456789);
    ASSERT_FALSE (token.empty());

    const auto r = ping ({ bearer (token) });
    ASSERT_EQ (r.status, 200) << r.body;
    const auto j = r.json();
    EXPECT_EQ (j["email"], email);
    // The name is the part of the email before the @; the cap checked below is the number given to
    // makeAccount.
    EXPECT_EQ (j["name"], email.substr (0, email.find ('@')));
    EXPECT_TRUE (j["avatar"].is_string());
    EXPECT_EQ (j["caps"]["maxFileBytes"], 123456789);
    EXPECT_EQ (r.header ("Content-Type"), "application/json");
}

TEST_F (AccountApi, PingRefusesEveryTokenThatIsNotALiveOne)
{
    const auto token = makeAccount (base, uniqueEmail());
    const auto revoked = makeAccount (base, uniqueEmail());
    curl ({ "-X", "POST", "--data-binary", Json { { "token", revoked } }.dump(), base + "/_test/tokens/revoke" });
    const auto studio = studioTokenFor (base, token);
    // An empty token would be refused for the wrong reason, and the studio case would pass without
    // testing anything.
    ASSERT_FALSE (studio.empty());

    const std::vector<std::pair<std::string, std::vector<std::string>>> cases {
        { "no header", {} },
        { "a token never issued", { bearer ("dead-token-never-issued") } },
        { "a revoked token", { bearer (revoked) } },
        { "a studio token", { bearer (studio) } },
        { "another scheme", { "Authorization: Basic " + token } },
        { "the scheme alone", { "Authorization: Bearer" } },
        { "a token with a blank", { "Authorization: Bearer " + token + " x" } },
    };

    for (const auto& [what, headers] : cases)
    {
        const auto r = ping (headers);
        EXPECT_EQ (r.status, 401) << what;
        EXPECT_TRUE (r.json().contains ("message")) << what;
    }

    // The same token is still good, so the refusals of its altered headers above came from their
    // form and not from a dead account.
    EXPECT_EQ (ping ({ bearer (token) }).status, 200);
    EXPECT_EQ (ping ({ "Authorization: bearer " + token }).status, 200); // the scheme's case does not matter
}

TEST_F (AccountApi, StudioLinkCarriesAStudioTokenForTheLinksList)
{
    const auto token = makeAccount (base, uniqueEmail());
    const auto r = curl ({ "-X", "POST", "-H", bearer (token), "--data", " ", base + "/api/studio-link" });
    ASSERT_EQ (r.status, 200);

    const auto url = r.json()["url"].get<std::string>();
    // Searching backwards from position 0 tests for a prefix. The token follows the #, a part of
    // the URL that browsers don't send to the server; the 3 below skips "#t=".
    EXPECT_EQ (url.rfind (base + "/studio#t=", 0), 0u) << url;
    const auto studio = url.substr (url.find ("#t=") + 3);

    EXPECT_EQ (curl ({ "-H", bearer (studio), base + "/api/links" }).status, 200);
    // The two kinds of token don't stand in for each other: ping refuses a studio token, and this
    // list refuses an account token.
    EXPECT_EQ (curl ({ "-H", bearer (token), base + "/api/links" }).status, 401); // the account token is not one
    EXPECT_EQ (curl ({ "-X", "POST", "--data", " ", base + "/api/studio-link" }).status, 401);
    EXPECT_EQ (curl ({ "-H", bearer (token), base + "/api/studio-link" }).status, 405); // GET
}

TEST_F (AccountApi, StudioTokensRunOutAfterAnHour)
{
    const auto studio = studioTokenFor (base, makeAccount (base, uniqueEmail()));
    // One millisecond past the hour, 3600001 ms, on the service's clock, so the test need not
    // wait.
    advanceClock (base, 3600 * 1000 + 1);
    EXPECT_EQ (curl ({ "-H", bearer (studio), base + "/api/links" }).status, 401);
}
