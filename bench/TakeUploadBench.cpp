// A 500 MB take uploaded to the stand-in service on loopback by the account client, beside curl
// sending the same file as a multipart form (curl -F file=@take.wav): throughput, and the peak
// resident memory the upload adds to the process (the body is streamed from the file).

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"
#include "tests/support/ChildProcesses.h"
#include "tools/common/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
constexpr std::int64_t takeBytes = 500000000;
constexpr auto serviceBase = "http://127.0.0.1:8742";

using Clock = std::chrono::steady_clock;

// Finds field, colon included, in the process's status and returns the number after it, in
// kilobytes for the memory fields; 0 when the field is absent.
std::int64_t statusKilobytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string name;
    std::int64_t value = 0;

    while (status >> name)
    {
        if (name == field)
        {
            status >> value;
            return value;
        }

        // Drops the rest of the line so that the next read lands on a label, not on a value or
        // unit.
        status.ignore (1 << 12, '\n');
    }

    return 0;
}

/** The stand-in service (with its test controls) on the fixed port of this namespace, one account
    signed in through the settings of a private namespace, and a take of random bytes. */
struct UploadRoad
{
    korvid::test::TempFolder data, config, takes;
    juce::ChildProcess service;
    juce::String token;
    juce::File take = takes / "take.wav";

    // The environment is set first, since the settings opened further down and the client's upload
    // address depend on it. The service must then answer before there is a token to store.
    UploadRoad()
    {
        ::setenv ("XDG_CONFIG_HOME", config.get().getFullPathName().toRawUTF8(), 1);
        ::setenv ("KORVID_SETTINGS_NS", "bench", 1);
        ::setenv ("KORVID_UPLOAD_URL", (juce::String (serviceBase) + "/api/upload").toRawUTF8(), 1);

        // The closing 0 asks for neither output stream, so the service cannot stall on a full pipe
        // that nobody reads.
        service.start (juce::StringArray { ORVO_SERVICE_EXE, "--listen", "127.0.0.1:8742", "--relay-port", "0",
                                           "--data", data.get().getFullPathName(), "--test-controls" },
                       0);

        // The service needs time to start listening. Until it answers, the output holds no token
        // and the loop tries again, for at least 10 s of waiting in all.
        for (int tries = 0; tries < 100 && token.isEmpty(); ++tries)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const auto made = korvid::test::runProcess ({ "curl", "-s", "-X", "POST", "--data-binary",
                                                          "{\"email\":\"bench@orvo.test\"}",
                                                          juce::String (serviceBase) + "/_test/accounts" });
            token = juce::JSON::parse (made.output).getProperty ("token", {}).toString();
        }

        juce::ApplicationProperties settings;
        korvid::openSharedSettings (settings);
        // Stored in the shared settings, which the upload benchmark opens again to construct its
        // client.
        korvid::writeAccountToken (*settings.getUserSettings(), token);

        juce::FileOutputStream out (take);
        juce::Random random (5);
        juce::HeapBlock<char> block (1 << 20);

        // 500,000,000 bytes take 477 passes: 476 full blocks of 1,048,576 bytes and a last one of
        // 877,824.
        for (std::int64_t written = 0; written < takeBytes; written += 1 << 20)
        {
            random.fillBitsRandomly (block, 1 << 20);
            out.write (block, (size_t) juce::jmin<std::int64_t> (1 << 20, takeBytes - written));
        }

        // On disk before anything is timed: its write-back would slow whichever upload came first.
        out.flush();
        ::sync();
    }

    ~UploadRoad() { service.kill(); }

    /** The service keeps every upload; the disk is small. */
    void forgetUploads() const
    {
        // Goes by size, so the service's smaller files stay in place while its full-length copies
        // of the take are deleted.
        for (const auto& f : data.get().findChildFiles (juce::File::findFiles, true))
            if (f.getSize() >= takeBytes)
                f.deleteFile();
    }
};

UploadRoad& road()
{
    // The first caller pays for starting the service and writing the take, ahead of its timed
    // loop; the destructor kills the service at program exit.
    static UploadRoad instance;
    return instance;
}

void setCounters (benchmark::State& state, double seconds, int uploads)
{
    // Decimal megabytes over all uploads: three in 6 s give 1500 / 6 = 250 MB/s.
    state.counters["MB/s"] = (double) takeBytes * uploads / seconds / 1.0e6;
}

void accountClientUpload (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto& r = road();
    juce::ApplicationProperties settings;
    korvid::openSharedSettings (settings);
    korvid::ListenLaterClient client (settings);
    double seconds = 0.0;
    std::int64_t growth = 0;

    for (auto _ : state)
    {
        // Writing 5 resets the kernel's peak resident size to the current one. The temporary
        // stream closes at the end of this statement, so the reset is done before VmHWM is read.
        std::ofstream ("/proc/self/clear_refs") << "5";
        const auto before = statusKilobytes ("VmHWM:");
        const auto started = Clock::now();
        // Only starts the upload; the dispatch loop below waits until the client is no longer
        // busy, for up to ten minutes. A 24-bit stereo frame is 6 bytes, so the length passed is
        // 83,333,333 frames.
        client.makeListenLink (r.take, (juce::uint64) (takeBytes / 6), 48000.0, "bench", "");
        korvid::tools::dispatchUntil ([&] { return ! client.isBusy(); }, 600000);
        seconds += std::chrono::duration<double> (Clock::now() - started).count();
        // Keeps the largest growth of the iterations, not their average.
        growth = std::max (growth, statusKilobytes ("VmHWM:") - before);

        if (client.getLink().isEmpty())
            state.SkipWithError (("no link: " + client.getStatus()).toRawUTF8());

        // Falls outside the seconds summed above, so deleting does not lower MB/s, though the
        // benchmark's own iteration time includes it.
        r.forgetUploads();
    }

    setCounters (state, seconds, (int) state.iterations());
    state.counters["peak_growth_MB"] = (double) growth / 1024.0;
}

void curlMultipartUpload (benchmark::State& state)
{
    auto& r = road();
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto started = Clock::now();
        // The response body is discarded and only the status code printed, so the output can be
        // compared with 200 directly.
        const auto sent = korvid::test::runProcess (
            { "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Authorization: Bearer " + r.token, "-F",
              "title=bench", "-F", "file=@" + r.take.getFullPathName(), juce::String (serviceBase) + "/api/upload" },
            600000);
        seconds += std::chrono::duration<double> (Clock::now() - started).count();

        if (sent.output.trim() != "200")
            state.SkipWithError (("curl: " + sent.output).toRawUTF8());

        r.forgetUploads();
    }

    rusage children {};
    ::getrusage (RUSAGE_CHILDREN, &children);
    setCounters (state, seconds, (int) state.iterations());
    // The largest resident size of any child waited for so far, in kilobytes before the division.
    // It is a whole process's peak, whereas the client's counter is growth alone.
    state.counters["curl_peak_MB"] = (double) children.ru_maxrss / 1024.0;
}
} // namespace

// Wall-clock time, because much of the work happens outside the benchmark's own thread and its CPU
// time would miss it.
BENCHMARK (accountClientUpload)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (curlMultipartUpload)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
