// The controls the clients' tests steer the service with, and the request log they read.

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace korvid::test;

namespace
{
struct TestControls : ::testing::Test
{
    const std::string base = fixtureUrl();
    std::string token;

    void SetUp() override
    {
        clearRules (base);
        token = makeAccount (base, uniqueEmail());
    }

    void TearDown() override { clearRules (base); }

    HttpResult ping (const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args { "-H", bearer (token) };
        args.insert (args.end(), extra.begin(), extra.end());
        args.push_back (base + "/api/ping");
        return curl (args);
    }

    static long long msSince (std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t).count();
    }
};
}

TEST_F (TestControls, RulesChangeTheAnswerOfOneEndpoint)
{
    addRule (base, { { "path", "/api/ping" }, { "status", 500 }, { "times", 1 } });
    EXPECT_EQ (ping().status, 500);
    EXPECT_EQ (ping().status, 200) << "the rule was for one request";

    addRule (base, { { "path", "/api/ping" }, { "body", "<html>not json" }, { "contentType", "text/html" } });
    auto r = ping();
    EXPECT_EQ (r.status, 200);
    EXPECT_EQ (r.body, "<html>not json");
    EXPECT_EQ (r.header ("Content-Type"), "text/html");
    EXPECT_EQ (curl ({ "-H", bearer (token), "-X", "POST", "--data", " ", base + "/api/studio-link" }).status, 200)
        << "other endpoints are not touched";

    clearRules (base);
    addRule (base, { { "path", "/api/ping" }, { "omit", { "caps.maxFileBytes", "avatar" } } });
    const auto j = ping().json();
    EXPECT_TRUE (j["caps"].is_object());
    EXPECT_FALSE (j["caps"].contains ("maxFileBytes"));
    EXPECT_FALSE (j.contains ("avatar"));
    EXPECT_TRUE (j.contains ("email"));

    // A prefix rule, limited to one method; the newest rule wins.
    addRule (base, { { "path", "/api/*" }, { "method", "GET" }, { "status", 503 } });
    addRule (base, { { "path", "/api/ping" }, { "status", 418 } });
    EXPECT_EQ (ping().status, 418);
    EXPECT_EQ (curl ({ "-H", bearer (token), base + "/api/links" }).status, 503);
    EXPECT_EQ (curl ({ "-H", bearer (token), "-X", "POST", "--data", " ", base + "/api/studio-link" }).status, 200);
}

TEST_F (TestControls, DelayStallAndDropHoldOnlyTheirOwnRequests)
{
    addRule (base, { { "path", "/api/ping" }, { "delayMs", 1200 }, { "times", 1 } });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (ping().status, 200);
    EXPECT_GE (msSince (start), 1200);

    // A stalled request never gets an answer, and others are served meanwhile.
    addRule (base, { { "path", "/api/ping" }, { "stall", true }, { "times", 1 } });
    HttpResult stalled;
    std::thread waiting ([&] { stalled = ping ({ "--max-time", "3" }); });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ (curl ({ "-H", bearer (token), "-X", "POST", "--data", " ", base + "/api/studio-link" }).status, 200);
    EXPECT_LT (msSince (start), 1000);
    waiting.join();
    EXPECT_EQ (stalled.status, 0);

    addRule (base, { { "path", "/api/ping" }, { "drop", true }, { "times", 1 } });
    EXPECT_EQ (ping().status, 0) << "the connection closes without an answer";
    EXPECT_EQ (ping().status, 200);
}

TEST_F (TestControls, UploadRulesAnswerWithoutKeepingTheFile)
{
    const auto studio = studioTokenFor (base, token);
    const auto file = std::filesystem::temp_directory_path() / ("orvo-rule-" + uniqueEmail() + ".wav");
    std::ofstream (file, std::ios::binary) << "abcdef";

    addRule (base, { { "path", "/api/upload" }, { "status", 500 }, { "body", "{\"message\":\"try later.\"}" } });
    const auto r =
        curl ({ "-H", bearer (token), "-F", "title=t", "-F", "file=@" + file.string(), base + "/api/upload" });
    EXPECT_EQ (r.status, 500);
    EXPECT_EQ (r.json()["message"], "try later.");
    EXPECT_TRUE (curl ({ "-H", bearer (studio), base + "/api/links" }).json()["links"].empty());
    std::filesystem::remove (file);
}

