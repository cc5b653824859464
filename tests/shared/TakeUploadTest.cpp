// The take upload against the stand-in: the form as it goes out, every outcome the face can be left
// with, cancelling, the endpoint's choice, and a large take sent in flat memory.

#include "AccountTestSupport.h"
#include "OneShotHttpServer.h"

#include "tests/support/TestTls.h"

#include <unistd.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Sends generated take files through the real client and checks three sides of it: what the
// service logged and stored, the raw bytes sent, and the status, link and settings the client is
// left with. The helper upload() starts the work and runs the message loop until the client is
// idle, while tests that step in midway call makeListenLink themselves. An account token must be
// in place first, and KORVID_UPLOAD_URL must be set before the upload starts if it is to go
// elsewhere than the shared fixture. During an upload the settings hold a note with its title, and
// whether that note survives tells an answered upload from an unanswered one.
struct TakeUpload : AccountTest
{
    TempFolder takes;

    /** A take file of that many bytes that no other take shares. */
    juce::File makeTake (const juce::String& name = "take.wav", std::int64_t bytes = 100000)
    {
        const auto file = takes / name;
        juce::FileOutputStream out (file);
        // Seeds itself differently each time, which lets fixtureStored recognise a take by its
        // bytes alone. The content is noise without a WAV header.
        juce::Random random;
        // One block of 1 MiB is refilled for each piece, so even a 200 MiB take is never held in
        // memory whole.
        juce::HeapBlock<char> block (1 << 20);

        for (std::int64_t written = 0; written < bytes;)
        {
            // The last piece may be shorter: 100000 bytes take one pass of 100000, and 50 << 20
            // bytes take fifty full passes.
            const auto n = (int) juce::jmin<std::int64_t> (1 << 20, bytes - written);

            for (int i = 0; i < n; ++i)
                block[i] = (char) random.nextInt (256);

            out.write (block, (size_t) n);
            written += n;
        }

        // The stream writes out what it still buffers when it is destroyed on return, so the
        // caller gets a finished file.
        return file;
    }

    // True means that the client took the job and came to rest in time, not that a link was made;
    // failed uploads return true as well. A take refused at once leaves the client idle and gives
    // false.
    bool upload (const juce::File& take, const juce::String& title = "mix v1", const juce::String& message = "hello",
                 int timeoutMs = 20000)
    {
        // Claims 48000 frames at 48000 Hz, one second, whatever the file's size in bytes.
        client->makeListenLink (take, 48000, 48000.0, title, message);
        return client->isBusy() && dispatchUntil ([&] { return ! client->isBusy(); }, timeoutMs);
    }

    bool noteKept() { return file().getValue (SettingsKeys::pendingSaveTitle).isNotEmpty(); }
};

std::vector<Json> uploads()
{
    return requestsTo ("/api/upload");
}

/** The stored file with exactly these bytes, if the fixture kept one. */
bool fixtureStored (const juce::File& take)
{
    juce::MemoryBlock wanted;
    take.loadFileAsData (wanted);

    for (const auto& entry : std::filesystem::directory_iterator (fixtureDataFolder() / "files"))
    {
        // Made anew for each file, because loading appends to the block it is given.
        juce::MemoryBlock stored;

        // The size is compared first, so only files of the same length are read.
        if (entry.file_size() == wanted.getSize() && juce::File (entry.path().string()).loadFileAsData (stored) &&
            stored == wanted)
            return true;
    }

    return false;
}
} // namespace

TEST_F (TakeUpload, BecomesAListenLinkWithItsFormAsSent)
{
    const auto token = signInNewAccount();
    // Spaces and an accented letter in the name put its encoding in the form to the test as well.
    const auto take = makeTake ("late night \u00e9 take.wav");

    ASSERT_TRUE (upload (take));
    EXPECT_TRUE (client->getLink().startsWith (fixtureUrl() + "/l/")) << client->getLink();
    EXPECT_TRUE (client->getLinkToken().isNotEmpty());
    EXPECT_EQ (client->getStatus(), "");
    EXPECT_FALSE (client->getNoRetry());
    EXPECT_EQ (client->getProgress()->load(), 1.0f);
    EXPECT_FALSE (noteKept()) << "an answered upload clears its note";
    EXPECT_TRUE (fixtureStored (take));

    const auto sent = uploads();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0]["method"], "POST");
    EXPECT_EQ (sent[0]["query"], "");
    EXPECT_EQ (headerOf (sent[0], "Authorization"), loggedBearer (token));

    const auto form = sent[0]["form"];
    // A list of pairs and not a map, because the fields are compared by position.
    const std::vector<std::pair<std::string, std::string>> fields{
        { "title", "mix v1" }, { "message", "hello" }, { "expiry", "7" }, { "pin", "" }, { "origin", "take" }
    };
    // The extra part is the file, which comes last at index 5.
    ASSERT_EQ (form.size(), fields.size() + 1);

    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        EXPECT_EQ (form[i]["name"], fields[i].first);
        EXPECT_EQ (form[i]["value"], fields[i].second);
    }

    EXPECT_EQ (form[5]["name"], "file");
    EXPECT_EQ (form[5]["fileName"], take.getFileName().toStdString());
    EXPECT_EQ (form[5]["contentType"], "audio/wav");
    EXPECT_EQ (form[5]["bytes"], take.getSize());

    // An empty title goes out as the product's own.
    clearLog();
    // The log was emptied just before, so entry 0 below is this second upload.
    ASSERT_TRUE (upload (makeTake ("second.wav"), ""));
    EXPECT_EQ (uploads().at (0)["form"][0]["value"], "orvo save");
}

