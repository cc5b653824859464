// The longest reference the limits allow: 11 minutes at 48 kHz, a sparse file of silence, decoded,
// copied and analysed whole (labelled slow).

#include "ReferenceFiles.h"

#include "sender/references/ReferenceLoading.h"

#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

TEST (ReferenceLoadingSlowTest, ElevenMinutesAtTheEngineRateLoad)
{
    ReferenceFiles files;
    const auto file = files.make ("eleven.wav", "sparse-wav", { "48000", "2", "660" });
    const std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };

    const auto reference = loadReference (file, 48000.0, cancel, progress);
    ASSERT_EQ (reference->kind, ReferenceLoadKind::loaded);
    EXPECT_EQ (reference->audio.getNumSamples(), 660 * 48000);
    EXPECT_TRUE (reference->silent);
    EXPECT_FALSE (reference->integratedValid);
    EXPECT_EQ (progress.load(), 1.0f);
}
