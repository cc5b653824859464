// Live registration, the live metadata and the share page, with the registration's expiry driven
// through the service's clock.

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace korvid::test;

namespace
{
// SetUp makes an account but registers nothing, so each test decides when its code goes live.
// Expiry is tested by moving the service's clock, without real waiting.
struct Live : ::testing::Test
{
    const std::string base = fixtureUrl();
    std::string token;

    void SetUp() override
    {
        clearRules (base);
        token = makeAccount (base, uniqueEmail());
    }

    // Code and name travel escaped in the query. An empty name leaves the parameter out altogether
    // instead of sending "name=".
    HttpResult registerCode (const std::string& code, const std::string& name, const std::string& withToken)
    {
        auto target = base + "/api/live/register?code=" + escape (code);

        if (! name.empty())
            target += "&name=" + escape (name);

        return curl ({ "-X", "POST", "-H", bearer (withToken), "--data", " ", target });
    }

    // The code goes into the path as it stands, so a caller with reserved characters must escape
    // it first.
    HttpResult meta (const std::string& code) { return curl ({ base + "/live/" + code + "/meta" }); }

    // Percent-encodes byte by byte, so a UTF-8 letter becomes several escapes: byte C3 has the
    // high half 12 and the low half 3, which gives "%C3".
    static std::string escape (const std::string& text)
    {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string out;

        for (const auto c : text)
        {
            // Without the cast a byte above 127 could be a negative char, for which isalnum is
            // undefined.
            if (std::isalnum ((unsigned char)c) || std::string_view ("_-.~()").find (c) != std::string_view::npos)
                out += c;
            else
                out += std::string ("%") + digits[(unsigned char)c >> 4] + digits[c & 15];
        }

        return out;
    }

    // Takes eight characters of a unique address, from the fifth on, so codes of different tests
    // do not collide.
    static std::string freshCode() { return "hlvry-" + uniqueEmail().substr (4, 8); }
};
}

TEST_F (Live, RegisteredCodeHasMetaAndASharePage)
{
    const auto code = freshCode();
    // Both pages are missing beforehand, so the 200s below come from the registration.
    EXPECT_EQ (meta (code).status, 404);
    EXPECT_EQ (curl ({ base + "/s/" + code }).status, 404);

    const auto r = registerCode (code, "Studio \"A\" & Co", token);
    ASSERT_EQ (r.status, 200) << r.body;

    const auto m = meta (code);
    ASSERT_EQ (m.status, 200);
    EXPECT_EQ (m.json()["senderName"], "Studio \"A\" & Co");
    EXPECT_TRUE (m.json()["title"].is_string());

    const auto page = curl ({ base + "/s/" + code });
    EXPECT_EQ (page.status, 200);
    // The page must escape the name for HTML, while the JSON above returns it as it was sent.
    EXPECT_NE (page.body.find ("Studio &quot;A&quot; &amp; Co is live"), std::string::npos);

    // A code with characters that need escaping arrives whole; an empty name is allowed.
    const std::string odd = "a/b+c d\xc3\xa9";
    ASSERT_EQ (registerCode (odd, "", token).status, 200);
    // %2F keeps the slash inside the code instead of splitting the path.
    EXPECT_EQ (meta ("a%2Fb%2Bc%20d%C3%A9").json()["senderName"], "");
}

TEST_F (Live, RegistrationLastsPastFourMinutesAndEndsWithoutRenewal)
{
    const auto code = freshCode();
    ASSERT_EQ (registerCode (code, "s", token).status, 200);

    advanceClock (base, 240 * 1000);
    EXPECT_EQ (meta (code).status, 200) << "still live 240 s after registering";

    ASSERT_EQ (registerCode (code, "s", token).status, 200); // the sender's renewal
    // This is 480 s after the first registration, so only the renewal can explain the 200 that
    // follows.
    advanceClock (base, 240 * 1000);
    EXPECT_EQ (meta (code).status, 200);

    // 240 + 61 = 301 s have now passed since the renewal, so a registration must end somewhere
    // between 240 and 301 s.
    advanceClock (base, 61 * 1000);
    EXPECT_EQ (meta (code).status, 404) << "gone once a renewal is missed";
    EXPECT_EQ (curl ({ base + "/s/" + code }).status, 404);
}

TEST_F (Live, RegistrationNeedsALiveTokenAndACode)
{
    const auto code = freshCode();
    EXPECT_EQ (registerCode (code, "s", "dead").status, 401);
    EXPECT_EQ (curl ({ "-X", "POST", "--data", " ", base + "/api/live/register?code=" + code }).status, 401);
    EXPECT_EQ (registerCode ("", "s", token).status, 400);
    EXPECT_EQ (registerCode (std::string (65, 'c'), "s", token).status, 400);
    EXPECT_EQ (registerCode ("tab\there", "s", token).status, 400);
    // Written out by hand, because escape() would turn the % into a valid %25.
    EXPECT_EQ (
        curl ({ "-X", "POST", "-H", bearer (token), "--data", " ", base + "/api/live/register?code=%zz" }).status, 400);
    // %ff decodes to a byte that never occurs in valid UTF-8.
    EXPECT_EQ (curl ({ "-X", "POST", "-H", bearer (token), "--data", " ", base + "/api/live/register?code=x&name=%ff" })
                   .status,
               400);
    // The two requests refused with 401 named this code, so neither may have registered it.
    EXPECT_EQ (meta (code).status, 404);

    // A live code stays with the account that registered it.
    ASSERT_EQ (registerCode (code, "mine", token).status, 200);
    EXPECT_EQ (registerCode (code, "theirs", makeAccount (base, uniqueEmail())).status, 409);
    EXPECT_EQ (meta (code).json()["senderName"], "mine");
}
