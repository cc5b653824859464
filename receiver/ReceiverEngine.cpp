#include "ReceiverEngine.h"

#include "ConnectionRoute.h"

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
    stop();

    host = hostName.toStdString();
    port = portNumber;
    code = liveCode.toStdString(); // as given: the key is derived from exactly these bytes

    {
        const juce::ScopedLock sl (labelLock);
        label = newLabel;
    }

    // The relay is reached over a secure WebSocket, which this build does not have yet: such a
    // connection stays idle rather than sending the relay's host UDP it does not expect.
    if (usesRelay (host, code))
        return;

    stream.begin (code);
    startThread (juce::Thread::Priority::high);
}

void ReceiverEngine::stop()
{
    stopThread (stopTimeoutMs);
    stream.end();
}

juce::String ReceiverEngine::getLabel() const
{
    const juce::ScopedLock sl (labelLock);
    return label;
}

void ReceiverEngine::run()
{
    runLan();
}

void ReceiverEngine::runLan()
{
    if (! lan.begin (host, port, code))
    {
        stream.setStatus (ReceiverStatus::idle);
        return;
    }

    while (! threadShouldExit())
        lan.turn();

    lan.end();
}
}
