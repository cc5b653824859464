#include "ReceiverProcessor.h"

#include "shared/SharedSettings.h"

#include <cmath>
#include <cstring>

namespace korvid
{
namespace
{
constexpr int minimumTargetFrames = 256;
constexpr int ringChunkFrames = 256;   // the ring is read in chunks of at most this while converting
constexpr int interpolatorMargin = 8;  // input beyond what a block's output needs
constexpr int pendingCapacity = 65536; // samples at the stream's rate, per channel
constexpr double sameRateTolerance = 0.5;
// A block is converted in parts small enough that what they need, and one more ring chunk, fit the
// pending samples; a ratio beyond this (a host rate of a few hertz) is played unconverted.
constexpr int pendingHeadroom = interpolatorMargin + ringChunkFrames + 1;
constexpr double highestRatio = pendingCapacity - pendingHeadroom;
}

ReceiverProcessor::BusesProperties ReceiverProcessor::makeBuses()
{
    return BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

ReceiverProcessor::ReceiverProcessor() : juce::AudioProcessor (makeBuses())
{
    auto latency = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "buffer", 1 }, "Latency", juce::NormalisableRange<float> (64.0f, 1000.0f, 1.0f, 1.0f),
        defaultLatencyMs);
    latencyParameter = latency.get();
    addParameter (latency.release());

    // Without a usable interface the list simply stays empty.
    browser.start();

    openSharedSettings (settings);
    isSignedIn();
}

ReceiverProcessor::~ReceiverProcessor()
{
    engine.stop();
    browser.stop();
}

bool ReceiverProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

void ReceiverProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int block = juce::jmax (1, maximumExpectedSamplesPerBlock);

    history.prepare (sampleRate);
    scratch.assign ((std::size_t) (2 * juce::jmax (ringChunkFrames, 4 * block)), 0.0f);
    talkScratch.assign ((std::size_t) juce::jmax (64, block), 0.0f);

    if (sampleRate > 0.0)
        engine.setHostRate (sampleRate);

    for (auto* pending : { &pendingLeft, &pendingRight })
    {
        pending->samples.assign ((std::size_t) pendingCapacity, 0.0f);
        pending->held = 0;
    }

    interpolatorLeft.reset();
    interpolatorRight.reset();
}

void ReceiverProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int frames = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (frames <= 0 || channels <= 0)
        return;

    for (int c = 2; c < channels; ++c)
        buffer.clear (c, 0, frames);

    if (talkScratch.empty())
    {
        buffer.clear(); // not prepared
        return;
    }

    float* out0 = buffer.getWritePointer (0);
    float* out1 = channels >= 2 ? buffer.getWritePointer (1) : nullptr;

    const bool connected = engine.isThreadRunning();
    const double streamRate = engine.getStreamRate();
    const bool streaming = connected && streamRate > 0.0;

    if (streaming)
    {
        const int target = (int) ((double) latencyParameter->get() * streamRate / 1000.0);
        engine.getRing().setTarget (juce::jmax (minimumTargetFrames, target));

        // A new stream or connection: nothing of the previous one is played on.
        const int generation = engine.getGeneration();

        if (generation != lastGeneration)
        {
            lastGeneration = generation;
            pendingLeft.held = 0;
            pendingRight.held = 0;
            interpolatorLeft.reset();
            interpolatorRight.reset();
        }
    }

    // In chunks of the prepared block size, so that a block longer than announced needs no room
    // that prepare did not make.
    const int chunk = (int) talkScratch.size();

    for (int start = 0; start < frames; start += chunk)
    {
        const int n = juce::jmin (chunk, frames - start);
        float* o0 = out0 + start;
        float* o1 = out1 != nullptr ? out1 + start : nullptr;

        if (streaming)
        {
            playStream (o0, o1, n, streamRate, getSampleRate());
        }
        else
        {
            std::fill (o0, o0 + n, 0.0f);

            if (o1 != nullptr)
                std::fill (o1, o1 + n, 0.0f);
        }

        if (connected)
            mixTalkback (o0, o1, n);

        history.feed (o0, o1 != nullptr ? o1 : o0, n);
    }
}

void ReceiverProcessor::playStream (float* out0, float* out1, int n, double streamRate, double hostRate) noexcept
{
    const double ratio = hostRate > 0.0 ? streamRate / hostRate : 1.0;

    if (hostRate <= 0.0 || std::abs (streamRate - hostRate) < sameRateTolerance || ratio > highestRatio)
        copyFromRing (out0, out1, n);
    else
        convertFromRing (out0, out1, n, ratio);
}

