// The uploader's own calls of the account client, read back from the service's request log: the
// upload form of a bounce with its link options, and the edit of the link it made.

#include "BounceTestSupport.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
// Signs a new account in before each test and wraps the client's asynchronous calls, so that a
// test can make a link or edit it and then look at the requests the service logged.
struct BounceLinks : AccountTest
{
    TempFolder folder;
    // Kept to work out the Authorization value that the account's own requests carry in the log.
    std::string account;

    void SetUp() override
    {
        AccountTest::SetUp();
        account = signInNewAccount();
    }

    // The content is a short silent WAV whatever the extension, so tests of other file types
    // depend on the name alone.
    juce::File bounce (const juce::String& name)
    {
        const auto f = folder / name;
        writeBounce (f);
        return f;
    }

    /** Makes a link of the file and waits for the answer; the upload's logged request. */
    Json upload (const juce::File& f, const juce::String& title = "take", int days = 7, const juce::String& pin = {},
                 const juce::String& message = {}, bool burn = false, bool download = false)
    {
        // Emptying the log first means that the upload found below belongs to this call.
        clearLog();
        const auto request = client->makeListenLink (f, title, days, pin, message, burn, download);
        EXPECT_GT (request, 0);
        // The answer arrives through the message loop, which has to run until the client is idle.
        EXPECT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
        EXPECT_TRUE (client->holdsResultOf (request));
        const auto uploads = requestsTo ("/api/upload");
        // Anything but exactly one upload gives a null value, so a missing or doubled request
        // fails the caller's checks of the form.
        return uploads.size() == 1 ? uploads[0] : Json();
    }

    /** Edits the last link and waits for the answer; the logged PATCH requests. */
    std::vector<Json> edit (const juce::String& pin, bool pinGiven, int days, bool burn, bool download)
    {
        clearLog();
        // editLink hands back no request number, so the wait goes by isBusy alone. The result may
        // be empty when the edit stops before its PATCH.
        client->editLink ("new title", "new message", pin, pinGiven, days, burn, download);
        EXPECT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
        std::vector<Json> patches;

        for (const auto& r : loggedRequests())
            if (r.value ("method", "") == "PATCH")
                patches.push_back (r);

        return patches;
    }

};
} // namespace

TEST_F (BounceLinks, TheFormCarriesTheLinkOptionsInOrder)
{
    struct Case
    {
        const char* what;
        juce::String title;
        int days;
        juce::String pin, message;
        bool burn, download;
        std::vector<std::string> values; // title, expiry, pin, message, burn, download
    };

    // A flag is sent as "1" or as an empty value, and a missing PIN or message as an empty value
    // too, so the form has the same parts in each case. Burn turns 3 days into "1".
    const Case cases[] = {
        { "the defaults", "Mix", 7, {}, {}, false, false, { "Mix", "7", "", "", "", "" } },
        { "burn: one day, whatever the days", "Mix", 3, {}, {}, true, false, { "Mix", "1", "", "", "1", "" } },
        { "a PIN and a message",
          "Mix",
          3,
          "1234",
          "hear the bridge",
          false,
          false,
          { "Mix", "3", "1234", "hear the bridge", "", "" } },
        { "downloads allowed", "Mix", 1, {}, {}, false, true, { "Mix", "1", "", "", "", "1" } },
        { "no title: the file's name", {}, 7, {}, {}, false, false, { "final mix", "7", "", "", "", "" } },
    };

    const auto f = bounce ("final mix.wav");
    const char* names[] = { "title", "expiry", "pin", "message", "burn", "download" };

    for (const auto& c : cases)
    {
        const auto request = upload (f, c.title, c.days, c.pin, c.message, c.burn, c.download);
        // Six options and the file. The assertion guards the indexing below.
        ASSERT_EQ (request["form"].size(), 7u) << c.what << ": " << request.dump();

        for (std::size_t i = 0; i < 6; ++i)
        {
            EXPECT_EQ (request["form"][i]["name"], names[i]) << c.what;
            // The fallback "(none)" tells a part without a value from one whose value is empty.
            EXPECT_EQ (request["form"][i].value ("value", "(none)"), c.values[i]) << c.what << ", " << names[i];
        }

        // The file comes last, after all the options.
        EXPECT_EQ (request["form"][6]["name"], "file") << c.what;
        EXPECT_EQ (request["form"][6]["bytes"], f.getSize()) << c.what;
        // An upload carries the account's own token, unlike the edits further down.
        EXPECT_EQ (headerOf (request, "Authorization"), loggedBearer (account)) << c.what;
        EXPECT_TRUE (client->getLink().isNotEmpty()) << c.what;
        EXPECT_TRUE (client->getLinkToken().isNotEmpty()) << c.what;
    }
}

