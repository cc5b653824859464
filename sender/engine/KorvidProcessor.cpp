#include "KorvidProcessor.h"

#include "NetworkEnvironment.h"

#include "sender/references/ReferenceLoading.h"
#include "sender/takes/TakeFiles.h"
#include "shared/SharedSettings.h"

namespace korvid
{
namespace
{
constexpr int tickHz = 20;
constexpr double hostNotificationIntervalMs = 250.0;
constexpr int studioNameMaxLength = 80;
constexpr int advertisedNameMaxLength = 40;
constexpr int computerNameMaxLength = 127;
// Talkback is mixed in chunks of at most this many frames, so a block longer than the host
// announced needs no allocation on the audio thread.
constexpr int talkbackChunkMaxFrames = 8192;

juce::String computerName()
{
    return juce::SystemStats::getComputerName().substring (0, computerNameMaxLength);
}
}

KorvidProcessor::BusesProperties KorvidProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

KorvidProcessor::KorvidProcessor() : PluginProcessorBase (makeBuses())
{
    auto stream = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "stream", 1 }, "Stream", true);
    streamParameter = stream.get();
    addParameter (stream.release());

    referenceEngine.setReferenceLoader (loadReference);

    savedTakes->waiting = countWaitingTakes() > 0;
    openSharedSettings (settings);
    account.resumePendingSave();
    isSignedIn();
    studioName = computerName();

    // Nothing goes out until a block has said whether it may: the first block's frames can reach
    // the sender's thread before the block sets the switch.
    networkSender.setSendAudio (false);
}

KorvidProcessor::~KorvidProcessor()
{
    writeTakeNow();

    // The live session, destroyed before the sender, releases its code once nothing sends under it.
    {
        const juce::ScopedLock sl (advertiserLock);
        advertiser.stop(); // the goodbyes go out while the stream still runs
    }
    networkSender.stop();
    finishTakeJobs();
}

bool KorvidProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto input = layout.getMainInputChannelSet();
    const auto output = layout.getMainOutputChannelSet();

    return input == output
           && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

void KorvidProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    streamFifo.prepare (sampleRate);
    talkbackBuffer.assign ((size_t) juce::jlimit (64, talkbackChunkMaxFrames, maximumExpectedSamplesPerBlock), 0.0f);
    talkbackReceiver.prepare (sampleRate);
    talkbackMix.reset();

    // A take under way is ended at the rate it was recorded at, before the new one applies.
    if (const auto takeRate = sampleRate > 0.0 ? sampleRate : 48000.0; takeRate != takes.getRate())
    {
        takes.endFromOutside();
        finishTake ({}, {});
        takes.setRate (takeRate);
    }

    referenceEngine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    tickTimer.startTimerHz (tickHz);
    networkSender.setSampleRate (sampleRate);
    startNetworkOnce (sampleRate);
}

void KorvidProcessor::startNetworkOnce (double sampleRate)
{
    const auto environment = NetworkEnvironment::read();

    if (environment.disabled)
        return;

    const juce::ScopedLock sl (advertiserLock);

    // Later prepares have passed the new rate to the sender already.
    if (networkStarted)
    {
        advertiser.setSampleRate (sampleRate);
        return;
    }

    // Started once, even when no port can be bound, so that no later prepare tries again.
    networkStarted = true;
    networkSender.setTestTone (environment.testTone);

    const bool bound = networkSender.bindToPort (environment.port)
                       || (environment.port != 0 && networkSender.bindToPort (0));

    networkSender.setSource (&streamFifo);
    networkSender.setSampleRate (sampleRate);
    networkSender.setTalkbackSink (&talkbackReceiver);

    // The DNS-SD advertiser starts right after the thread, with the bound port.
    if (bound)
    {
        networkSender.start();
        advertiser.start (advertisedName(), networkSender.getBoundPort(), sampleRate);
    }
}

juce::String KorvidProcessor::advertisedName() const
{
    return studioName.length() > advertisedNameMaxLength ? studioName.substring (0, advertisedNameMaxLength).trim()
                                                         : studioName;
}

