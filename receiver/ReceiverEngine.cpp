/*
 * Runs one connection at a time on its own thread, over either the local network or the relay.
 * Connecting first stops the old thread, then stores the target, picks the route, readies the
 * stream and starts the thread, whose loop takes turns on that route until asked to exit. Both
 * routes feed the same stream object.
 */
#include "ReceiverEngine.h"

#include "ConnectionRoute.h"

#include "shared/ServiceHosts.h"
#include "shared/WebText.h"

namespace korvid
{
ReceiverEngine::ReceiverEngine (const Clock& clock, LanSubscription::StartLookup startLookup)
    : juce::Thread ("Calvane Receiver"), stream (clock), lan (stream, std::move (startLookup))
{
}

ReceiverEngine::~ReceiverEngine()
{
    stop();
}

void ReceiverEngine::connect (const juce::String& hostName, int portNumber, const juce::String& newLabel,
                              const juce::String& liveCode)
{
    // The thread reads host, port, code and relayMode without a lock, so it must have ended before
    // they are rewritten.
    stop();

    host = hostName.toStdString();
    port = portNumber;
    code = liveCode.toStdString(); // as given: the key is derived from exactly these bytes

    {
        const juce::ScopedLock sl (labelLock);
        label = newLabel;
    }

    relayMode = usesRelay (host, code);

    if (relayMode)
        relay.begin (relayAddressFor (hostName, liveCode).toStdString());

    // Must precede the thread's start, so that the key and the new generation are in place for the
    // first packet.
    stream.begin (code);
    startThread (juce::Thread::Priority::high);
}

void ReceiverEngine::stop()
{
    // A relay connect under way notices the request within 20 ms.
    stopThread (stopTimeoutMs);
    relay.end();
    stream.end();
}

juce::String ReceiverEngine::relayAddressFor (const juce::String& hostName, const juce::String& liveCode)
{
    const auto query = "/ws?c=" + escapeUrlParameter (liveCode);

    if (hostName.equalsIgnoreCase (ServiceHosts::apiHostName()))
    {
        const auto api = ServiceHosts::apiBase();
        return (api.startsWithIgnoreCase ("https://") ? "wss://" + api.substring (8) : "ws://" + api.fromFirstOccurrenceOf ("://", false, false))
               + query;
    }

    return "wss://" + hostName + query;
}

juce::String ReceiverEngine::getLabel() const
{
    const juce::ScopedLock sl (labelLock);
    return label;
}

void ReceiverEngine::run()
{
    if (relayMode)
        runRelay();
    else
        runLan();
}

void ReceiverEngine::runRelay()
{
    const auto shouldStop = [this] { return threadShouldExit(); };

    while (! threadShouldExit())
        relay.turn (shouldStop);
}

void ReceiverEngine::runLan()
{
    if (! lan.begin (host, port, code))
    {
        // A failed start ends the thread; nothing retries until connect is called again.
        stream.setStatus (ReceiverStatus::idle);
        return;
    }

    while (! threadShouldExit())
        lan.turn();

    lan.end();
}
}