TEST_F (TestControls, LogShowsEachRequestAsItCame)
{
    curl ({ "-X", "DELETE", base + "/_test/log" });
    const auto file = std::filesystem::temp_directory_path() / ("orvo-log-" + uniqueEmail() + ".wav");
    std::ofstream (file, std::ios::binary) << std::string (321, 'w');

    ping ({ "-H", "X-First: 1", "-H", "X-Second: two" });
    curl ({ "-H", bearer (token), "-F", "title=a \"t\"", "-F", "expiry=7", "-F", "pin=", "-F",
            "file=@" + file.string() + ";type=audio/wav", base + "/api/upload?x=1" });
    curl ({ "-X", "PATCH", "-H", "Content-Type: application/json", "--data-binary", R"({"title":"x"})",
            base + "/api/links/abc?y=%20" });
    std::filesystem::remove (file);

    const auto log = curl ({ base + "/_test/log" }).json()["requests"];
    ASSERT_EQ (log.size(), 3u) << "the controls themselves are not logged";

    EXPECT_EQ (log[0]["method"], "GET");
    EXPECT_EQ (log[0]["path"], "/api/ping");
    EXPECT_EQ (log[0]["status"], 200);
    std::vector<std::string> names;

    for (const auto& h : log[0]["headers"])
        names.push_back (h[0]);

    const auto first = std::find (names.begin(), names.end(), "X-First");
    ASSERT_NE (first, names.end());
    EXPECT_EQ (*(first + 1), "X-Second");
    EXPECT_NE (std::find (names.begin(), names.end(), "Authorization"), names.end());

    EXPECT_EQ (log[1]["query"], "x=1");
    const auto form = log[1]["form"];
    ASSERT_EQ (form.size(), 4u);
    EXPECT_EQ (form[0]["name"], "title");
    EXPECT_EQ (form[0]["value"], "a \"t\"");
    EXPECT_EQ (form[1]["name"], "expiry");
    EXPECT_EQ (form[2]["name"], "pin");
    EXPECT_EQ (form[2]["value"], "");
    EXPECT_EQ (form[3]["name"], "file");
    EXPECT_EQ (form[3]["fileName"], file.filename().string());
    EXPECT_EQ (form[3]["contentType"], "audio/wav");
    EXPECT_EQ (form[3]["bytes"], 321);
    EXPECT_FALSE (form[3].contains ("value"));

    EXPECT_EQ (log[2]["method"], "PATCH");
    EXPECT_EQ (log[2]["path"], "/api/links/abc");
    EXPECT_EQ (log[2]["query"], "y=%20");
    EXPECT_EQ (log[2]["body"], R"({"title":"x"})");
    EXPECT_EQ (log[2]["status"], 401);
}

TEST_F (TestControls, LogShowsThatSecretsWereThereButNotWhatTheyWere)
{
    curl ({ "-X", "DELETE", base + "/_test/log" });
    const std::string password = "correct horse battery";
    ping();
    curl ({ "-H", "Authorization: Basic dXNlcjpzZWNyZXQ=", base + "/api/ping" });
    curl ({ "-H", "Authorization: schemelessSecret", base + "/api/ping" });
    curl ({ "-X", "POST", "--data-urlencode", "cb=http://127.0.0.1:49710/cb", "--data-urlencode",
            "email=" + uniqueEmail(), "--data-urlencode", "password=" + password, "--data-urlencode", "name=",
            base + "/apps/korvid/auth" });

    const auto log = curl ({ base + "/_test/log" });
    EXPECT_EQ (log.body.find (token), std::string::npos);
    EXPECT_EQ (log.body.find ("dXNlcjpzZWNyZXQ="), std::string::npos);
    EXPECT_EQ (log.body.find ("horse"), std::string::npos);
    EXPECT_EQ (log.body.find ("schemelessSecret"), std::string::npos);

    const auto requests = log.json()["requests"];
    ASSERT_EQ (requests.size(), 4u);
    auto authorization = [] (const Json& request)
    {
        for (const auto& h : request["headers"])
            if (h[0] == "Authorization")
                return h[1].get<std::string>();

        return std::string ("(none)");
    };

    // Which token a client sent can still be told from its fingerprint.
    EXPECT_EQ (authorization (requests[0]), loggedBearer (token));
    EXPECT_NE (loggedBearer (token), loggedBearer (makeAccount (base, uniqueEmail())));
    EXPECT_EQ (authorization (requests[1]).rfind ("Basic [redacted ", 0), 0u);
    EXPECT_EQ (authorization (requests[2]).rfind ("[redacted ", 0), 0u) << "without a scheme, all of it is secret";

    const auto body = requests[3]["body"].get<std::string>();
    EXPECT_EQ (body.rfind ("cb=http%3A%2F%2F127.0.0.1%3A49710%2Fcb&email=", 0), 0u) << body;
    EXPECT_NE (body.find ("&password=[redacted]&name="), std::string::npos) << body;
}

TEST_F (TestControls, RefusesMalformedRules)
{
    for (const auto* rule : { R"({"status":500})", R"({"path":"api"})", R"({"path":"/a","status":"500"})",
                              R"({"path":"/a","status":99})", R"({"path":"/a","omit":"x"})", "not json" })
        EXPECT_EQ (curl ({ "-X", "POST", "--data-binary", rule, base + "/_test/rules" }).status, 400) << rule;

    EXPECT_EQ (curl ({ base + "/_test/nothing" }).status, 404);
}
