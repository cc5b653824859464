/*
 * Runs the sender loop on its own high-priority thread: start launches run, which begins the loop
 * once and then turns it until stop asks the thread to exit.
 */
#include "NetworkSender.h"

namespace korvid
{
NetworkSender::NetworkSender (const Clock& c, RelayLink::StartLookup startLookup)
    : juce::Thread ("Calvane Sender"), clock (c), loop (std::move (startLookup))
{
}

NetworkSender::~NetworkSender()
{
    // run uses loop and clock, so the thread has to end before the members go.
    stop();
}

void NetworkSender::start()
{
    startThread (juce::Thread::Priority::high);
}

void NetworkSender::stop()
{
    stopThread (stopTimeoutMs);
}

void NetworkSender::setRelay (const juce::String& host, int port, const juce::String& code)
{
    loop.setRelay (host.toStdString(), port, code.toStdString());
}

void NetworkSender::run()
{
    loop.begin (clock.nowMs());

    // Drains the program without pause while packets wait; idles a millisecond a turn otherwise.
    while (! threadShouldExit())
        if (! loop.turn (clock.nowMs()))
            loop.idle (idleWaitMs);
}
}
