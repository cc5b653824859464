// A host's checks over both bundles, as plug-in validators make them: each case drives orvo-host
// through one way a host may treat a plug-in, in mono and in stereo. Every run ends cleanly with no
// sanitizer report, and every pass through the input puts out exactly what the bundle puts out
// for it: the sender passes its input through, the idle receiver plays silence.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace korvid::test;

namespace
{
struct Bundle
{
    const char* name;
    juce::File (*file)();
    bool hasInput;
    const char* loadedLine;
    const char* busesLine;        // "%" stands for the layout
    juce::StringArray parameters; // as --info lists them: "Name" = default
};

const Bundle bundles[] = {
    { "Sender",
      senderBundle,
      true,
      "loaded \"orvo\" by Halvory Audio, version 2.0.2 (VST3)",
      "buses: in \"Input\" %, out \"Output\" %",
      { "\"Stream\" = 1", "\"Bypass\" = 0" } },
    { "Receiver",
      receiverBundle,
      false,
      "loaded \"orvo Receiver\" by Halvory Audio, version 2.0.2 (VST3)",
      "buses: in none, out \"Output\" %",
      { "\"Latency\" = 0.198718", "\"Bypass\" = 0" } },
};

enum class StateGiven
{
    none,
    roundTrip, // saved, restored and saved again: the same bytes
    empty,
    everyCut,   // a real state cut short at every length, each restored in turn
    randomBytes // random blobs, each restored in turn
};

enum class ParametersSet
{
    asTheyAre,
    allZero,
    allOne,
    atRandom
};

struct Case
{
    std::string name;
    double rate = 48000.0;
    int block = 512;
    juce::String blocks; // --blocks, for sizes that change every call
    juce::String steps = "prepare,process,release";
    StateGiven state = StateGiven::none;
    ParametersSet parameters = ParametersSet::asTheyAre;
};

std::vector<Case> makeCases()
{
    std::vector<Case> cases;
    auto add = [&] (std::string name) -> Case& { return cases.emplace_back (Case { std::move (name) }); };

    add ("LoadedAndUnloadedTenTimes").steps = juce::String::repeatedString ("reload,", 10) + "prepare,process,release";

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int block : { 1, 64, 512, 4097 })
        {
            auto& c = add ("At" + std::to_string ((int) rate) + "InBlocksOf" + std::to_string (block));
            c.rate = rate;
            c.block = block;
        }
    }

    add ("BlocksChangingSizeFromAList").blocks = "1,4097,64,17,512,4096,3";
    auto& atRandom = add ("BlocksChangingSizeAtRandom");
    atRandom.rate = 96000.0;
    atRandom.block = 4097;
    atRandom.blocks = "random:11";

    // JUCE's hosting hands no block to a plug-in it has not prepared and skips a second prepare with
    // the same settings; the processors' own tests make these calls on them directly.
    add ("ProcessedBeforePrepare").steps = "process,prepare,process,release";
    add ("PreparedTwice").steps = "prepare,prepare,process,release";
    add ("ReleasedThenProcessed").steps = "prepare,process,release,process";
    auto& rates = add ("RateChangedBetweenPrepares");
    rates.rate = 44100.0;
    rates.steps = "prepare,process,prepare:96000,process,release";

    add ("StateRoundTrip").state = StateGiven::roundTrip;
    add ("StateEmpty").state = StateGiven::empty;
    add ("StateCutAtEveryLength").state = StateGiven::everyCut;
    add ("StateOfRandomBytes").state = StateGiven::randomBytes;

    add ("ParametersAtZero").parameters = ParametersSet::allZero;
    add ("ParametersAtOne").parameters = ParametersSet::allOne;
    add ("ParametersAtRandom").parameters = ParametersSet::atRandom;

    return cases;
}

const std::vector<Case> cases = makeCases();