TEST_F (BounceLinks, EachFileGoesUnderItsOwnNameWithItsContentType)
{
    // The extension decides, in any case of letters: flac, aif and aiff have their own types, and
    // the others here, mp3 included, go out as audio/wav.
    const std::pair<const char*, const char*> cases[] = {
        { "a.wav", "audio/wav" }, { "b.FLAC", "audio/flac" }, { "c.aif", "audio/aiff" }, { "d.AIFF", "audio/aiff" },
        { "e.mp3", "audio/wav" }, { "f.m4a", "audio/wav" },   { "g.Aac", "audio/wav" },
    };

    for (const auto& [name, type] : cases)
    {
        const auto request = upload (bounce (name));
        EXPECT_EQ (request["form"][6]["fileName"], name);
        EXPECT_EQ (request["form"][6]["contentType"], type) << name;
    }
}

TEST_F (BounceLinks, AFileNameCannotRewriteTheForm)
{
    // Linux lets a name hold quotes and line breaks; the test's WAV writer does not, so copy one in.
    const auto named = folder / "say \"hi\"\r\nX-Injected: yes\r\n\r\nx.wav";
    ASSERT_TRUE (bounce ("plain.wav").copyFileTo (named));
    const auto request = upload (named);
    // Still seven parts: the line breaks in the name have not started a header or a part of their
    // own.
    ASSERT_EQ (request["form"].size(), 7u) << request.dump();
    // Quotes become %22, carriage returns %0D and line feeds %0A, while spaces and the colon stay
    // as they are.
    EXPECT_EQ (request["form"][6]["fileName"], "say %22hi%22%0D%0AX-Injected: yes%0D%0A%0D%0Ax.wav");
    EXPECT_EQ (request["form"][6]["contentType"], "audio/wav");
    EXPECT_TRUE (client->getLink().isNotEmpty());
}

TEST_F (BounceLinks, NothingIsSentSignedOutOrWithoutAFile)
{
    // A refused call returns 0 at once and leaves its reason in the status.
    EXPECT_EQ (client->makeListenLink (folder / "missing.wav", "x", 7, {}, {}, false, false), 0);
    EXPECT_EQ (client->getStatus(), "Choose a file first.");
    // A folder exists but is not a file, so it is refused as well.
    EXPECT_EQ (client->makeListenLink (folder.get(), "x", 7, {}, {}, false, false), 0);

    // Signs out by emptying the token in the settings; the client notices at its next call.
    writeAccountToken (file(), {});
    EXPECT_EQ (client->makeListenLink (bounce ("mix.wav"), "x", 7, {}, {}, false, false), 0);
    EXPECT_EQ (client->getStatus(), "Sign in to make a listen link.");
    EXPECT_FALSE (client->isBusy());
    // The log was not cleared in this test, so this covers all three calls.
    EXPECT_TRUE (requestsTo ("/api/upload").empty());
}

TEST_F (BounceLinks, AnEditPatchesTheLinkWithTheStudioToken)
{
    struct Case
    {
        const char* what;
        juce::String pin;
        bool pinGiven;
        int days;
        bool burn, download;
        std::string body;
    };

    // The body is compared as text, so the order of the keys and the spacing count. pinGiven
    // decides whether a PIN is sent, even an empty one. Burn replaces expiryDays, zero days leaves
    // it out, and allowDownload is sent either way.
    const Case cases[] = {
        { "a pin, days, downloads", "4321", true, 3, false, true,
          R"({"title": "new title", "message": "new message", "pin": "4321", "expiryDays": 3, "allowDownload": true})" },
        { "no pin given: none sent", "4321", false, 7, false, false,
          R"({"title": "new title", "message": "new message", "expiryDays": 7, "allowDownload": false})" },
        { "burn: no days", "", true, 7, true, false,
          R"({"title": "new title", "message": "new message", "pin": "", "burn": true, "allowDownload": false})" },
        { "no days", "", false, 0, false, true,
          R"({"title": "new title", "message": "new message", "allowDownload": true})" },
    };

    // One link serves all the cases, and each edit must go to the token noted here.
    upload (bounce ("mix.wav"));
    const auto linkToken = client->getLinkToken();

    for (const auto& c : cases)
    {
        const auto patches = edit (c.pin, c.pinGiven, c.days, c.burn, c.download);
        ASSERT_EQ (patches.size(), 1u) << c.what;
        EXPECT_EQ (patches[0]["path"], "/api/links/" + linkToken.toStdString()) << c.what;
        EXPECT_EQ (patches[0]["body"], c.body) << c.what;
        EXPECT_EQ (headerOf (patches[0], "Content-Type"), "application/json") << c.what;
        // A new studio token each time: what the service took (200) was one, not the account's.
        EXPECT_NE (headerOf (patches[0], "Authorization"), loggedBearer (account)) << c.what;
        EXPECT_EQ (patches[0]["status"], 200) << c.what;
        EXPECT_TRUE (client->getStatus().isEmpty()) << c.what;
    }
}

