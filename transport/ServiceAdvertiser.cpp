/*
 * Keeps at most one mDNS responder: starting replaces it whole, while a new rate goes to the one
 * already running.
 */
#include "ServiceAdvertiser.h"

namespace korvid
{
ServiceAdvertiser::~ServiceAdvertiser()
{
    stop();
}

bool ServiceAdvertiser::start (const juce::String& newName, int newPort, double rate)
{
    if (running)
        stop();

    name = newName;
    port = newPort;
    sampleRate = rate;

    auto started = std::make_unique<MdnsResponder>();

    // A responder that fails to start is discarded, and the advertiser stays stopped.
    if (! started->start (name.toStdString(), port, rate))
        return false;

    responder = std::move (started);
    running = true;
    return true;
}

void ServiceAdvertiser::stop()
{
    responder.reset();
    running = false;
}

void ServiceAdvertiser::setSampleRate (double rate)
{
    // 44100.2 after 44100.0 rounds to the same value and is not announced again.
    if (running && rounded (rate) == rounded (sampleRate))
        return;

    sampleRate = rate;

    if (running)
        responder->setRate (rate);
}
} // namespace korvid
