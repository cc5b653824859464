// The network sender's fan-out: CPU time per second of 48 kHz streaming (375 packets of 128 frames)
// to 1, 8 and 64 subscribers on loopback.
//   senderThread       the real "Calvane Sender" thread, fed by a StreamFifo in real time for 2 s;
//                      core_% is its own CPU time per second of audio, idle turns included
//   sendLoopPackets    the send loop's turns that carry those 375 packets, back to back
//   bareSendto         the peer: a plain sendto loop sending the same bytes to the same sockets
//   idleWaits          the floor of any loop that idles 1 ms a turn: a second of 1 ms socket waits
// Listener sockets are read by a helper thread in every case, so that none of them overflows.

#include "sender/engine/StreamFifo.h"
#include "transport/NetworkSender.h"
#include "transport/SenderLoop.h"

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace korvid;

constexpr int packetsPerSecond = 375; // 48000 / 128

/** The subscribers: loopback sockets, drained on a thread of their own. */
class Listeners
{
public:
    explicit Listeners (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            sockets.push_back (std::make_unique<UdpSocket>());
            sockets.back()->bind (0);
        }

        drainer = std::thread ([this] {
            std::vector<std::uint8_t> buffer (2048);
            UdpEndpoint from;

            while (! stop)
            {
                bool any = false;

                for (auto& s : sockets)
                    while (s->receive (buffer.data(), buffer.size(), from) > 0)
                        any = true;

                if (! any)
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    }

    ~Listeners()
    {
        stop = true;
        drainer.join();
    }

    /** Subscribes every listener to the sender at port. */
    void subscribe (int port)
    {
        const auto keep = ControlDatagram::keepAlive();

        for (auto& s : sockets)
            s->send (UdpEndpoint::loopback ((std::uint16_t) port), keep.data(), keep.size);
    }

    std::vector<UdpEndpoint> endpoints() const
    {
        std::vector<UdpEndpoint> all;

        for (auto& s : sockets)
            all.push_back (UdpEndpoint::loopback ((std::uint16_t) s->getBoundPort()));

        return all;
    }

private:
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    std::atomic<bool> stop { false };
    std::thread drainer;
};

/** A program that always has the next packet ready. */
class EndlessProgram final : public ProgramSource
{
public:
    bool read (float* out, int frames) override
    {
        for (int i = 0; i < frames * 2; ++i)
            out[i] = 0.001f * (float) i;

        return true;
    }
};

/** CPU seconds a thread has used so far. */
double cpuSecondsOf (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/** core_%: this thread's CPU time per iteration, as a share of the one second of audio it stands for. */
class CorePercent
{
public:
    explicit CorePercent (benchmark::State& s) : state (s) {}
    ~CorePercent() { state.counters["core_%"] = 100.0 * (cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID) - started) / (double) state.iterations(); }

private:
    benchmark::State& state;
    double started = cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID);
};

void senderThread (benchmark::State& state)
{
    const int subscribers = (int) state.range (0);
    Listeners listeners (subscribers);
    StreamFifo fifo;
    fifo.prepare (48000.0);
    NetworkSender sender;
    sender.bindToPort (0);
    sender.setSource (&fifo);
    sender.start();
    listeners.subscribe (sender.getBoundPort());

    clockid_t threadClock {};
    pthread_getcpuclockid ((pthread_t) sender.getThreadId(), &threadClock);

    std::vector<float> block (512, 0.1f);
    double cpu = 0.0, audio = 0.0;

    for (auto _ : state)
    {
        // Two seconds of a host's 512-frame blocks, in real time.
        const double before = cpuSecondsOf (threadClock);
        const auto start = std::chrono::steady_clock::now();

        for (int b = 1; b <= 2 * 48000 / 512; ++b)
        {
            fifo.push (block.data(), block.data(), 512);
            std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) b * 512 * 1000000 / 48000));
        }

        cpu += cpuSecondsOf (threadClock) - before;
        audio += 2.0;
    }

    sender.stop();
    state.counters["core_%"] = 100.0 * cpu / audio;
}

void sendLoopPackets (benchmark::State& state)
{
    const int subscribers = (int) state.range (0);
    Listeners listeners (subscribers);
    EndlessProgram program;
    SenderLoop loop;
    loop.bindToPort (0);
    loop.setSource (&program);
    listeners.subscribe (loop.getBoundPort());
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const double now = 1000.0;
    loop.begin (now);
    loop.turn (now);
    CorePercent share (state);

    for (auto _ : state)
        for (int p = 0; p < packetsPerSecond; ++p)
            loop.turn (now);
}

void bareSendto (benchmark::State& state)
{
    const int subscribers = (int) state.range (0);
    Listeners listeners (subscribers);
    const auto to = listeners.endpoints();
    UdpSocket socket;
    socket.bind (0);
    std::vector<std::uint8_t> packet (1044);
    StreamPacketHeader::audio (48000, 0, 128).write (packet.data());
    CorePercent share (state);

    for (auto _ : state)
        for (int p = 0; p < packetsPerSecond; ++p)
            for (const auto& endpoint : to)
                socket.send (endpoint, packet.data(), packet.size());
}

void idleWaits (benchmark::State& state)
{
    UdpSocket socket;
    socket.bind (0);
    CorePercent share (state);

    for (auto _ : state)
        for (int turn = 0; turn < 1000; ++turn)
            benchmark::DoNotOptimize (socket.waitForData (1));
}
}

BENCHMARK (senderThread)->Arg (1)->Arg (8)->Arg (64)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (sendLoopPackets)->Arg (1)->Arg (8)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (bareSendto)->Arg (1)->Arg (8)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (idleWaits)->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
