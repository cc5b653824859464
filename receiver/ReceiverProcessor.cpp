/*
 * Fills the host's output from the connection's jitter ring, either copied frame for frame or
 * rate-converted, then adds talkback and records the levels of the sum. Prepare sizes the buffers,
 * and each block is worked through in chunks no longer than those buffers allow. Connecting, state
 * and metadata requests run outside the audio callback. The connection's generation number tells
 * the callback when to discard what its converter still holds.
 */
#include "ReceiverProcessor.h"

#include "ReceiverState.h"

#include "shared/ServiceRequests.h"
#include "shared/SharedSettings.h"

#include <cmath>

namespace korvid
{
namespace
{
constexpr int minimumTargetFrames = 256;
constexpr int ringChunkFrames = 256; // the ring is read in chunks of at most this while converting
constexpr double sameRateTolerance = 0.5;
constexpr int jobsTimeoutMs = 12000;
}

ReceiverProcessor::BusesProperties ReceiverProcessor::makeBuses()
{
    return BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

ReceiverProcessor::ReceiverProcessor()
    : PluginProcessorBase (makeBuses()), metadataRequests (std::make_shared<ServiceRequests>())
{
    auto latency = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "buffer", 1 }, "Latency", juce::NormalisableRange<float> (64.0f, 1000.0f, 1.0f, 1.0f),
        defaultLatencyMs);
    // The plain pointer is taken before release hands ownership to the processor's parameter list,
    // which keeps it valid for the processor's lifetime.
    latencyParameter = latency.get();
    addParameter (latency.release());

    // Without a usable interface the list simply stays empty.
    browser.start();

    openSharedSettings (settings);
    // The result is not needed here; the call lets the latch notice a token that is already
    // stored.
    isSignedIn();
}

ReceiverProcessor::~ReceiverProcessor()
{
    // A fetch waits in curl: cancelled first, so that removing the jobs does not wait out its
    // time-out (or see the pool kill the thread).
    metadataRequests->cancelAll();
    jobPool.removeAllJobs (true, jobsTimeoutMs);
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
    // Two floats per frame, with room for the larger of a converter read and a direct copy of one
    // chunk. A block of 512 gives 4096 floats, or 2048 frames; a block of 1 still gives 256
    // frames, enough for the 64-frame minimum chunk.
    scratch.assign ((std::size_t) (2 * juce::jmax (ringChunkFrames, 4 * block)), 0.0f);
    talkScratch.assign ((std::size_t) juce::jmax (64, block), 0.0f);

    if (sampleRate > 0.0)
        engine.setHostRate (sampleRate);

    converter.prepare ((int) talkScratch.size(), ringChunkFrames);
    // Zero matches no playing stream's rate, so the next conversion has to set its rates again.
    convertedStreamRate = convertedHostRate = 0.0;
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
        // Latency becomes frames at the stream's rate, not the host's: 250 ms at 48000 is 12000
        // frames. The floor of 256 matters only below 4000 frames a second, where the shortest
        // setting of 64 ms would give fewer.
        const int target = (int) ((double) latencyParameter->get() * streamRate / 1000.0);
        engine.getRing().setTarget (juce::jmax (minimumTargetFrames, target));

        // A new stream or connection: nothing of the previous one is played on.
        const int generation = engine.getGeneration();

        if (generation != lastGeneration)
        {
            lastGeneration = generation;
            // Forces the converter to restart even if the new stream has the same rate as the old
            // one, which a comparison of rates alone would miss.
            convertedStreamRate = 0.0;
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

        // Has to follow the stream or the silence, because both overwrite the output while this
        // adds to it. Talkback is therefore heard even before a stream has a rate.
        if (connected)
            mixTalkback (o0, o1, n);

        // Taken last, so the history shows what leaves the plug-in, talkback included.
        history.feed (o0, o1 != nullptr ? o1 : o0, n);
    }
}

bool ReceiverProcessor::converts (double streamRate, double hostRate) noexcept
{
    // Beyond the widest ratio of the stream's rates (a host of a few hertz) frames play as they are.
    return hostRate > 0.0 && std::abs (streamRate - hostRate) >= sameRateTolerance
           && streamRate / hostRate <= SincRateConverter::maxRatio;
}

double ReceiverProcessor::getConversionDelayMs() const noexcept
{
    const double streamRate = engine.getStreamRate(), hostRate = getSampleRate();

    if (streamRate <= 0.0 || ! converts (streamRate, hostRate))
        return 0.0;

    // The latency is divided by the host's rate, so it counts as host samples: 24 of them at 48000
    // would be 0.5 ms.
    return 1000.0 * SincRateConverter::latencySamples (streamRate, hostRate) / hostRate;
}

