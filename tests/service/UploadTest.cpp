// Uploads of takes and bounces: the forms as the deliverables send them, the cap, and forms the
// service must refuse without keeping anything.

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace korvid::test;

namespace
{
struct Upload : ::testing::Test
{
    const std::string base = fixtureUrl();
    std::string token, studio;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("orvo-upload-" + uniqueEmail());

    void SetUp() override
    {
        clearRules (base);
        token = makeAccount (base, uniqueEmail());
        studio = studioTokenFor (base, token);
        std::filesystem::create_directories (folder);
    }

    void TearDown() override { std::filesystem::remove_all (folder); }

    std::filesystem::path write (const std::string& name, const std::string& bytes)
    {
        const auto path = folder / name;
        std::ofstream (path, std::ios::binary) << bytes;
        return path;
    }

    Json links() { return curl ({ "-H", bearer (studio), base + "/api/links" }).json()["links"]; }

    static std::size_t storedFiles()
    {
        std::size_t n = 0;

        for (const auto& entry : std::filesystem::directory_iterator (fixtureDataFolder() / "files"))
            n += entry.is_regular_file() ? 1 : 0;

        return n;
    }

    /** Posts a raw multipart body, the way the deliverables' form encoder writes it. */
    HttpResult postBody (const std::string& body, const std::string& boundary,
                         const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args { "-X",
                                        "POST",
                                        "-H",
                                        bearer (token),
                                        "-H",
                                        "Content-Type: multipart/form-data; boundary=" + boundary,
                                        "--data-binary",
                                        "@" + write ("body", body).string() };
        args.insert (args.end(), extra.begin(), extra.end());
        args.push_back (base + "/api/upload");
        return curl (args);
    }

    static std::string takeForm (const std::string& boundary, const std::string& title, const std::string& message,
                                 const std::string& file)
    {
        std::string body = "--" + boundary;

        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>> {
                 { "title", title }, { "message", message }, { "expiry", "7" }, { "pin", "" }, { "origin", "take" } })
            body += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + boundary;

        body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take \"1\".wav\"\r\nContent-Type: "
                "audio/wav\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                + file + "\r\n--" + boundary + "--\r\n";
        return body;
    }
};
}

TEST_F (Upload, TakeFormBecomesALinkWithItsTextAsSent)
{
    const std::string title = "mix \"final\" v2\r\nsecond line";
    const std::string message = "it's \"loud\"\nand\r\n--not a boundary";
    const auto r = postBody (takeForm ("5eed0fcafe", title, message, std::string (48000, '\x7f')), "5eed0fcafe");
    ASSERT_EQ (r.status, 200) << r.body;

    const auto answer = r.json();
    const auto url = answer["url"].get<std::string>();
    EXPECT_EQ (url.rfind (base + "/l/", 0), 0u);
    EXPECT_FALSE (answer["token"].get<std::string>().empty());

    const auto list = links();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0]["title"], title);
    EXPECT_EQ (list[0]["message"], message);
    EXPECT_EQ (list[0]["url"], url);
    EXPECT_EQ (list[0]["origin"], "take");
    EXPECT_EQ (list[0]["expiryDays"], 7);
    EXPECT_EQ (curl ({ url }).status, 200);
}

TEST_F (Upload, BounceFormCarriesItsLinkOptions)
{
    const auto file = write ("bounce.m4a", std::string (5000, 'b'));
    // --form-string: curl takes the value as it is (with -F a leading quote means something to curl).
    const auto r = curl ({ "-H", bearer (token), "--form-string", "title=\"quoted\" bounce", "-F", "expiry=1", "-F",
                           "pin=1234", "--form-string", "message=line one\r\nline two", "-F", "burn=1", "-F",
                           "download=1", "-F", "file=@" + file.string() + ";type=audio/wav", base + "/api/upload" });
    ASSERT_EQ (r.status, 200) << r.body;

    const auto list = links();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0]["title"], "\"quoted\" bounce");
    EXPECT_EQ (list[0]["message"], "line one\r\nline two");
    EXPECT_EQ (list[0]["burn"], true);
    EXPECT_EQ (list[0]["expiryDays"], 1);
    EXPECT_EQ (list[0]["allowDownload"], true);
    EXPECT_EQ (list[0]["hasPin"], true);
    EXPECT_EQ (list[0]["origin"], "bounce");

    // An empty title takes the file's name.
    ASSERT_EQ (
        curl ({ "-H", bearer (token), "-F", "title=", "-F", "file=@" + file.string(), base + "/api/upload" }).status,
        200);
    EXPECT_EQ (links()[0]["title"], "bounce");
}

