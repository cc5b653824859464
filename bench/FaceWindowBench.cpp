// The sender's whole window painted into an image at pixel scales 1.1 and 2.2 (the face art and
// every words.json element, the readouts shaped and drawn glyph by glyph), beside FaceArt::drawPanel
// alone for the same face state and scale. Goal: within 2x of the panel, far under a 30 Hz frame.

#include "sender/engine/KorvidProcessor.h"
#include "sender/face/FaceWindow.h"
#include "shared/FaceArt.h"
#include "shared/SharedSettings.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/VirtualDisplay.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
/** Signed in on settings of its own, no network, the art this build made, a display of its own. */
struct Setting
{
    korvid::test::TempFolder config;

    Setting()
    {
        if (! korvid::test::useVirtualDisplay())
            std::abort();

        ::setenv ("XDG_CONFIG_HOME", config.get().getFullPathName().toRawUTF8(), 1);
        ::setenv ("KORVID_NO_NETWORK", "1", 1);
        ::setenv ("KORVID_FACE_ART_DIR", ORVO_BUILT_FACE_ART, 1);
        juce::ApplicationProperties settings;
        korvid::openSharedSettings (settings);
        korvid::writeAccountToken (*settings.getUserSettings(), "tok_bench");
    }
};

/** Pixels per design unit of the window's 1.1 face for the argument (1100: 1.1). */
float pixelScale (const benchmark::State& state)
{
    return (float) state.range (0) / 1000.0f;
}

void wholeWindow (benchmark::State& state)
{
    Setting setting;
    juce::ScopedJuceInitialiser_GUI gui;
    korvid::KorvidProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
    const auto display = pixelScale (state) / korvid::FaceWindow::scale;
    juce::Image screen (juce::Image::ARGB, juce::roundToInt ((float) window->getWidth() * display),
                        juce::roundToInt ((float) window->getHeight() * display), true);

    for (auto _ : state)
    {
        juce::Graphics g (screen);
        g.addTransform (juce::AffineTransform::scale (display));
        window->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (screen.getPixelAt (1, 1));
    }

    window.reset();
    juce::DeletedAtShutdown::deleteAll();
}

void panelAlone (benchmark::State& state)
{
    Setting setting;
    juce::ScopedJuceInitialiser_GUI gui;
    auto& art = korvid::faceArt();
    const auto scale = pixelScale (state);
    juce::Image screen (juce::Image::ARGB, juce::roundToInt (art.open.designWidth * scale),
                        juce::roundToInt (art.open.designHeight * scale), true);

    for (auto _ : state)
    {
        juce::Graphics g (screen);
        g.addTransform (juce::AffineTransform::scale (scale));
        art.drawPanel (g, 0, {});
        benchmark::DoNotOptimize (screen.getPixelAt (1, 1));
    }

    juce::DeletedAtShutdown::deleteAll();
}
} // namespace

BENCHMARK (wholeWindow)->Arg (1100)->Arg (2200)->Unit (benchmark::kMicrosecond);
BENCHMARK (panelAlone)->Arg (1100)->Arg (2200)->Unit (benchmark::kMicrosecond);
