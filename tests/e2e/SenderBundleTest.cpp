/*
 * Runs the built sender bundle in a host process of its own and judges it from outside, by the
 * datagrams a loopback listener receives and the UDP ports the kernel lists for that process. The
 * fixture starts the host and finds its ports through /proc, which ties these tests to Linux.
 * Settings reach the plug-in through environment variables, so each test sets them before it
 * starts the host. One test compares a whole stream with the file it came from, the other watches
 * that a host with the network off neither binds a port nor answers.
 */
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace korvid::test;
using korvid::ControlDatagram;
using korvid::DatagramKind;
using korvid::StreamPacketHeader;

namespace
{
struct SenderBundleTest : ::testing::Test
{
    IsolatedSettings isolated;
    TempFolder work;

    /** The host, left running while the test plays its listener. */
    std::unique_ptr<juce::ChildProcess> startHost (const juce::StringArray& args)
    {
        juce::StringArray command { hostExecutable().getFullPathName(), "--plugin", senderBundle().getFullPathName() };
        command.addArray (args);
        return startProcess (command);
    }

    /** The UDP ports bound by the running process whose command line holds marker; empty when there
        is no such process. */
    static std::set<int> udpPortsOfProcessWith (const juce::String& marker)
    {
        namespace fs = std::filesystem;
        // Inode numbers as text, the link between the two halves of the search: a process's
        // descriptors name its sockets by inode, and the kernel's UDP table gives the port for
        // each inode.
        std::set<std::string> sockets;

        for (const auto& entry : fs::directory_iterator ("/proc"))
        {
            const auto name = entry.path().filename().string();

            // Only directories named entirely in digits are processes; /proc holds other entries
            // too.
            if (name.find_first_not_of ("0123456789") != std::string::npos)
                continue;

            // The arguments in cmdline are separated by zero bytes, so the marker must lie within
            // one argument. A path in the test's temporary folder does, and picks out this host
            // alone.
            std::ifstream cmdline (entry.path() / "cmdline", std::ios::binary);
            std::string args;
            char chunk[4096];

            // The last, short read fails but still delivers bytes, hence gcount: 5000 bytes come
            // as 4096, then 904, and the next turn yields 0 and ends the loop.
            while (cmdline.read (chunk, sizeof (chunk)) || cmdline.gcount() > 0)
                args.append (chunk, (std::size_t) cmdline.gcount());

            if (args.find (marker.toStdString()) == std::string::npos)
                continue;

            // With an error code, a process that has just ended or whose descriptors may not be
            // read gives an empty listing instead of an exception.
            std::error_code error;

            for (const auto& fd : fs::directory_iterator (entry.path() / "fd", error))
            {
                // A socket's link reads like "socket:[12345]": 8 characters before the number and
                // one after it, so substr (8, 14 - 9) leaves "12345".
                const auto target = fs::read_symlink (fd.path(), error).string();

                if (target.rfind ("socket:[", 0) == 0)
                    sockets.insert (target.substr (8, target.size() - 9));
            }
        }

        std::set<int> ports;
        std::ifstream table ("/proc/net/udp");
        std::string line;
        std::getline (table, line); // the column names

        while (std::getline (table, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;

            // The local address is hexadecimal with the port after the colon: "0100007F:1092"
            // gives 0x1092, port 4242.
            if (sockets.count (inode) > 0)
                ports.insert (std::stoi (local.substr (local.find (':') + 1), nullptr, 16));
        }

        return ports;
    }
};
}

TEST_F (SenderBundleTest, StreamsWhatItIsFedToASubscriberWithNothingLostOrReordered)
{
    // scripts/soak-stream runs this for 60 s; the tests run it for a few.
    const double seconds = juce::jlimit (1.0, 3600.0, juce::SystemStats::getEnvironmentVariable ("ORVO_STREAM_SECONDS", "5").getDoubleValue());
    // The length is held between 1 and 3600 seconds, and text that is no number counts as 0 and
    // becomes 1. The default of 5 makes 240000 frames.
    const auto input = noise (2, (int) (48000.0 * seconds));
    const auto in = work / "stream.wav";
    writeWav (in, input, 48000.0);
    isolated.signIn();

    const int port = freeUdpPort();
    // Set before the host starts, because a child process takes its environment from its parent at
    // that moment.
    ScopedEnvironmentVariable given ("KORVID_PORT", juce::String (port).toRawUTF8());
    ScopedEnvironmentVariable network ("KORVID_NO_NETWORK", nullptr), tone ("KORVID_TONE", nullptr);

    auto host = startHost ({ "--realtime", "--rate", "48000", "--block", "512", "--input", in.getFullPathName() });
    ASSERT_NE (host, nullptr);

    // The listener: "SUBS" until audio comes, then "KEEP" every second, as a receiver does.
    LoopbackPeer listener;
    std::vector<Datagram> audio;
    std::set<int> hostPorts;
    auto lastKeep = juce::Time::getMillisecondCounterHiRes();

    while (true)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // Repeated because a datagram sent before the plug-in has bound its port is simply lost.
        if (audio.empty())
            listener.send (port, ControlDatagram::subscribe());
        else if (now - lastKeep >= 1000.0)
        {
            listener.send (port, ControlDatagram::keepAlive());
            lastKeep = now;

            if (hostPorts.empty()) // while it streams, not as it shuts down
                hostPorts = udpPortsOfProcessWith (in.getFullPathName());
        }

        // Asked before the wait below, not after it. If the host had already ended and the wait
        // still brings nothing, the queue is drained; asked afterwards, a last packet sent just
        // before the exit could be missed.
        const bool running = host->isRunning();

        // The short wait keeps subscriptions going out about ten times a second until audio comes;
        // later a gap of up to 500 ms is waited out.
        if (auto d = listener.receiveKind (DatagramKind::audio, audio.empty() ? 100 : 500))
            audio.push_back (std::move (*d));
        else if (! running)
            break;
    }