bool KorvidProcessor::streamParameterOn() const noexcept
{
    return streamParameter->get();
}

void KorvidProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // JUCE's wrappers set no flush-to-zero of their own.
    juce::ScopedNoDenormals noDenormals;

    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    const double previousCallbackMs = takes.noteCallback (nowMs);
    const int frames = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (frames > 0 && channels > 0)
    {
        // The stream carries the input exactly as it arrived; a mono bus fills both sides.
        float* left = buffer.getWritePointer (0);
        float* right = channels > 1 ? buffer.getWritePointer (1) : left;
        streamFifo.push (left, right, frames);

        EnginePlayState play;
        play.playing = hostPlaying;
        play.offline = isNonRealtime();

        if (auto* host = getPlayHead())
        {
            if (const auto position = host->getPosition())
            {
                play.playing = position->getIsPlaying();
                play.recording = position->getIsRecording();

                if (const auto time = position->getTimeInSamples())
                {
                    play.hasTime = true;
                    play.timeInSamples = *time;
                }
            }
        }

        // Takes record the input as it arrived, before anything below changes it.
        takes.processBlock (left, right, frames, play.playing, previousCallbackMs, nowMs);
        hostPlaying = play.playing;
        referenceEngine.process (left, right, frames, play);

        mixTalkback (buffer, frames, channels);
    }

    networkSender.setSendAudio (streamParameterOn() && signedIn.isSet());
}

void KorvidProcessor::mixTalkback (juce::AudioBuffer<float>& buffer, int frames, int channels) noexcept
{
    if (talkbackBuffer.empty())
        return; // not prepared yet

    talkbackMix.beginBlock (talkbackReceiver.isActive(), getSampleRate());

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const int chunk = (int) talkbackBuffer.size();

    for (int start = 0; start < frames; start += chunk)
    {
        const int n = juce::jmin (chunk, frames - start);
        talkbackReceiver.read (talkbackBuffer.data(), n);
        talkbackMix.process (left + start, right != nullptr ? right + start : nullptr, talkbackBuffer.data(), n);
    }
}

void KorvidProcessor::tick (double nowMs)
{
    referenceEngine.poll();
    serviceTakes (nowMs);

    if (stateChanged.load() && nowMs - lastHostNotificationMs >= hostNotificationIntervalMs)
    {
        stateChanged = false;
        lastHostNotificationMs = nowMs;
        ++hostNotifications;
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }
}

bool KorvidProcessor::isSignedIn()
{
    if (signedIn.isSet())
        return true;

    // A stream that waited for the sign-in comes back live with its code.
    if (signedIn.check (settings))
        live.resumePendingCode();

    return signedIn.isSet();
}

bool KorvidProcessor::hasAccountToken()
{
    auto* file = settings.getUserSettings();
    return file != nullptr && readAccountToken (*file).isNotEmpty();
}

void KorvidProcessor::setStudioName (const juce::String& name)
{
    auto cleaned = name.replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' ').trim();

    if (cleaned.length() > studioNameMaxLength)
        cleaned = cleaned.substring (0, studioNameMaxLength).trim();

    if (cleaned.isEmpty() || cleaned == studioName)
        return;

    studioName = cleaned;

    // A new name is a new instance: the old one says goodbye, the new one is announced.
    const juce::ScopedLock sl (advertiserLock);

    if (advertiser.isRunning())
        advertiser.start (advertisedName(), networkSender.getBoundPort(), advertiser.getSampleRate());
}

juce::String KorvidProcessor::getStudioName() const
{
    const auto trimmed = studioName.trim();
    return trimmed == computerName() ? juce::String() : trimmed;
}

bool KorvidProcessor::getFaceTips()
{
    auto* file = settings.getUserSettings();
    return file == nullptr || file->getBoolValue (SettingsKeys::faceTips, true);
}

void KorvidProcessor::setFaceTips (bool on)
{
    if (auto* file = settings.getUserSettings())
    {
        file->setValue (SettingsKeys::faceTips, on);
        file->save();
    }
}
}