TEST_F (TakeUpload, TheBodyIsTheMultipartFormLineForLine)
{
    signInNewAccount();
    OneShotHttpServer server (OneShotHttpServer::Mode::answer,
                              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 37\r\n"
                              "Connection: close\r\n\r\n{\"url\":\"http://x/l/1\",\"token\":\"lt1\"}");
    // Set after the sign-in, so the account comes from the fixture and only the upload goes to the
    // one-shot server.
    ScopedEnvironmentVariable endpoint ("KORVID_UPLOAD_URL", server.url().toRawUTF8());
    const auto take = makeTake ("take.wav", 3000);

    // The line break inside the message must go out as it is, neither escaped nor taken for the
    // end of the field.
    ASSERT_TRUE (upload (take, "t", "m\r\nline"));
    EXPECT_EQ (client->getLink(), "http://x/l/1");
    EXPECT_EQ (client->getLinkToken(), "lt1");

    // Keeps the headers only, cut at the first blank line; what follows includes the take's binary
    // bytes and is compared as a std::string.
    const juce::String request (server.request().substr (0, server.request().find ("\r\n\r\n")));
    // The client chooses the boundary, so it is read from the request and used to build the
    // expected body.
    const auto boundary = request.fromFirstOccurrenceOf ("multipart/form-data; boundary=", false, true)
                              .upToFirstOccurrenceOf ("\r\n", false, false)
                              .toStdString();
    ASSERT_FALSE (boundary.empty()) << request;
    EXPECT_TRUE (request.startsWith ("POST /api/upload HTTP/1.1\r\n"));

    juce::MemoryBlock bytes;
    take.loadFileAsData (bytes);
    // The body opens with a delimiter that has no line break before it. Each field below then adds
    // its header, its value and the next delimiter, so the file part can follow directly.
    std::string expected = "--" + boundary;

    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             { "title", "t" }, { "message", "m\r\nline" }, { "expiry", "7" }, { "pin", "" }, { "origin", "take" } })
        expected += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + boundary;

    // The take's bytes are added with an explicit length because they may contain zeros. The final
    // delimiter carries two more dashes, which end the form.
    expected +=
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take.wav\"\r\nContent-Type: audio/wav\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n" +
        std::string ((const char*) bytes.getData(), bytes.getSize()) + "\r\n--" + boundary + "--\r\n";

    const auto all = server.request();
    // Skips the four characters of the blank line to reach the body.
    EXPECT_EQ (all.substr (all.find ("\r\n\r\n") + 4), expected);
}

TEST_F (TakeUpload, EachOutcomeLeavesTheFaceItsLine)
{
    // Any answer, even a 500, clears the note. The dropped connection brings none, so there the
    // note stays.
    const struct
    {
        const char* name;
        Json rule;
        const char* status;
        bool noRetry, noteKept;
    } cases[] = {
        { "200 without url, with a message",
          { { "status", 200 }, { "body", R"({"message":"the file is too quiet."})" } },
          "the file is too quiet.",
          true,
          false },
        { "200 without url or message",
          { { "status", 200 }, { "body", "{}" } },
          "couldn't save. try again.",
          true,
          false },
        { "not JSON",
          { { "status", 200 }, { "body", "<html>" }, { "contentType", "text/html" } },
          "couldn't save. try again.",
          true,
          false },
        { "500", { { "status", 500 } }, "answered by a test rule.", true, false },
        { "refused", { { "drop", true } }, "couldn't save. try again.", true, true },
    };

    signInNewAccount();

    for (const auto& c : cases)
    {
        // The last round's rule must go first, or it could still answer this upload.
        clearRules (fixtureUrl());
        auto rule = c.rule;
        // Limits the rule to uploads, so other requests to the fixture are answered as usual.
        rule["path"] = "/api/upload";
        addRule (fixtureUrl(), rule);

        ASSERT_TRUE (upload (makeTake())) << c.name;
        EXPECT_EQ (client->getStatus(), c.status) << c.name;
        EXPECT_EQ (client->getLink(), "") << c.name;
        EXPECT_EQ (client->getNoRetry(), c.noRetry) << c.name;
        EXPECT_EQ (noteKept(), c.noteKept) << c.name;
        // A note left by one case must not be mistaken for the next one's.
        client->clearPendingSave();
    }
}

