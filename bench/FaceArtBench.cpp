// The face art store: the first load of the shipped art (parse, hash, check) beside libsodium's
// SHA-256 over the same files, and composing the face per frame while the stream lamp breathes,
// beside one drawImage of the whole panel at that scale.

#include "platform/Sodium.h"
#include "shared/FaceArt.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>

namespace
{
const juce::File art (ORVO_BUILT_FACE_ART);

void firstLoad (benchmark::State& state)
{
    for (auto _ : state)
    {
        korvid::FaceArt loaded (art);

        if (loaded.error.isNotEmpty())
            state.SkipWithError (loaded.error.toRawUTF8());

        benchmark::DoNotOptimize (loaded.open.keys.size());
    }
}

void sodiumHashOfTheSameFiles (benchmark::State& state)
{
    korvid::ensureSodium();
    juce::StringArray lines;
    art.getChildFile ("MANIFEST.sha256").readLines (lines);
    std::int64_t bytes = 0;

    for (auto _ : state)
    {
        for (const auto& line : lines)
        {
            if (line.isEmpty())
                continue;

            // read as the store reads them, from the file each time
            juce::FileInputStream in (art.getChildFile (line.fromFirstOccurrenceOf ("assets/face/", false, false)));
            juce::MemoryBlock data;
            in.readIntoMemoryBlock (data);
            unsigned char digest[crypto_hash_sha256_BYTES];
            crypto_hash_sha256 (digest, static_cast<const unsigned char*> (data.getData()), data.getSize());
            benchmark::DoNotOptimize (digest);
            bytes += (std::int64_t) data.getSize();
        }
    }

    state.SetBytesProcessed (bytes);
}

double peakMegabytes()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

/** composeFace of the open face at a pixel scale, lamp_stream breathing one step per frame. */
void composeBreathing (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 1000.0f;
    korvid::FaceArt face (art);
    korvid::KeyLooks looks;
    looks["stream"].state = "pressed";
    looks["lamp_stream"] = { "bright", 1.0f, 0.0f, "dim" };
    face.composeFace (0, looks, scale);
    int frame = 0;

    for (auto _ : state)
    {
        // 30 frames a second over the 1.5 s period
        looks["lamp_stream"].mix =
            (float) (std::cos (2.0 * juce::MathConstants<double>::pi * (frame++ % 45) / 45.0) + 1.0) / 2.0f;
        face.composeFace (0, looks, scale);
        benchmark::DoNotOptimize (face.open.display.getWidth());
    }

    state.counters["peak MB"] = peakMegabytes();
}

/** The peer: one drawImage of the whole panel as it covers the screen at that scale. */
void drawWholePanel (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 1000.0f;
    korvid::FaceArt face (art);
    const auto panel = face.panelPicture (0, scale > 2.21f ? 1 : 0);
    const auto setScale = scale > 2.21f ? 3.3f : 2.2f;
    juce::Image screen (juce::Image::ARGB, juce::roundToInt (face.open.designWidth * scale),
                        juce::roundToInt (face.open.designHeight * scale), true);
    juce::Graphics g (screen);

    for (auto _ : state)
    {
        g.drawImageTransformed (panel, juce::AffineTransform::scale (scale / setScale));
        benchmark::DoNotOptimize (screen.getPixelAt (1, 1));
    }
}
} // namespace

BENCHMARK (firstLoad)->Unit (benchmark::kMillisecond);
BENCHMARK (sodiumHashOfTheSameFiles)->Unit (benchmark::kMillisecond);
BENCHMARK (composeBreathing)->Arg (1100)->Arg (2200)->Arg (3300)->Arg (1375)->Unit (benchmark::kMicrosecond);
BENCHMARK (drawWholePanel)->Arg (1100)->Arg (2200)->Arg (3300)->Arg (1375)->Unit (benchmark::kMicrosecond);