void ReceiverProcessor::copyFromRing (float* out0, float* out1, int n) noexcept
{
    engine.getRing().read (scratch.data(), n); // zeros for what it lacks

    for (int i = 0; i < n; ++i)
        out0[i] = scratch[(std::size_t) (2 * i)];

    // A mono bus plays the left channel; the right one is taken from the ring all the same.
    if (out1 != nullptr)
        for (int i = 0; i < n; ++i)
            out1[i] = scratch[(std::size_t) (2 * i + 1)];
}

void ReceiverProcessor::convertFromRing (float* out0, float* out1, int n, double ratio) noexcept
{
    auto& ring = engine.getRing();
    const int partFrames = juce::jmax (1, (int) (highestRatio / ratio));

    for (int done = 0; done < n;)
    {
        const int k = juce::jmin (partFrames, n - done);
        const int need = (int) std::ceil (k * ratio) + interpolatorMargin;

        while (pendingLeft.held < need)
        {
            const int count = juce::jmin (ringChunkFrames, need - pendingLeft.held + 64);
            ring.read (scratch.data(), count); // zero-filled when short: the output runs on in silence

            for (int f = 0; f < count; ++f)
            {
                pendingLeft.append (scratch[(std::size_t) (2 * f)]);
                pendingRight.append (scratch[(std::size_t) (2 * f + 1)]);
            }
        }

        const int used = interpolatorLeft.process (ratio, pendingLeft.samples.data(), out0 + done, k);

        if (out1 != nullptr)
            interpolatorRight.process (ratio, pendingRight.samples.data(), out1 + done, k);

        const int consumed = juce::jlimit (0, pendingLeft.held, used);
        pendingLeft.consume (consumed);
        pendingRight.consume (consumed);
        done += k;
    }
}

void ReceiverProcessor::PendingSamples::consume (int count) noexcept
{
    held -= count;
    std::memmove (samples.data(), samples.data() + count, sizeof (float) * (std::size_t) held);
}

void ReceiverProcessor::mixTalkback (float* out0, float* out1, int n) noexcept
{
    if (! engine.isTalkInEnabled() || ! engine.getTalkback().read (talkScratch.data(), n))
        return;

    juce::FloatVectorOperations::add (out0, talkScratch.data(), n);

    if (out1 != nullptr)
        juce::FloatVectorOperations::add (out1, talkScratch.data(), n);
}

//==============================================================================
void ReceiverProcessor::getStateInformation (juce::MemoryBlock& block)
{
    juce::MemoryOutputStream out (block, false);
    out.writeInt (stateVersion);
    out.writeFloat (latencyParameter->get());
    out.writeString (connectionText);
}

void ReceiverProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryInputStream in (data, (std::size_t) sizeInBytes, false);
    const int version = in.readInt(); // 0 when cut short: nothing is restored

    // A field that is cut short is left as it was, never read as 0, and so is what follows it.
    if (version < 1 || in.getNumBytesRemaining() < 4)
        return;

    const float latencyMs = in.readFloat();

    if (std::isfinite (latencyMs))
        latencyParameter->setValueNotifyingHost (
            juce::jlimit (0.0f, 1.0f, latencyParameter->getNormalisableRange().convertTo0to1 (latencyMs)));

    const auto* text = static_cast<const char*> (data) + in.getPosition();
    const auto textBytes = (std::size_t) in.getNumBytesRemaining();

    if (version >= 2 && textBytes > 0 && std::memchr (text, 0, textBytes) != nullptr)
        connectionText = in.readString();
}

//==============================================================================
void ReceiverProcessor::connectToService (const ServiceEntry& entry)
{
    if (! isSignedIn())
        return;

    lastCode.clear();
    engine.connect (entry.host, entry.port, entry.name, {});
}

void ReceiverProcessor::connectTo (const juce::String& host, int port, const juce::String& code)
{
    if (! isSignedIn())
        return;

    connectionText = (code.isNotEmpty() ? code + "@" : juce::String()) + host + ":" + juce::String (port);
    lastCode = code;
    engine.connect (host, port, connectionText, code);
}

void ReceiverProcessor::disconnect()
{
    lastCode.clear();
    engine.stop();
}

bool ReceiverProcessor::isSignedIn()
{
    return signedIn.check (settings);
}
}
