// A playing receiver face drawn into an image per frame (the breathing lamp, 109 bars, the time and
// the texts, as the snapshot mode shows them) at 1.1 and 2.2 pixels per unit, beside one drawImage
// of the receiver panel at that scale; and the art store's part of the frame on its own.

#include "receiver/face/ReceiverFace.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
const juce::File art (ORVO_BUILT_FACE_ART);

juce::Image screenFor (float scale)
{
    return juce::Image (juce::Image::ARGB, juce::roundToInt (280.0f * scale), juce::roundToInt (280.0f * scale), true);
}

void playingFaceFrame (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 1000.0f;
    ::setenv ("KORVID_FACE_ART_DIR", art.getFullPathName().toRawUTF8(), 1);
    ::setenv ("KORVID_SNAPSHOT_CONNECTED", "1", 1);
    juce::ScopedJuceInitialiser_GUI juce;
    {
        korvid::ReceiverProcessor processor;
        korvid::ReceiverFace face (processor);
        auto screen = screenFor (scale);
        juce::Graphics g (screen);
        g.addTransform (juce::AffineTransform::scale (scale));

        for (auto _ : state)
        {
            face.paintEntireComponent (g, false);
            benchmark::DoNotOptimize (screen.getPixelAt (1, 1));
        }
    }
    ::unsetenv ("KORVID_SNAPSHOT_CONNECTED");
}

/** What the face asks of the art store each frame: the composed panel with the lamp breathing. */
void artStorePanel (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 1000.0f;
    ::setenv ("KORVID_FACE_ART_DIR", art.getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;
    auto screen = screenFor (scale);
    juce::Graphics g (screen);
    g.addTransform (juce::AffineTransform::scale (scale));
    korvid::KeyLooks looks;
    looks["header"] = { "up", 1.0f, 0.0f, {} };
    int frame = 0;

    for (auto _ : state)
    {
        // 30 frames a second over the 1.5 s period
        looks["lamp_stream"] = { "bright", (float) (frame++ % 45) / 45.0f, 0.0f, "dim" };
        korvid::faceArt().drawPanel (g, korvid::ReceiverFace::faceStateIndex, looks);
        benchmark::DoNotOptimize (screen.getPixelAt (1, 1));
    }
}

/** The peer: the receiver's whole panel, drawn once as it covers the screen at that scale. */
void drawReceiverPanel (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 1000.0f;
    korvid::FaceArt face (art);
    const auto panel = face.panelPicture (korvid::ReceiverFace::faceStateIndex, scale > 2.21f ? 1 : 0);
    const auto setScale = scale > 2.21f ? 3.3f : 2.2f;
    auto screen = screenFor (scale);
    juce::Graphics g (screen);

    for (auto _ : state)
    {
        g.drawImageTransformed (panel, juce::AffineTransform::scale (scale / setScale));
        benchmark::DoNotOptimize (screen.getPixelAt (1, 1));
    }
}
} // namespace

BENCHMARK (playingFaceFrame)->Arg (1100)->Arg (2200)->Unit (benchmark::kMicrosecond);
BENCHMARK (artStorePanel)->Arg (1100)->Arg (2200)->Unit (benchmark::kMicrosecond);
BENCHMARK (drawReceiverPanel)->Arg (1100)->Arg (2200)->Unit (benchmark::kMicrosecond);
