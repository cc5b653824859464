// Service processes of their own: HTTPS and WSS with a test CA, an upload of 200 MB in flat memory,
// data that outlives a restart, and the command line.

#include "ServiceTestSupport.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace korvid::test;

namespace
{
// The folder exists on return, under a name no other call shares. Removing it is left to the
// caller.
std::filesystem::path freshFolder (const std::string& stem)
{
    auto path = std::filesystem::temp_directory_path() / (stem + "-" + uniqueEmail());
    std::filesystem::create_directories (path);
    return path;
}

/** A certificate authority of the test's own and a certificate for 127.0.0.1 signed by it. */
struct TestCertificates
{
    // Members are initialised in the order they are declared, so folder must come before the paths
    // built from it.
    std::filesystem::path folder = freshFolder ("orvo-tls");
    std::filesystem::path ca = folder / "ca.pem", cert = folder / "server.pem", key = folder / "server.key";
    // A constructor returns nothing, so tests assert this flag before they use the files.
    bool made = false;

    // Three openssl runs make a self-signed authority, then a key and a signing request for the
    // server, then the certificate signed by that authority. The && chain stops at the first
    // failure, since each later step reads files of the earlier ones.
    TestCertificates()
    {
        const auto f = folder.string();
        const auto ext = folder / "ext.cnf";
        std::ofstream (ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";

        // With -nodes the keys are written without a passphrase, so neither openssl nor the
        // service has to ask for one.
        made =
            run ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=orvo test ca", "-keyout", f + "/ca.key", "-out", ca.string() })
            && run ({ "openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                      key.string(), "-out", f + "/server.csr" })
            && run ({ "openssl", "x509", "-req", "-in", f + "/server.csr", "-CA", ca.string(), "-CAkey", f + "/ca.key",
                      "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out", cert.string() });
    }

    // Takes the certificate and key away, so the object must outlive the service that was given
    // their paths.
    ~TestCertificates() { std::filesystem::remove_all (folder); }

    // Puts the command's output into the test's failure and returns false, which ends the chain in
    // the constructor.
    static bool run (const juce::StringArray& command)
    {
        const auto r = runProcess (command);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return r.exitCode == 0;
    }
};
}

TEST (ServiceInstance, ServesHttpsAndWssWithACertificateTheClientVerifies)
{
    // Declared before the service, so it is destroyed after it.
    TestCertificates certs;
    ASSERT_TRUE (certs.made);
    const auto data = freshFolder ("orvo-tls-data");
    ServiceProcess service (data,
                            { "--tls-cert", certs.cert.string(), "--tls-key", certs.key.string(), "--test-controls" });
    ASSERT_TRUE (service.running()) << service.output();
    ASSERT_EQ (service.url().rfind ("https://127.0.0.1:", 0), 0u);

    // Without the test CA the certificate is refused: nothing is sent in the clear or unverified.
    EXPECT_EQ (curl ({ "--cacert", "/dev/null", service.url() + "/api/ping" }).status, 0);

    // OpenSSL (the WebSocket client here, and JUCE's clients later) reads SSL_CERT_FILE; Debian's
    // curl names its own CA file, which only CURL_CA_BUNDLE replaces.
    ::setenv ("SSL_CERT_FILE", certs.ca.c_str(), 1);
    ::setenv ("CURL_CA_BUNDLE", certs.ca.c_str(), 1);
    // From here on the test CA is in the environment, so the same kind of request that was refused
    // above now succeeds.
    const auto token = makeAccount (service.url(), uniqueEmail());
    ASSERT_FALSE (token.empty());
    const auto pinged = curl ({ "-H", bearer (token), service.url() + "/api/ping" });
    EXPECT_EQ (pinged.status, 200);
    EXPECT_EQ (studioTokenFor (service.url(), token).empty(), false);

    // The HOST datagram below spells this code out letter by letter, so the two must change
    // together.
    const auto code = "hlvry-tlstest1";
    ASSERT_EQ (curl ({ "-X", "POST", "-H", bearer (token), "--data", " ",
                       service.url() + "/api/live/register?code=" + std::string (code) })
                   .status,
               200);

    // The last argument asks for TLS.
    WebSocketClient wss (service.httpPort(), "/ws?c=" + std::string (code), true);
    ASSERT_TRUE (wss.connected());

    UdpPeer sender;
    // "HOST", a byte of 1, then the code.
    const Bytes host { 'H', 'O', 'S', 'T', 1, 'h', 'l', 'v', 'r', 'y', '-', 't', 'l', 's', 't', 'e', 's', 't', '1' };
    sender.sendTo (service.relayPort(), host);
    // Waiting for the answer makes sure the relay has taken the sender before any audio is sent.
    ASSERT_TRUE (sender.receive (3000).has_value()); // SUBS

    // Asks up to 50 times until the relay lists the WebSocket. A packet sent earlier could find no
    // listener and be lost.
    for (int i = 0; i < 50 && curl ({ service.url() + "/_test/relay" }).json()["webSockets"].empty(); ++i)
        ;

    const auto packet = audioPacket (3);
    sender.sendTo (service.relayPort(), packet);
    const auto got = wss.receive (3000);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (*got, packet);

    ::unsetenv ("SSL_CERT_FILE");
    ::unsetenv ("CURL_CA_BUNDLE");
    EXPECT_TRUE (service.stop());
    std::filesystem::remove_all (data);
}

TEST (ServiceInstance, UploadsTwoHundredMegabytesInFlatMemory)
{
    const auto data = freshFolder ("orvo-big-data");
    ServiceProcess service (data, { "--test-controls" });
    ASSERT_TRUE (service.running()) << service.output();

    const auto token = makeAccount (service.url(), uniqueEmail());
    // Lies beside the "files" folder, not in it, so the sum of stored bytes below leaves it out.
    const auto file = data / "big.wav";
    {
        // The enclosing braces close the stream, so all 200 blocks are written out before curl
        // reads the file.
        std::ofstream out (file, std::ios::binary);
        std::vector<char> block (1 << 20);

        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char (i * 31);

        for (int i = 0; i < 200; ++i)
            out.write (block.data(), std::streamsize (block.size()));
    }

    // Reset only after the account is made, so the peak measured covers the upload and not the
    // start.
    resetPeakResident (service.processId());
    const auto before = peakResidentBytes (service.processId());
    const auto r = curl ({ "-H", bearer (token), "-F", "title=big", "-F", "file=@" + file.string() + ";type=audio/wav",
                           service.url() + "/api/upload" });
    ASSERT_EQ (r.status, 200) << r.body;
    const auto peak = peakResidentBytes (service.processId());

    // 32 MiB is less than a sixth of the file, so a service that held the whole upload in memory
    // would fail here.
    EXPECT_LT (peak - before, 32 << 20) << "peak resident memory grew from " << before << " to " << peak;

    // Adds up everything in the folder. The exact match with 200 MiB shows that one full copy is
    // stored and no partial file is left beside it.
    std::int64_t stored = 0;

    for (const auto& entry : std::filesystem::directory_iterator (data / "files"))
        stored += std::int64_t (entry.file_size());

    EXPECT_EQ (stored, 200 << 20);
    EXPECT_TRUE (service.stop());
    std::filesystem::remove_all (data);
}

TEST (ServiceInstance, KeepsItsDataAcrossARestartAndTidiesWhatARunLeftHalfDone)
{
    const auto data = freshFolder ("orvo-restart-data");
    // Declared outside the block because the second process has to accept the tokens issued by the
    // first.
    std::string token, studio;
    {
        ServiceProcess service (data, { "--test-controls" });
        ASSERT_TRUE (service.running()) << service.output();
        token = makeAccount (service.url(), uniqueEmail());
        studio = studioTokenFor (service.url(), token);
        std::ofstream (data / "take.wav", std::ios::binary) << "take bytes";
        ASSERT_EQ (curl ({ "-H", bearer (token), "-F", "title=kept", "-F", "file=@" + (data / "take.wav").string(),
                           service.url() + "/api/upload" })
                       .status,
                   200);
        // The first process must have ended before files are planted in its folder and a second
        // one opens the same data.
        EXPECT_TRUE (service.stop()) << service.output();
        EXPECT_NE (service.output().find ("orvo-service: stopped"), std::string::npos);
    }

    // What an interrupted upload would leave behind.
    std::ofstream (data / "files" / "0123abcd.part") << "partial";
    // A finished name that no link refers to, as opposed to the partial file above. The next start
    // must remove both.
    std::ofstream (data / "files" / "feedbeef") << "no link";

    ServiceProcess again (data, { "--test-controls" });
    ASSERT_TRUE (again.running()) << again.output();
    // The account token from the first run still works, and the studio token is tried next.
    EXPECT_EQ (curl ({ "-H", bearer (token), again.url() + "/api/ping" }).status, 200);
    const auto links = curl ({ "-H", bearer (studio), again.url() + "/api/links" }).json()["links"];
    ASSERT_EQ (links.size(), 1u);
    EXPECT_EQ (links[0]["title"], "kept");

    std::vector<std::string> files;

    for (const auto& entry : std::filesystem::directory_iterator (data / "files"))
        files.push_back (entry.path().filename().string());

    ASSERT_EQ (files.size(), 1u);
    // The planted names have 13 and 8 characters, so a name of 32 is the uploaded file and not one
    // of them.
    EXPECT_EQ (files[0].size(), 32u);

    // The database keeps hashes of tokens, never the tokens.
    const auto bytes = readFile (data / "orvo-service.sqlite3");
    // Guards the two searches below, which would also find nothing in an empty or unread file.
    ASSERT_GT (bytes.size(), 4096u);
    EXPECT_EQ (bytes.find (token), std::string::npos);
    EXPECT_EQ (bytes.find (studio), std::string::npos);

    std::filesystem::remove_all (data);
}

TEST (ServiceInstance, ItsDataIsReadableByItsUserAlone)
{
    const auto parent = freshFolder ("orvo-private");
    // Not created here, so the service has to make the folder itself and its permissions are the
    // service's own doing.
    const auto data = parent / "data";
    // Keeps the nine read, write and execute bits and drops special ones such as set-group-ID,
    // which a parent folder may pass on.
    const auto modeOf = [] (const std::filesystem::path& path)
    { return std::filesystem::status (path).permissions() & std::filesystem::perms::all; };
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    {
        ServiceProcess service (data, { "--test-controls" });
        ASSERT_TRUE (service.running()) << service.output();
        ASSERT_FALSE (makeAccount (service.url(), uniqueEmail()).empty());
        EXPECT_EQ (modeOf (data), std::filesystem::perms::owner_all) << "a folder it makes";
        EXPECT_EQ (modeOf (data / "files"), std::filesystem::perms::owner_all);
        EXPECT_EQ (modeOf (data / "orvo-service.sqlite3"), ownerOnly);
        EXPECT_TRUE (service.stop());
    }

    // What an earlier run left readable by everyone is made private at the next start.
    std::filesystem::permissions (data / "orvo-service.sqlite3", std::filesystem::perms::others_read,
                                  std::filesystem::perm_options::add);
    // Turns 0700 into 0707, as the line before turned the database's 0600 into 0604. The next
    // start must undo both.
    std::filesystem::permissions (data / "files", std::filesystem::perms::others_all,
                                  std::filesystem::perm_options::add);
    ServiceProcess again (data, { "--test-controls" });
    ASSERT_TRUE (again.running()) << again.output();
    EXPECT_EQ (modeOf (data / "orvo-service.sqlite3"), ownerOnly);
    EXPECT_EQ (modeOf (data / "files"), std::filesystem::perms::owner_all);
    EXPECT_TRUE (again.stop());
    std::filesystem::remove_all (parent);
}

TEST (ServiceInstance, TestControlsNeedTheirFlagAndALoopbackAddress)
{
    const auto data = freshFolder ("orvo-plain-data");
    {
        // Started without the flag, so the control routes must be absent. The block ends this
        // process before the same data folder is used again.
        ServiceProcess service (data);
        ASSERT_TRUE (service.running()) << service.output();
        EXPECT_EQ (curl ({ service.url() + "/_test/log" }).status, 404);
        EXPECT_EQ (curl ({ "-X", "POST", "--data", "{\"email\":\"a@b.c\"}", service.url() + "/_test/accounts" }).status,
                   404);
    }

    const auto refused = runProcess (
        { serviceExecutable().string(), "--listen", "0.0.0.0:0", "--test-controls", "--data", data.string() });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("--test-controls works only on a loopback address")) << refused.output;

    const auto help = runProcess ({ serviceExecutable().string(), "--help" });
    EXPECT_EQ (help.exitCode, 0);

    // Options, control routes and rule words that the help must mention. The word itself is the
    // failure message, so a missing one is named.
    for (const auto* documented : { "--listen", "--relay-port", "--data", "--tls-cert", "--tls-key",
                                    "--max-connections-per-address", "--body-timeout", "/_test/rules", "/_test/log",
                                    "stall", "drop", "delayMs", "omit", "/_test/clock", "[redacted" })
        EXPECT_TRUE (help.output.contains (documented)) << documented;

    // The highest port is 65535. Squeezed into 16 bits, 70000 would quietly become 4464, so the
    // value has to be checked before it is narrowed.
    const auto bad = runProcess ({ serviceExecutable().string(), "--relay-port", "70000" });
    EXPECT_EQ (bad.exitCode, 1);
    std::filesystem::remove_all (data);
}