    const auto output = host->readAllProcessOutput();
    ASSERT_EQ (host->getExitCode(), 0u) << output;
    EXPECT_EQ (hostPorts, std::set<int> { port }) << "the plug-in bound the port it was given";
    ASSERT_FALSE (audio.empty()) << output;

    // The first packet the listener heard is some whole packet of the file; from there on every
    // packet follows, in order, with the next sequence number and the next 128 frames.
    float firstLeft = 0.0f;
    // Copied rather than cast, as a float inside a byte buffer need not be aligned.
    std::memcpy (&firstLeft, audio[0].data() + StreamPacketHeader::size, sizeof (float));
    int offset = -1;

    // Packets begin at multiples of 128 frames, so only those are tried. The offset need not be 0,
    // since the host may have played some blocks before the subscription reached it.
    for (int f = 0; f < input.getNumSamples() && offset < 0; f += 128)
        if (input.getSample (0, f) == firstLeft)
            offset = f;

    ASSERT_GE (offset, 0) << "the first packet is no packet of the input";

    for (std::size_t k = 0; k < audio.size(); ++k)
    {
        const auto header = *StreamPacketHeader::read (audio[k].data(), audio[k].size());
        // Numbering must start at 0 with the first packet heard, even if that packet lies further
        // on in the file.
        ASSERT_EQ (header.sequence, (std::uint32_t) k) << "lost or reordered";
        ASSERT_EQ (header.sampleRate, 48000u);
        // The samples take 1024 bytes, 128 frames of 2 channels at 4 bytes each; the other 20 are
        // the header.
        ASSERT_EQ (audio[k].size(), 1044u);

        std::vector<float> samples (256);
        std::memcpy (samples.data(), audio[k].data() + StreamPacketHeader::size, 1024);
        // With an offset of 256, packet 3 starts at frame 640.
        const int start = offset + (int) k * 128;
        ASSERT_LE (start + 128, input.getNumSamples());

        for (int f = 0; f < 128; ++f)
        {
            // Left and right alternate in the packet, so frame 5 is at samples 10 and 11.
            ASSERT_EQ (samples[(std::size_t) (2 * f)], input.getSample (0, start + f)) << "packet " << k;
            ASSERT_EQ (samples[(std::size_t) (2 * f + 1)], input.getSample (1, start + f)) << "packet " << k;
        }
    }

    // Everything after the first packet arrived, up to the last whole packet of the last block.
    EXPECT_GE (offset + (int) audio.size() * 128, input.getNumSamples() - 512 - 128);
}

TEST_F (SenderBundleTest, WithNoNetworkItBindsNothing)
{
    const int port = freeUdpPort();
    // The signal is generated and there is no input file, so the output's path also serves as the
    // marker that finds this host in /proc.
    const auto out = work / "no-network.wav";
    ScopedEnvironmentVariable given ("KORVID_PORT", juce::String (port).toRawUTF8());
    ScopedEnvironmentVariable off ("KORVID_NO_NETWORK", "1");
    isolated.signIn();

    auto host = startHost ({ "--realtime", "--seconds", "2", "--signal", "noise", "--output", out.getFullPathName() });
    ASSERT_NE (host, nullptr);

    LoopbackPeer listener;
    int looks = 0;

    while (host->isRunning())
    {
        listener.send (port, ControlDatagram::subscribe());
        // Any datagram counts here, not just audio. The wait also paces the loop at about ten
        // looks a second.
        EXPECT_FALSE (listener.receive (100).has_value()) << "nothing answers";
        EXPECT_TRUE (udpPortsOfProcessWith (out.getFullPathName()).empty());
        ++looks;
    }

    EXPECT_EQ (host->getExitCode(), 0u) << host->readAllProcessOutput();
    // The checks above pass trivially if the loop hardly runs; two seconds allow about twenty
    // looks, and ten are required.
    EXPECT_GE (looks, 10) << "the host ran while we looked";
}