TEST_F (TakeUpload, A401SignsOutAndKeepsTheOtherKeys)
{
    const auto token = signInNewAccount();
    // A key that has nothing to do with the account, written to the file before the token goes,
    // shows that signing out does not clear the rest.
    file().setValue (SettingsKeys::bounceFolder, "/music/orvo");
    file().save();
    // Only the service forgets the token. The client still holds it, so the upload is really sent
    // and then turned down.
    revokeToken (token);

    ASSERT_TRUE (upload (makeTake()));
    EXPECT_EQ (client->getStatus(), "your sign-in expired - sign in again.");
    EXPECT_TRUE (client->getNoRetry());
    EXPECT_EQ (client->token(), "");
    EXPECT_EQ (file().getValue (SettingsKeys::bounceFolder), "/music/orvo");
    EXPECT_FALSE (noteKept());
}

TEST_F (TakeUpload, ACancelledStallIsNotAFailureAndKeepsItsNote)
{
    signInNewAccount();
    OneShotHttpServer stalling (OneShotHttpServer::Mode::stall);
    ScopedEnvironmentVariable endpoint ("KORVID_UPLOAD_URL", stalling.url().toRawUTF8());

    // 50 MiB is more than the socket's buffers take, so the sending gets stuck partway through the
    // body.
    client->makeListenLink (makeTake ("big.wav", 50 << 20), 48000, 48000.0, "stalled", "");
    // Fetched once the upload has begun, and kept so that the value can still be read after the
    // job is over.
    const auto progress = client->getProgress();
    // Cancelling before anything was sent would not test a transfer that is under way.
    ASSERT_TRUE (dispatchUntil ([&] { return progress->load() > 0.0f; }));
    dispatchFor (1500); // the socket's buffers are full by now
    client->cancelSave();

    // The cancel has to break into a send that is blocked, since the other side will not move
    // again.
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }, 5000));
    EXPECT_EQ (client->getStatus(), "save cancelled.");
    EXPECT_FALSE (client->getNoRetry());
    // The progress stays where the transfer stopped: it neither falls back to 0 nor jumps to 1.
    EXPECT_GT (progress->load(), 0.0f);
    EXPECT_LT (progress->load(), 1.0f);
    EXPECT_EQ (file().getValue (SettingsKeys::pendingSaveTitle), "stalled");
}

TEST_F (TakeUpload, RefusesWhatCannotBeALink)
{
    const auto take = makeTake();
    // The take itself is good, so the missing sign-in is the sole ground for this refusal.
    client->makeListenLink (take, 48000, 48000.0, "t", "");
    EXPECT_EQ (client->getStatus(), "Sign in to make a listen link.");

    signInNewAccount();
    // 23520 frames at 48000 Hz are 0.49 s, just too short. The missing file claims a full second,
    // so its length cannot be the reason.
    const struct
    {
        const char* name;
        juce::File file;
        juce::uint64 frames;
        double rate;
    } refused[] = {
        { "0.49 s", take, 23520, 48000.0 },
        { "no file", takes / "missing.wav", 48000, 48000.0 },
    };

    for (const auto& r : refused)
    {
        client->makeListenLink (r.file, r.frames, r.rate, "t", "");
        EXPECT_FALSE (client->isBusy()) << r.name;
        EXPECT_EQ (client->getStatus(), "Nothing was captured - press play in your DAW, then stop.") << r.name;
    }

    // Both refusals come before the note is written and before any request is sent.
    EXPECT_FALSE (noteKept());
    EXPECT_TRUE (uploads().empty());

    // The limit itself is allowed: 24000 / 48000 is exactly half a second.
    client->makeListenLink (take, 24000, 48000.0, "half a second", "");
    EXPECT_TRUE (client->isBusy());
    EXPECT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }));
    EXPECT_TRUE (client->getLink().isNotEmpty());
}