TEST_F (Upload, RefusesAFileOverTheAccountsCapAndKeepsNothing)
{
    const auto small = makeAccount (base, uniqueEmail(), 10000);
    const auto before = storedFiles();
    const auto file = write ("big.wav", std::string (10001, 'x'));

    for (const auto& how : std::vector<std::vector<std::string>> {
             {},                                     // Content-Length fits the form allowance: read, then refused
             { "-H", "Transfer-Encoding: chunked" }, // no length: refused as the file passes the cap
             { "-H", "Expect:" } })
    {
        std::vector<std::string> args { "-H", bearer (small), "-F", "title=big", "-F", "file=@" + file.string() };
        args.insert (args.end(), how.begin(), how.end());
        args.push_back (base + "/api/upload");
        const auto r = curl (args);
        EXPECT_EQ (r.status, 413);
        EXPECT_EQ (r.json()["message"], "that file is too big for your account.");
    }

    // A declared length far over the cap is refused before the body is read.
    const auto huge = write ("huge.wav", std::string (3 << 20, 'h'));
    const auto r = curl ({ "-H", bearer (small), "-F", "file=@" + huge.string(), base + "/api/upload" });
    EXPECT_EQ (r.status, 413);
    EXPECT_EQ (r.json()["message"], "that file is too big for your account.");

    EXPECT_EQ (storedFiles(), before);
    EXPECT_EQ (curl ({ "-H", bearer (small), "-F", "file=@" + write ("ok.wav", std::string (10000, 'o')).string(),
                       base + "/api/upload" })
                   .status,
               200);
}

TEST_F (Upload, RefusesMalformedFormsAndKeepsNothing)
{
    const std::string b = "bNd";
    const std::string file =
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\nDATA\r\n--bNd";
    auto field = [&] (const std::string& name, const std::string& value)
    {
        return "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + b;
    };

    const std::vector<std::pair<std::string, std::string>> cases {
        { "no closing boundary", "--bNd" + field ("title", "t") + file },
        { "no file", "--bNd" + field ("title", "t") + "--\r\n" },
        { "an empty file",
          "--bNd\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\n\r\n--bNd--" },
        { "two files", "--bNd" + file + file + "--" },
        { "a field twice", "--bNd" + field ("title", "a") + field ("title", "b") + file + "--" },
        { "a part without a name", "--bNd\r\nContent-Disposition: form-data\r\n\r\nx\r\n--bNd" + file + "--" },
        { "an expiry that is not days", "--bNd" + field ("expiry", "seven") + file + "--" },
        { "an expiry of 0", "--bNd" + field ("expiry", "0") + file + "--" },
        { "a pin with letters", "--bNd" + field ("pin", "12a4") + file + "--" },
        { "a burn that is not a switch", "--bNd" + field ("burn", "yes") + file + "--" },
        { "a title that is not utf-8", "--bNd" + field ("title", "\xff\xfe") + file + "--" },
        { "a text field too long", "--bNd" + field ("message", std::string (70000, 'm')) + file + "--" },
        { "another boundary", "--other" + file + "--" },
    };

    const auto before = storedFiles();

    for (const auto& [what, body] : cases)
    {
        const auto r = postBody (body, b);
        EXPECT_EQ (r.status, 400) << what << ": " << r.body;
        EXPECT_TRUE (r.json().contains ("message")) << what;
    }

    EXPECT_EQ (postBody ("--bNd" + file + "--", "other").status, 400);
    EXPECT_EQ (curl ({ "-H", bearer (token), "--data", "title=x", base + "/api/upload" }).status, 400); // not multipart
    EXPECT_EQ (curl ({ "-F", "file=@" + write ("a.wav", "abc").string(), base + "/api/upload" }).status, 401);
    EXPECT_EQ (curl ({ "-H", bearer (token), base + "/api/upload" }).status, 405);

    EXPECT_EQ (storedFiles(), before);
    EXPECT_TRUE (links().empty());
    EXPECT_EQ (postBody ("--bNd" + file + "--", b).status, 200); // the same form, whole, is fine
}

TEST_F (Upload, StoresFilesUnderItsOwnNamesOnly)
{
    const auto before = storedFiles();
    const auto r =
        curl ({ "-H", bearer (token), "-F",
                "file=@" + write ("x.wav", "abc").string() + ";filename=../../../escaped.wav", base + "/api/upload" });
    ASSERT_EQ (r.status, 200);
    EXPECT_EQ (storedFiles(), before + 1);
    EXPECT_FALSE (std::filesystem::exists (fixtureDataFolder().parent_path().parent_path() / "escaped.wav"));

    for (const auto& entry : std::filesystem::directory_iterator (fixtureDataFolder() / "files"))
        EXPECT_EQ (entry.path().filename().string().find_first_not_of ("0123456789abcdef"), std::string::npos);

    EXPECT_EQ (links()[0]["title"], "escaped");
}