/** Runs orvo-host over one bundle in one layout, with settings and files of its own. */
struct BundleRun
{
    const Bundle& bundle;
    const int channels;
    IsolatedSettings isolated;
    TempFolder work;

    /** The host's output; the run must end cleanly with no sanitizer report. */
    juce::String host (const juce::StringArray& args) const
    {
        juce::StringArray command { hostExecutable().getFullPathName(), "--plugin", bundle.file().getFullPathName(),
                                   "--channels", juce::String (channels) };
        command.addArray (args);
        const auto result = runProcess (command, 300000);

        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_FALSE (result.output.contains ("Sanitizer") || result.output.contains ("runtime error")) << result.output;
        return result.output;
    }

    juce::StringArray parameterArguments (ParametersSet set) const
    {
        juce::Random random (97);
        juce::StringArray args;

        if (set == ParametersSet::asTheyAre)
            return args;

        for (const auto& listed : bundle.parameters)
        {
            const float value = set == ParametersSet::allZero ? 0.0f
                                 : set == ParametersSet::allOne ? 1.0f
                                                                : random.nextFloat();
            const auto name = listed.upToLastOccurrenceOf (" = ", false, false).unquoted();
            args.addArray ({ "--param", name + "=" + juce::String (value) });
        }

        return args;
    }

    /** The bundle's state after a short run with its parameters at random. */
    juce::MemoryBlock realState() const
    {
        const auto file = work / "real.state";
        auto args = parameterArguments (ParametersSet::atRandom);
        args.addArray ({ "--seconds", "0.05", "--save-state", file.getFullPathName() });
        host (args);

        juce::MemoryBlock state;
        file.loadFileAsData (state);
        EXPECT_GT (state.getSize(), 0u);
        return state;
    }

    /** --load-state for each of these states, in turn. */
    juce::StringArray restoring (const std::vector<juce::MemoryBlock>& states) const
    {
        juce::StringArray args;

        for (std::size_t i = 0; i < states.size(); ++i)
        {
            const auto file = work / ("given-" + juce::String ((int) i) + ".state");
            // Not replaceWithData, which deletes the file for an empty state.
            EXPECT_TRUE (file.create() && file.appendData (states[i].getData(), states[i].getSize()));
            args.addArray ({ "--load-state", file.getFullPathName() });
        }

        return args;
    }

    juce::StringArray stateArguments (StateGiven given) const
    {
        switch (given)
        {
            case StateGiven::none:
                return {};

            case StateGiven::roundTrip:
            {
                const auto first = realState();
                const auto file = work / "again.state";
                auto args = restoring ({ first });
                args.addArray ({ "--seconds", "0.05", "--save-state", file.getFullPathName() });
                host (args);

                juce::MemoryBlock again;
                file.loadFileAsData (again);
                EXPECT_EQ (first, again) << "restored and saved again, the state is the same";
                return restoring ({ again });
            }

            case StateGiven::empty:
                return restoring ({ juce::MemoryBlock() });

            case StateGiven::everyCut:
            {
                const auto whole = realState();
                std::vector<juce::MemoryBlock> cuts;

                for (std::size_t length = 0; length < whole.getSize(); ++length)
                    cuts.emplace_back (whole.getData(), length);

                return restoring (cuts);
            }

            case StateGiven::randomBytes:
            {
                juce::Random random (5);
                std::vector<juce::MemoryBlock> blobs;

                for (int i = 0; i < 32; ++i)
                {
                    juce::MemoryBlock blob ((std::size_t) random.nextInt ({ 1, 300 }));

                    for (std::size_t b = 0; b < blob.getSize(); ++b)
                        blob[b] = (char) random.nextInt (256);

                    blobs.push_back (std::move (blob));
                }

                return restoring (blobs);
            }
        }

        return {};
    }
};

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                return false;

    return true;
}

std::string layoutName (int channels)
{
    return channels == 1 ? "Mono" : "Stereo";
}

