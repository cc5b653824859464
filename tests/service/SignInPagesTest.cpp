// The pages of the browser sign-in: the maker's sign-in page with its loopback callback, the
// account page's code to paste, and the studio's own sign-in.

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

using namespace korvid::test;

namespace
{
struct SignInPages : ::testing::Test
{
    const std::string base = fixtureUrl();
    const std::string password = "correct horse battery";

    void SetUp() override { clearRules (base); }

    HttpResult post (const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields)
    {
        std::vector<std::string> args { "-X", "POST" };

        for (const auto& [name, value] : fields)
        {
            args.push_back ("--data-urlencode");
            args.push_back (name + "=" + value);
        }

        args.push_back (base + path);
        return curl (args);
    }

    HttpResult pingWith (const std::string& token) { return curl ({ "-H", bearer (token), base + "/api/ping" }); }

    static std::string tokenIn (const std::string& location)
    {
        const auto at = location.find ("token=");
        return at == std::string::npos ? std::string {} : location.substr (at + 6);
    }
};
}

TEST_F (SignInPages, SendsANewAccountToTheCallbackKeepingItsQuery)
{
    const std::string cb = "http://127.0.0.1:49713/cb?state=one-time-Value";
    const auto page = curl ({ "-G", "--data-urlencode", "cb=" + cb, base + "/apps/korvid/auth" });
    ASSERT_EQ (page.status, 200);
    EXPECT_NE (page.body.find ("<form method=post action='/apps/korvid/auth'>"), std::string::npos);
    EXPECT_NE (page.body.find ("value='" + cb + "'"), std::string::npos);

    const auto email = uniqueEmail();
    const auto made = post (
        "/apps/korvid/auth",
        { { "cb", cb }, { "email", email }, { "password", password }, { "name", "Ann B" }, { "action", "create" } });
    ASSERT_EQ (made.status, 303) << made.body;
    const auto location = made.header ("Location");
    EXPECT_EQ (location.rfind (cb + "&token=", 0), 0u) << location;

    const auto pinged = pingWith (tokenIn (location));
    ASSERT_EQ (pinged.status, 200);
    EXPECT_EQ (pinged.json()["email"], email);
    EXPECT_EQ (pinged.json()["name"], "Ann B");

    // Signing in again gives another token; a wrong password or a taken address gives none.
    const auto again = post ("/apps/korvid/auth",
                             { { "cb", "http://127.0.0.1:49710/cb" }, { "email", email }, { "password", password } });
    ASSERT_EQ (again.status, 303);
    EXPECT_EQ (again.header ("Location").rfind ("http://127.0.0.1:49710/cb?token=", 0), 0u);
    EXPECT_NE (tokenIn (again.header ("Location")), tokenIn (location));
    EXPECT_EQ (pingWith (tokenIn (again.header ("Location"))).status, 200);

    const auto wrong =
        post ("/apps/korvid/auth", { { "cb", cb }, { "email", email }, { "password", "not the password" } });
    EXPECT_EQ (wrong.status, 401);
    EXPECT_EQ (wrong.header ("Location"), "");
    EXPECT_NE (wrong.body.find ("don&#39;t match"), std::string::npos);

    const auto taken = post ("/apps/korvid/auth",
                             { { "cb", cb }, { "email", email }, { "password", password }, { "action", "create" } });
    EXPECT_EQ (taken.status, 409);
    EXPECT_EQ (taken.header ("Location"), "");
}

