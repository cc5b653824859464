#include "tests/support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

using namespace korvid::test;

namespace
{
struct SenderBundleTest : ::testing::Test
{
    IsolatedSettings isolated;
    TempFolder work;

    ProcessResult host (const juce::StringArray& args)
    {
        juce::StringArray command { hostExecutable().getFullPathName(), "--plugin", senderBundle().getFullPathName() };
        command.addArray (args);
        return runProcess (command);
    }

    static void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        juce::WavAudioFormat wav;
        file.deleteFile(); // JUCE appends to a file that exists
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.release(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    static juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> audio;

        if (reader != nullptr)
        {
            audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        }

        return audio;
    }

    static juce::AudioBuffer<float> noise (int channels, int frames)
    {
        juce::Random random (42);
        juce::AudioBuffer<float> audio (channels, frames);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);

        return audio;
    }

    static bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }
};
}

TEST_F (SenderBundleTest, LoadsWithItsBusesAndStreamParameter)
{
    const auto result = host ({ "--info" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("loaded \"orvo\" by Halvory Audio, version 2.0.2 (VST3)")) << result.output;
    EXPECT_TRUE (result.output.contains ("in \"Input\" stereo, out \"Output\" stereo")) << result.output;
    EXPECT_TRUE (result.output.contains ("\"Stream\" = 1")) << result.output;

    EXPECT_EQ (host ({ "--info", "--channels", "1" }).exitCode, 0) << "mono on both sides";
}

TEST_F (SenderBundleTest, PassesAudioThroughBitForBitAtEveryRateAndBlockSize)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = noise (2, (int) rate / 2 + 77);
        const auto in = work / "in.wav";
        writeFloatWav (in, input, rate);

        for (const int block : { 1, 17, 64, 480, 512, 4096 })
        {
            const auto out = work / ("out-" + juce::String (block) + ".wav");
            const auto result = host ({ "--rate", juce::String (rate), "--block", juce::String (block),
                                        "--input", in.getFullPathName(), "--output", out.getFullPathName() });
            ASSERT_EQ (result.exitCode, 0) << result.output;
            EXPECT_TRUE (identical (readWav (out), input)) << rate << " Hz, blocks of " << block;
        }
    }
}

TEST_F (SenderBundleTest, MonoPassesThroughToo)
{
    const auto input = noise (1, 20000);
    const auto in = work / "mono.wav", out = work / "mono-out.wav";
    writeFloatWav (in, input, 48000.0);

    const auto result = host ({ "--channels", "1", "--block", "480", "--input", in.getFullPathName(),
                                "--output", out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (identical (readWav (out), input));
}

TEST_F (SenderBundleTest, StateSavesAndRestores)
{
    const auto state = work / "state.bin";
    auto saved = host ({ "--seconds", "0.1", "--param", "Stream=0", "--save-state", state.getFullPathName() });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    ASSERT_TRUE (state.existsAsFile());

    const auto restored = host ({ "--seconds", "0.1", "--load-state", state.getFullPathName() });
    EXPECT_EQ (restored.exitCode, 0) << restored.output;
}