struct BundleInfo : ::testing::TestWithParam<std::tuple<int, int>>
{
    BundleRun run { bundles[std::get<0> (GetParam())], std::get<1> (GetParam()) };
};

struct HostChecks : ::testing::TestWithParam<std::tuple<int, int, int>>
{
    static constexpr int inputFrames = 9677; // a last block shorter than the others for most sizes

    BundleRun run { bundles[std::get<0> (GetParam())], std::get<2> (GetParam()) };
    const Case& checked = cases[(std::size_t) std::get<1> (GetParam())];
};
}

TEST_P (BundleInfo, SaysWhatItIs)
{
    const auto layout = juce::String (run.channels == 1 ? "mono" : "stereo");
    const auto info = run.host ({ "--info" });

    EXPECT_TRUE (info.contains (run.bundle.loadedLine)) << info;
    EXPECT_TRUE (info.contains (juce::String (run.bundle.busesLine).replace ("%", layout))) << info;

    juce::StringArray listed;

    for (const auto& line : juce::StringArray::fromLines (info))
        if (line.trim().startsWith ("parameter: "))
            listed.add (line.fromFirstOccurrenceOf ("\"", true, false));

    EXPECT_EQ (listed, run.bundle.parameters) << info;
}

TEST_P (HostChecks, ComeThroughCleanly)
{
    const auto in = run.work / "in.wav", out = run.work / "out.wav";

    // A plug-in with no input is handed silence, as a host hands an instrument its buffer.
    auto input = noise (run.channels, inputFrames);

    if (! run.bundle.hasInput)
        input.clear();

    writeWav (in, input, checked.rate);

    juce::StringArray args { "--rate", juce::String (checked.rate), "--block", juce::String (checked.block),
                             "--steps", checked.steps, "--input", in.getFullPathName(), "--output", out.getFullPathName() };

    if (checked.blocks.isNotEmpty())
        args.addArray ({ "--blocks", checked.blocks });

    args.addArray (run.stateArguments (checked.state));
    args.addArray (run.parameterArguments (checked.parameters));

    const auto log = run.host (args);
    const auto output = readWav (out);
    const auto steps = juce::StringArray::fromTokens (checked.steps, ",", {});
    const int passes = (int) std::count (steps.begin(), steps.end(), "process");

    ASSERT_EQ (output.getNumChannels(), run.channels) << log;
    ASSERT_EQ (output.getNumSamples(), passes * inputFrames) << log;
    EXPECT_TRUE (allFinite (output));

    for (int pass = 0; pass < passes; ++pass)
        for (int c = 0; c < run.channels; ++c)
        {
            const auto bytes = sizeof (float) * (std::size_t) inputFrames;
            EXPECT_EQ (std::memcmp (output.getReadPointer (c, pass * inputFrames), input.getReadPointer (c), bytes), 0)
                << "pass " << pass << ", channel " << c << (run.bundle.hasInput ? ": not passed through" : ": not silent");
        }
}

namespace
{
std::string nameOfInfo (const ::testing::TestParamInfo<BundleInfo::ParamType>& info)
{
    return bundles[std::get<0> (info.param)].name + layoutName (std::get<1> (info.param));
}

std::string nameOfCheck (const ::testing::TestParamInfo<HostChecks::ParamType>& info)
{
    return bundles[std::get<0> (info.param)].name + cases[(std::size_t) std::get<1> (info.param)].name
           + layoutName (std::get<2> (info.param));
}
}

INSTANTIATE_TEST_SUITE_P (Bundles, BundleInfo, ::testing::Combine (::testing::Values (0, 1), ::testing::Values (1, 2)),
                          nameOfInfo);

INSTANTIATE_TEST_SUITE_P (Bundles, HostChecks,
                          ::testing::Combine (::testing::Values (0, 1), ::testing::Range (0, (int) cases.size()),
                                              ::testing::Values (1, 2)),
                          nameOfCheck);