void ReceiverProcessor::playStream (float* out0, float* out1, int n, double streamRate, double hostRate) noexcept
{
    // The same test as in getConversionDelayMs, so the delay reported matches the path the frames
    // take.
    if (converts (streamRate, hostRate))
        convertFromRing (out0, out1, n, streamRate, hostRate);
    else
        copyFromRing (out0, out1, n);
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

void ReceiverProcessor::convertFromRing (float* out0, float* out1, int n, double streamRate, double hostRate) noexcept
{
    // Another stream or another host rate: the conversion starts afresh, with nothing of before.
    if (streamRate != convertedStreamRate || hostRate != convertedHostRate)
    {
        converter.setRates (streamRate, hostRate);
        convertedStreamRate = streamRate;
        convertedHostRate = hostRate;
    }

    // Feeds the converter until it can produce n frames, asking again after every push. If 600
    // frames are needed and each push lowers the need by its size, the reads are 256, 256 and 88.
    // The cap keeps each read within what scratch and the converter were prepared for.
    for (int need; (need = converter.inputNeeded (n)) > 0;)
    {
        const int count = juce::jmin (ringChunkFrames, need);
        engine.getRing().read (scratch.data(), count); // zero-filled when short: the output runs on in silence
        converter.push (scratch.data(), count);
    }

    converter.pull (out0, out1, n);
}

void ReceiverProcessor::mixTalkback (float* out0, float* out1, int n) noexcept
{
    // While talk is off the talkback queue is not read at all; when a read fails, the output stays
    // as the stream left it.
    if (! engine.isTalkInEnabled() || ! engine.getTalkback().read (talkScratch.data(), n))
        return;

    juce::FloatVectorOperations::add (out0, talkScratch.data(), n);

    if (out1 != nullptr)
        juce::FloatVectorOperations::add (out1, talkScratch.data(), n);
}

//==============================================================================
void ReceiverProcessor::getStateInformation (juce::MemoryBlock& block)
{
    const auto bytes = ReceiverState::write (latencyParameter->get(), connectionText.toStdString());
    block.replaceAll (bytes.data(), bytes.size());
}

void ReceiverProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto state = ReceiverState::read (static_cast<const std::uint8_t*> (data), (std::size_t) sizeInBytes);

    // A field the blob lacks leaves the current value alone. The host expects a value from 0 to 1,
    // hence the limit: a stored 2000 ms ends up as the range's top, 1000 ms.
    if (state.latencyMs)
        latencyParameter->setValueNotifyingHost (
            juce::jlimit (0.0f, 1.0f, latencyParameter->getNormalisableRange().convertTo0to1 (*state.latencyMs)));

    // Only the text is restored; loading a state starts no connection.
    if (state.connectionText)
        connectionText = juce::String::fromUTF8 (state.connectionText->data(), (int) state.connectionText->size());
}

//==============================================================================
void ReceiverProcessor::connectToService (const ServiceEntry& entry)
{
    if (! isSignedIn())
        return;

    // An entry from the list has no live code, so the one from an earlier connection must not
    // linger.
    lastCode.clear();
    engine.connect (entry.host, entry.port, entry.name, {});
}

void ReceiverProcessor::connectTo (const juce::String& host, int port, const juce::String& code)
{
    if (! isSignedIn())
        return;

    // Code "ABC", host "studio" and port 5000 give "ABC@studio:5000"; without a code the part up
    // to "@" is left out. The text also serves as the engine's label and is what the plug-in's
    // state saves.
    connectionText = (code.isNotEmpty() ? code + "@" : juce::String()) + host + ":" + juce::String (port);
    lastCode = code;
    engine.connect (host, port, connectionText, code);
}

void ReceiverProcessor::disconnect()
{
    lastCode.clear();
    engine.stop();
}

void ReceiverProcessor::setLatencyMs (float ms)
{
    latencyParameter->setValueNotifyingHost (latencyParameter->convertTo0to1 (ms));
}

void ReceiverProcessor::fetchLiveMetadata (const juce::String& code, std::function<void (const LiveMetadata&)> done)
{
    // The job captures the shared requests object and not the processor. Its answer is posted to
    // the message thread and may arrive after the processor is gone, so done must not rely on the
    // processor being alive. The pool has one thread, so fetches run one after another.
    jobPool.addJob (
        [requests = metadataRequests, code, done = std::move (done)]
        {
            const auto answer = requests->liveMeta (code);
            LiveMetadata meta;

            // Any other status leaves both texts empty, and done is still called.
            if (answer.status == 200)
                meta = { answer.text ("senderName"), answer.text ("title") };

            juce::MessageManager::callAsync ([done, meta] { done (meta); });
        });
}

bool ReceiverProcessor::isSignedIn()
{
    return signedIn.check (settings);
}
}
