// The built sender bundle's window in orvo-host on a display of the test's own: signed out it shows
// the sign-in screen; a click on its button (the browser signs in on the stand-in's page) or a
// pasted code typed into it signs in, and the open face takes its place. Captures are kept under
// the build folder's "screenshots" to be looked at.

#include "shared/FaceArt.h"
#include "tests/shared/AccountTestSupport.h"
#include "tests/support/DisplayEnvironment.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
constexpr float windowScale = 1.1f;
// The open face's sign-in screen in design units: the prompt box's corner, the button's centre,
// the paste-a-code line's centre.
const juce::Point<float> insidePromptBox (278.0f, 82.0f), buttonCentre (459.0f, 291.0f), linkCentre (479.5f, 345.8f);
const juce::Colour promptBoxFill (20, 20, 19);

/** The open face's window size: its design size in the art this build installs, times 1.1. */
juce::Point<int> openWindowSize()
{
    const FaceArt art (juce::File (ORVO_BUILT_FACE_ART));
    return { juce::roundToInt (art.open.designWidth * windowScale), juce::roundToInt (art.open.designHeight * windowScale) };
}

struct SenderFaceTest : AccountTest
{
    std::unique_ptr<ScopedEnvironmentVariable> noNetwork;
    TempFolder run;
    juce::File windowFile = run / "window.txt";
    juce::String windowId;
    juce::Rectangle<int> window;
    std::unique_ptr<juce::ChildProcess> host;

    void SetUp() override
    {
        AccountTest::SetUp();
        noNetwork = std::make_unique<ScopedEnvironmentVariable> ("KORVID_NO_NETWORK", "1");
    }

    void TearDown() override
    {
        if (host != nullptr)
            host->waitForProcessToFinish (30000);

        noNetwork.reset();
        AccountTest::TearDown();
    }

    /** The host with the plug-in's window open; true once the window is on the display. */
    bool openEditor (const juce::File& finalCapture)
    {
        host = startProcess ({ hostExecutable().getFullPathName(), "--plugin", senderBundle().getFullPathName(),
                               "--editor", "--open-for", "14", "--window-file", windowFile.getFullPathName(),
                               "--screenshot", finalCapture.getFullPathName() });
        return host != nullptr && dispatchUntil ([&] { return readWindow(); }, 10000);
    }

    bool readWindow()
    {
        const auto fields = juce::StringArray::fromTokens (windowFile.loadFileAsString().trim(), " ", {});

        if (fields.size() != 5)
            return false;

        windowId = fields[0];
        window = { fields[1].getIntValue(), fields[2].getIntValue(), fields[3].getIntValue(), fields[4].getIntValue() };
        return true;
    }

    static juce::Point<int> onScreen (juce::Point<float> designPoint)
    {
        return (designPoint * windowScale).roundToInt();
    }

    void xdotool (const juce::StringArray& arguments)
    {
        juce::StringArray command{ "xdotool" };
        command.addArray (arguments);
        const auto result = runProcess (command, 10000);
        EXPECT_EQ (result.exitCode, 0) << command.joinIntoString (" ") << ": " << result.output;
    }

    void click (juce::Point<float> designPoint)
    {
        const auto p = onScreen (designPoint) + window.getPosition();
        xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y), "click", "1" });
    }

    /** An X capture of the window, kept as a PNG under the build folder. */
    juce::Image capture (const juce::String& name)
    {
        const auto xwd = run / (name + ".xwd");
        const auto result = runProcess ({ "xwd", "-silent", "-id", windowId, "-out", xwd.getFullPathName() }, 20000);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return toPng (xwd, name);
    }

    static juce::Image toPng (const juce::File& xwd, const juce::String& name)
    {
        const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("ORVO_BUILD_DIR", {}))
                                .getChildFile ("screenshots");
        folder.createDirectory();
        const auto png = folder.getChildFile (name + ".png");
        const auto result = runProcess ({ "ffmpeg", "-v", "error", "-y", "-i", xwd.getFullPathName(),
                                          png.getFullPathName() },
                                        20000);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return juce::ImageFileFormat::loadFrom (png);
    }

    static bool showsSignInScreen (const juce::Image& image)
    {
        const auto p = onScreen (insidePromptBox);
        return image.isValid() && image.getPixelAt (p.x, p.y).withAlpha (1.0f) == promptBoxFill;
    }

    bool signedIn()
    {
        return runProcess ({ settingsPeerExecutable().getFullPathName(), "read-token" }).output.trim().isNotEmpty();
    }

    /** After a sign-in the screen hides at its next check, and the open face is what is seen. */
    void expectTheOpenFace (const juce::String& name, const juce::File& finalCapture)
    {
        ASSERT_TRUE (dispatchUntil ([&] { return signedIn(); }, 15000));
        ASSERT_TRUE (dispatchUntil ([&] { return ! showsSignInScreen (capture (name + "-signed-in")); }, 3000));

        ASSERT_TRUE (host->waitForProcessToFinish (30000));
        EXPECT_EQ (host->getExitCode(), 0u) << host->readAllProcessOutput();
        const auto face = toPng (finalCapture, name + "-face");
        ASSERT_TRUE (face.isValid());
        EXPECT_EQ (juce::Point<int> (face.getWidth(), face.getHeight()), openWindowSize());
        EXPECT_FALSE (showsSignInScreen (face));
    }
};
} // namespace

TEST_F (SenderFaceTest, AClickOnTheButtonSignsInAndTheFaceAppears)
{
    useBrowser (signingBrowser);
    ::setenv ("EMAIL", uniqueEmail().c_str(), 1);
    const auto finalCapture = run / "final.xwd";
    ASSERT_TRUE (openEditor (finalCapture));

    ASSERT_TRUE (dispatchUntil ([&] { return showsSignInScreen (capture ("click-signed-out")); }, 5000));
    EXPECT_EQ (window.getBottomRight(), openWindowSize());
    EXPECT_FALSE (signedIn());

    click (buttonCentre);
    expectTheOpenFace ("click", finalCapture);
    EXPECT_EQ (openedAddresses().size(), 1);
}

TEST_F (SenderFaceTest, APastedCodeSignsInAndTheFaceAppears)
{
    const auto code = makeAccount (fixtureUrl(), uniqueEmail());
    const auto finalCapture = run / "final.xwd";
    ASSERT_TRUE (openEditor (finalCapture));
    ASSERT_TRUE (dispatchUntil ([&] { return showsSignInScreen (capture ("code-signed-out")); }, 5000));

    // The code field takes the keyboard focus as it opens; the keys go where the focus is.
    click (linkCentre);
    dispatchFor (400);
    xdotool ({ "type", "--delay", "5", code });
    dispatchFor (200);
    const auto typed = capture ("code-typed");
    EXPECT_TRUE (showsSignInScreen (typed));
    xdotool ({ "key", "Return" });

    expectTheOpenFace ("code", finalCapture);
    EXPECT_TRUE (openedAddresses().isEmpty());
}
