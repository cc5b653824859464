// A 500 MB bounce (just under the default cap) sent to a stand-in service of its own on loopback:
// the uploader's client (its multipart form streamed from the file) beside curl -F posting the same
// form to it, in the same run. Read beside each other: throughput (bytes_per_second), and the peak
// memory growth of the sender (peak_rss_growth_MB: of this process for ours, of the curl process
// over its empty start for curl).

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"

#include "tests/support/ChildProcesses.h"
#include "tools/common/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using namespace korvid;
using Clock = std::chrono::steady_clock;

constexpr juce::int64 bounceBytes = 500 * 1000 * 1000;
constexpr double megabyte = 1024.0 * 1024.0;

/** A program spawned with its output in a file; its resource use once it ended. */
struct Spawned
{
    pid_t pid = -1;
    rusage usage{};
    int exitCode = -1;

    Spawned (const std::vector<std::string>& args, const juce::File& output)
    {
        std::vector<char*> argv;

        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
    }

    void wait()
    {
        int status = 0;

        if (pid > 0 && ::wait4 (pid, &status, 0, &usage) == pid)
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        pid = -1;
    }

    void stop()
    {
        if (pid > 0)
            ::kill (pid, SIGTERM);

        wait();
    }
};

/** The stand-in on free loopback ports with its test controls, an account on it, and a settings
    namespace of this run's own signed in to it; the client's uploads go to it. */
struct BenchService
{
    test::TempFolder data, config, files;
    juce::File log = files / "service.log";
    Spawned service{ { ORVO_SERVICE_EXE, "--listen", "127.0.0.1:0", "--relay-port", "0", "--data",
                       data.get().getFullPathName().toStdString(), "--test-controls" },
                     log };
    juce::String base, token;
    juce::File bounce = files / "long bounce.wav";

    BenchService()
    {
        for (int i = 0; i < 300 && ! log.loadFileAsString().contains ("relay on udp"); ++i)
            juce::Thread::sleep (100);

        const auto text = log.loadFileAsString();
        base = text.fromFirstOccurrenceOf ("listening on ", false, false)
                   .upToFirstOccurrenceOf ("\n", false, false)
                   .trim();

        const auto made = test::runProcess ({ "curl", "-s", "-X", "POST", "--data-binary",
                                              R"({"email":"bench@orvo.test"})", base + "/_test/accounts" });
        token = juce::JSON::parse (made.output).getProperty ("token", {}).toString();

        ::setenv ("XDG_CONFIG_HOME", config.get().getFullPathName().toRawUTF8(), 1);
        ::setenv ("KORVID_SETTINGS_NS", "bench", 1);
        ::setenv ("KORVID_UPLOAD_URL", (base + "/api/upload").toRawUTF8(), 1);

        // Real bytes, not a sparse file: both senders read them from the page cache alike.
        juce::FileOutputStream out (bounce);
        juce::HeapBlock<char> block (1 << 20);
        juce::Random random (7);

        for (int i = 0; i < (1 << 20); ++i)
            block[i] = (char) random.nextInt (256);

        for (juce::int64 written = 0; written < bounceBytes; written += (1 << 20))
            out.write (block, (size_t) juce::jmin ((juce::int64) (1 << 20), bounceBytes - written));
    }

    ~BenchService() { service.stop(); }

    bool ready() const { return base.startsWith ("http://") && token.isNotEmpty() && bounce.getSize() == bounceBytes; }
};

BenchService& theService()
{
    static BenchService service;
    return service;
}

/** VmHWM and VmRSS of this process, in bytes. */
juce::int64 residentBytes (const char* field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (field))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

    return 0;
}

void resetPeakResident()
{
    juce::File ("/proc/self/clear_refs").replaceWithText ("5");
}

void uploaderClient (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto& service = theService();

    if (! service.ready())
    {
        state.SkipWithError ("the stand-in service did not start");
        return;
    }

    juce::ApplicationProperties settings;
    openSharedSettings (settings);
    writeAccountToken (*settings.getUserSettings(), service.token);
    ListenLaterClient client (settings);
    double peakGrowth = 0.0;

    for (auto _ : state)
    {
        resetPeakResident();
        const auto before = residentBytes ("VmRSS:");
        const auto start = Clock::now();
        client.makeListenLink (service.bounce, "long bounce", 7, {}, {}, false, false);
        tools::dispatchUntil ([&] { return ! client.isBusy(); }, 600000);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
        peakGrowth = juce::jmax (peakGrowth, (double) (residentBytes ("VmHWM:") - before) / megabyte);

        if (client.getLink().isEmpty())
        {
            state.SkipWithError (("the upload failed: " + client.getStatus()).toRawUTF8());
            return;
        }
    }

    state.SetBytesProcessed (state.iterations() * bounceBytes);
    state.counters["peak_rss_growth_MB"] = peakGrowth;
}

void curlForm (benchmark::State& state)
{
    auto& service = theService();

    if (! service.ready())
    {
        state.SkipWithError ("the stand-in service did not start");
        return;
    }

    const auto run = [&] (const std::vector<std::string>& args)
    {
        Spawned curl (args, service.files / "curl.txt");
        curl.wait();
        return curl;
    };

    // curl's own footprint with nothing to send, so that only what the upload adds is counted.
    const auto idle =
        run ({ "curl", "-s", "-o", "/dev/null", "--data", " ", (service.base + "/api/ping").toStdString() });
    double peakGrowth = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        const auto curl = run ({ "curl",
                                 "-s",
                                 "-o",
                                 "/dev/null",
                                 "-f",
                                 "-H",
                                 ("Authorization: Bearer " + service.token).toStdString(),
                                 "-F",
                                 "title=long bounce",
                                 "-F",
                                 "expiry=7",
                                 "-F",
                                 "pin=",
                                 "-F",
                                 "message=",
                                 "-F",
                                 "burn=",
                                 "-F",
                                 "download=",
                                 "-F",
                                 ("file=@" + service.bounce.getFullPathName() + ";type=audio/wav").toStdString(),
                                 (service.base + "/api/upload").toStdString() });
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
        peakGrowth =
            juce::jmax (peakGrowth, (double) (curl.usage.ru_maxrss - idle.usage.ru_maxrss) * 1024.0 / megabyte);

        if (curl.exitCode != 0)
        {
            state.SkipWithError ("curl's upload failed");
            return;
        }
    }

    state.SetBytesProcessed (state.iterations() * bounceBytes);
    state.counters["peak_rss_growth_MB"] = peakGrowth;
}
} // namespace

BENCHMARK (uploaderClient)
    ->Name ("bounce_upload/orvo_uploader")
    ->UseManualTime()
    ->Iterations (3)
    ->Unit (benchmark::kSecond);
BENCHMARK (curlForm)->Name ("bounce_upload/curl_F")->UseManualTime()->Iterations (3)->Unit (benchmark::kSecond);
