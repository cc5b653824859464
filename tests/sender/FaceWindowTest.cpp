// The sender's editor inside the test process on a display of its own: the window's size in both
// face states, following the processor's face state, new links copied and the studio opened once,
// and closing while a paint probe is on its way. The account is a real one on the stand-in.

#include "sender/engine/KorvidProcessor.h"
#include "sender/face/FaceWindow.h"
#include "shared/FaceArt.h"
#include "tests/shared/AccountTestSupport.h"
#include "tests/support/DisplayEnvironment.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
struct FaceWindowTest : AccountTest
{
    ScopedEnvironmentVariable noNetwork{ "KORVID_NO_NETWORK", "1" };
    ScopedEnvironmentVariable art{ "KORVID_FACE_ART_DIR", ORVO_BUILT_FACE_ART };
    TempFolder takes;
    std::unique_ptr<KorvidProcessor> processor;

    void SetUp() override
    {
        AccountTest::SetUp();
        signInNewAccount();
        processor = std::make_unique<KorvidProcessor>();
    }

    void TearDown() override
    {
        processor.reset();
        AccountTest::TearDown();
    }

    std::unique_ptr<FaceWindow> openWindow()
    {
        return std::unique_ptr<FaceWindow> (static_cast<FaceWindow*> (processor->createEditor()));
    }

    static juce::Point<int> windowSizeOf (int state)
    {
        const auto design = faceDesignSize (state);
        return { juce::roundToInt (design.x * 1.1f), juce::roundToInt (design.y * 1.1f) };
    }

    static juce::Point<int> sizeOf (const juce::Component& c) { return { c.getWidth(), c.getHeight() }; }

    /** Uploads a second of noise as a take through the processor's client; its link when it came. */
    juce::String upload (const juce::String& title)
    {
        const auto take = takes / (title + ".wav");
        writeWav (take, noise (2, 48000), 48000.0);
        auto& account = processor->getAccount();
        account.makeListenLink (take, 48000, 48000.0, title, {});
        EXPECT_TRUE (dispatchUntil ([&] { return ! account.isBusy(); }, 20000));
        return account.getLink();
    }
};
} // namespace

TEST_F (FaceWindowTest, TheWindowIsTheFaceAtOnePointOneInBothStates)
{
    ASSERT_TRUE (processor->hasEditor());
    const auto window = openWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_GT (faceDesignSize (0).x, faceDesignSize (1).x);

    EXPECT_EQ (sizeOf (*window), windowSizeOf (0));
    window->getFace().setFaceOpen (false);
    EXPECT_EQ (sizeOf (*window), windowSizeOf (1));
    EXPECT_FALSE (processor->faceOpen.load());
    window->getFace().setFaceOpen (true);
    EXPECT_EQ (sizeOf (*window), windowSizeOf (0));

    // Signed in, the screen stays hidden and the face shows.
    EXPECT_FALSE (window->getSignInScreen().isVisible());
    EXPECT_TRUE (window->getFace().isVisible());

    // A window made for a collapsed processor starts collapsed.
    processor->faceOpen = false;
    const auto collapsed = openWindow();
    EXPECT_EQ (sizeOf (*collapsed), windowSizeOf (1));
    EXPECT_FALSE (collapsed->getFace().isFaceOpen());
}

// Run a second time with KORVID_SNAPSHOT_MUTATE=nofollow (tests/sender/CMakeLists.txt).
TEST_F (FaceWindowTest, TheFaceFollowsTheProcessorUnlessToldNot)
{
    const bool follows = juce::SystemStats::getEnvironmentVariable ("KORVID_SNAPSHOT_MUTATE", {}) != "nofollow";
    const auto window = openWindow();
    ASSERT_TRUE (window->getFace().isFaceOpen());

    processor->faceOpen = false;
    dispatchFor (100);
    EXPECT_EQ (window->getFace().isFaceOpen(), ! follows);
    EXPECT_EQ (sizeOf (*window), windowSizeOf (follows ? 1 : 0));
}

TEST_F (FaceWindowTest, NewLinksAreCopiedAndABurstOpensTheStudioOnce)
{
    const auto window = openWindow();
    dispatchFor (100);
    EXPECT_TRUE (openedAddresses().isEmpty()) << "nothing opens before a link";

    // Two links within 3000 ms: each copied, the studio opened once, on the first.
    const auto first = upload ("first take");
    ASSERT_TRUE (first.isNotEmpty()) << processor->getAccount().getStatus();
    ASSERT_TRUE (dispatchUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == first; }, 1000));
    const auto second = upload ("second take");
    ASSERT_TRUE (second.isNotEmpty());
    ASSERT_NE (first, second);
    ASSERT_TRUE (dispatchUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == second; }, 1000));

    ASSERT_TRUE (waitForOpened (1));
    dispatchFor (500);
    ASSERT_EQ (openedAddresses().size(), 1);
    EXPECT_TRUE (openedAddresses()[0].contains (first.fromLastOccurrenceOf ("/", false, false)))
        << openedAddresses()[0];

    // A new editor copies nothing the processor has seen already.
    juce::SystemClipboard::copyTextToClipboard ("something else");
    const auto reopened = openWindow();
    dispatchFor (200);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "something else");
    EXPECT_EQ (openedAddresses().size(), 1);
}

TEST_F (FaceWindowTest, ClosingWithAPaintProbeOnItsWayIsHarmless)
{
    for (int i = 0; i < 3; ++i)
    {
        auto window = openWindow();
        const auto image = window->createComponentSnapshot (window->getLocalBounds());
        EXPECT_TRUE (image.isValid());
        window.reset();
        dispatchFor (50);
    }
}