TEST_F (TakeUpload, GoesWhereTheEnvironmentSaysOnlyOverASafeRoad)
{
    TempFolder data, tls;
    TestCertificates certificates (tls.get());
    ASSERT_TRUE (certificates.isValid());
    const auto authority = certificates.authority().getFullPathName();
    // Set before the services start and before any request, so that the test authority counts as
    // trusted when the https road is used.
    ScopedEnvironmentVariable trust ("SSL_CERT_FILE", authority.toRawUTF8());
    ScopedEnvironmentVariable curlTrust ("CURL_CA_BUNDLE", authority.toRawUTF8()); // the curl command's own

    ServiceProcess plain (data.get().getChildFile ("plain").getFullPathName().toStdString(), { "--test-controls" });
    ServiceProcess secure (data.get().getChildFile ("secure").getFullPathName().toStdString(),
                           { "--test-controls", "--tls-cert",
                             certificates.localCertificate().getFullPathName().toStdString(), "--tls-key",
                             certificates.localKey().getFullPathName().toStdString() });
    ASSERT_TRUE (plain.running() && secure.running());

    // The first two roads name a service of their own, and the link must come from it. The third
    // is plain http to a host that is not this machine, so the setting is passed over and the
    // upload goes to the shared fixture.
    const struct
    {
        const char* name;
        std::string base;
        std::string endpoint;
    } roads[] = {
        { "loopback http", plain.url(), plain.url() + "/api/upload" },
        { "https", secure.url(), secure.url() + "/api/upload" },
        { "http to another host", fixtureUrl(), "http://192.0.2.1:8742/api/upload" },
    };

    for (const auto& road : roads)
    {
        ScopedEnvironmentVariable endpoint ("KORVID_UPLOAD_URL", road.endpoint.c_str());
        // A token is good only at the service that issued it, so the account is made where the
        // upload is expected to arrive.
        const auto token = makeAccount (road.base, uniqueEmail());
        ASSERT_TRUE (writeAccountToken (file(), token)) << road.name;

        ASSERT_TRUE (upload (makeTake())) << road.name;
        // The start of the link shows which service took the upload.
        EXPECT_TRUE (client->getLink().startsWith (road.base + "/l/")) << road.name << ": " << client->getLink();
    }
}

TEST_F (TakeUpload, ProgressRisesAndALargeTakeStaysOutOfMemory)
{
    TempFolder data;
    ServiceProcess service (data.get().getFullPathName().toStdString(), { "--test-controls" });
    ASSERT_TRUE (service.running());
    ScopedEnvironmentVariable endpoint ("KORVID_UPLOAD_URL", (service.url() + "/api/upload").c_str());
    ASSERT_TRUE (writeAccountToken (file(), makeAccount (service.url(), uniqueEmail())));

    // 50 MB, with the progress watched from another thread as a face would.
    client->makeListenLink (makeTake ("fifty.wav", 50 << 20), 48000, 48000.0, "fifty", "");
    const auto progress = client->getProgress();
    // Filled by the watcher alone and read only after it has been joined, so it needs no lock.
    std::vector<float> seen;
    std::atomic<bool> watching{ true };
    std::thread watcher (
        [&]
        {
            while (watching.load())
            {
                seen.push_back (progress->load());
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    ASSERT_TRUE (dispatchUntil ([&] { return ! client->isBusy(); }, 60000));
    watching = false;
    watcher.join();

    EXPECT_TRUE (client->getLink().isNotEmpty()) << client->getStatus();
    // Equal neighbours count as sorted, so sampling one value many times is fine, while any fall
    // in the progress fails.
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    // A jump straight from 0 to 1 would also be sorted, so at least one value in between is asked
    // for.
    EXPECT_TRUE (std::any_of (seen.begin(), seen.end(), [] (float p) { return p > 0.0f && p < 1.0f; }));
    EXPECT_EQ (progress->load(), 1.0f);

    // 200 MB: the body is read from the file as it goes out.
    const auto big = makeTake ("big.wav", 200 << 20);
    // The take has been written by now, so the peak measured from here leaves out the cost of
    // making it.
    resetPeakResident (::getpid());
    const auto before = peakResidentBytes (::getpid());
    ASSERT_TRUE (upload (big, "big", "", 120000));
    const auto peak = peakResidentBytes (::getpid());
    EXPECT_TRUE (client->getLink().isNotEmpty()) << client->getStatus();
    // The limit is 67108864 bytes and the take is 209715200, so holding the body in memory even
    // once would go far over it. The service runs in its own process and is not counted.
    EXPECT_LT (peak - before, 64 << 20) << "peak resident memory grew from " << before << " to " << peak;
}