TEST_F (BounceLinks, TheLinkTokenIsOnePathSegment)
{
    const auto link = fixtureUrl() + "/l/odd";
    // The service answers with a token full of characters that mean something in an address, which
    // its own tokens might not contain.
    addRule (fixtureUrl(), { { "method", "POST" },
                             { "path", "/api/upload" },
                             { "status", 200 },
                             { "body", Json{ { "url", link }, { "token", "a/b c?d#e" } }.dump() } });
    upload (bounce ("mix.wav"));
    // The client keeps the token as received; the escaping happens when the address is built.
    ASSERT_EQ (client->getLinkToken(), "a/b c?d#e");

    const auto patches = edit ({}, false, 7, false, false);
    ASSERT_EQ (patches.size(), 1u);
    // Unescaped, the slash would add a path segment, and the question mark and hash would cut the
    // path short.
    EXPECT_EQ (patches[0]["target"], "/api/links/a%2Fb%20c%3Fd%23e");
}

TEST_F (BounceLinks, EditsThatDidNotStick)
{
    // The link is made before any rule is set, so that just the edits fail.
    upload (bounce ("mix.wav"));
    const Json studioWithoutToken{ { "url", fixtureUrl() + "/studio" } };

    // The failures sit at different steps: the studio link is answered but holds no token, the
    // PATCH is refused, or its connection is dropped. All must end in the same message.
    const std::vector<std::pair<const char*, Json>> cases = {
        { "a studio address without \"#t=\"",
          { { "method", "POST" },
            { "path", "/api/studio-link" },
            { "status", 200 },
            { "body", studioWithoutToken.dump() } } },
        { "the PATCH answered 500", { { "method", "PATCH" }, { "path", "/api/links/*" }, { "status", 500 } } },
        { "no connection", { { "method", "PATCH" }, { "path", "/api/links/*" }, { "drop", true } } },
    };

    for (const auto& [what, rule] : cases)
    {
        // Without this the rule of the previous case would still be in force.
        clearRules (fixtureUrl());
        addRule (fixtureUrl(), rule);
        edit ({}, false, 7, false, false);
        EXPECT_EQ (client->getStatus(), "link made - edits didn't stick. fix them in the studio.") << what;
        // Unlike a 401 for the studio link, these failures keep the user signed in.
        EXPECT_TRUE (client->token().isNotEmpty()) << what;
        EXPECT_TRUE (client->getLink().isNotEmpty()) << what << ": the link stays as first made";
    }
}

TEST_F (BounceLinks, AStudioLinkRefusedSignsOut)
{
    upload (bounce ("mix.wav"));
    addRule (fixtureUrl(), { { "method", "POST" }, { "path", "/api/studio-link" }, { "status", 401 } });

    // No PATCH goes out, since the edit needs the studio token that was refused.
    EXPECT_TRUE (edit ({}, false, 7, false, false).empty());
    EXPECT_EQ (client->getStatus(), "your sign-in expired - sign in again.");
    EXPECT_TRUE (client->token().isEmpty());
    // The stored token goes too, so a restart does not bring the expired sign-in back.
    EXPECT_TRUE (readAccountToken (file()).isEmpty());
}

TEST_F (BounceLinks, AnEditDoesNothingWhileUploadingOrWithoutALink)
{
    client->editLink ("t", "m", {}, false, 7, false, false);
    EXPECT_FALSE (client->isBusy()) << "no link made yet";

    // Gives the client a link, so that the running upload is the one thing left to stop the edit
    // below.
    upload (bounce ("first.wav"));
    // The first upload would otherwise still be in the log and end the wait for the second one at
    // once.
    clearLog();
    // Holds the second upload open, once, so that the edit is sure to fall within it.
    addRule (fixtureUrl(), { { "method", "POST" }, { "path", "/api/upload" }, { "stall", true }, { "times", 1 } });

    ASSERT_GT (client->makeListenLink (bounce ("second.wav"), "x", 7, {}, {}, false, false), 0);
    ASSERT_TRUE (dispatchUntil ([] { return ! requestsTo ("/api/upload").empty(); }));
    client->editLink ("t", "m", {}, false, 7, false, false);
    // Gives an edit that was wrongly started the time to reach the service before the log is
    // checked.
    dispatchFor (500);
    EXPECT_TRUE (client->isBusy());
    EXPECT_TRUE (requestsTo ("/api/studio-link").empty());

    // The stalled upload would not end by itself here, so it is cancelled and the client is idle
    // before the fixture is taken down.
    client->cancelSave();
    EXPECT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
}