TEST_F (SignInPages, RefusesEveryOtherCallback)
{
    const auto email = uniqueEmail();
    ASSERT_EQ (post ("/apps/korvid/auth", { { "cb", "http://127.0.0.1:49710/cb" },
                                            { "email", email },
                                            { "password", password },
                                            { "action", "create" } })
                   .status,
               303);

    for (const auto* cb : { "http://127.0.0.1:49709/cb", "http://127.0.0.1:49726/cb", "http://localhost:49710/cb",
                            "https://127.0.0.1:49710/cb", "http://127.0.0.1:49710@evil.test/cb",
                            "http://evil.test/?http://127.0.0.1:49710/cb", "http://127.0.0.1:49710/cb#x",
                            "http://127.0.0.1:49710/cb\r\nX: y", "" })
    {
        const auto page = curl ({ "-G", "--data-urlencode", std::string ("cb=") + cb, base + "/apps/korvid/auth" });
        EXPECT_EQ (page.status, 400) << cb;
        EXPECT_EQ (page.body.find ("<form"), std::string::npos) << cb;

        const auto posted = post ("/apps/korvid/auth", { { "cb", cb }, { "email", email }, { "password", password } });
        EXPECT_EQ (posted.status, 400) << cb;
        EXPECT_EQ (posted.header ("Location"), "") << cb;
    }

    EXPECT_EQ (curl ({ base + "/apps/korvid/auth" }).status, 400); // no "cb" at all
}

TEST_F (SignInPages, AccountPageShowsACodeThatSignsIn)
{
    const auto email = uniqueEmail();
    ASSERT_EQ (curl ({ base + "/account" }).status, 200);

    const auto shown = post ("/account", { { "email", email }, { "password", password }, { "action", "create" } });
    ASSERT_EQ (shown.status, 200);
    const auto start = shown.body.find ("<code id=code>");
    ASSERT_NE (start, std::string::npos);
    const auto code = shown.body.substr (start + 14, shown.body.find ("</code>") - start - 14);

    const auto pinged = pingWith (code);
    ASSERT_EQ (pinged.status, 200);
    EXPECT_EQ (pinged.json()["email"], email);
    EXPECT_EQ (post ("/account", { { "email", email }, { "password", "wrong password" } }).status, 401);
}

TEST_F (SignInPages, StudioSignsInToItsOwnTokenAndKeepsTheEditedLink)
{
    const auto email = uniqueEmail();
    ASSERT_EQ (post ("/account", { { "email", email }, { "password", password }, { "action", "create" } }).status, 200);

    const auto page = curl ({ base + "/studio" });
    ASSERT_EQ (page.status, 200);
    EXPECT_NE (page.header ("Content-Security-Policy").find ("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ (page.header ("Referrer-Policy"), "no-referrer");

    const auto r = post ("/studio", { { "email", email }, { "password", password }, { "edit", "LinkTok" } });
    ASSERT_EQ (r.status, 303);
    const auto location = r.header ("Location");
    ASSERT_EQ (location.rfind ("/studio#t=", 0), 0u) << location;
    ASSERT_NE (location.find ("&edit=LinkTok"), std::string::npos);
    const auto studio = location.substr (10, location.find ('&') - 10);
    EXPECT_EQ (curl ({ "-H", bearer (studio), base + "/api/links" }).status, 200);
}

TEST_F (SignInPages, RefusesSignInFormsItCannotUse)
{
    const std::string cb = "http://127.0.0.1:49710/cb";
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases {
        { "no e-mail", { { "cb", cb }, { "password", password } } },
        { "no @", { { "cb", cb }, { "email", "nobody" }, { "password", password } } },
        { "a short password",
          { { "cb", cb }, { "email", uniqueEmail() }, { "password", "short" }, { "action", "create" } } },
        { "an unknown account", { { "cb", cb }, { "email", uniqueEmail() }, { "password", password } } },
    };

    for (const auto& [what, fields] : cases)
    {
        const auto r = post ("/apps/korvid/auth", fields);
        EXPECT_GE (r.status, 400) << what;
        EXPECT_LT (r.status, 500) << what;
        EXPECT_EQ (r.header ("Location"), "") << what;
    }

    EXPECT_EQ (curl ({ "-X", "POST", "--data", "cb=%zz", base + "/apps/korvid/auth" }).status, 400);
}
