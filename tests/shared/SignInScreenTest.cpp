// The sign-in screen on a display of its own, with callbacks that count what they pass on to a
// real account client and a signed-in test that reads the real settings file.

#include "AccountTestSupport.h"

#include "shared/FaceArt.h"
#include "shared/FaceTypefaces.h"
#include "shared/SignInScreen.h"
#include "tests/support/DisplayEnvironment.h"

using namespace korvid;
using namespace korvid::test;

namespace
{
// Runs a real sign-in screen against a real account client and checks its layout, painted pixels,
// mouse and key handling, and reports of being shown or hidden. The callbacks record what the
// screen asks for and pass sign-in starts and codes on to the client, so a test can check both
// ends. The face art is held once per process, so a test that wants other art calls useArt before
// it makes its screen. Mouse tests also put the screen on the desktop first, and work the screen
// hands to the message loop shows once a test dispatches messages.
struct SignInScreenTest : AccountTest
{
    // Shared by all the screens a test makes. The callbacks reach it through the fixture, which
    // outlives the screens because tests hold those as locals.
    SignedInLatch latch;
    int startSignIns = 0;
    // Codes are kept as the screen hands them over, so an empty one still adds an entry.
    juce::StringArray codes;
    // Keeps the reports in order, so a repeated report shows up as an extra element.
    std::vector<bool> showings;
    // Stays empty, which makes the screen fall back to what it can draw without pictures.
    TempFolder noArt;
    std::unique_ptr<ScopedEnvironmentVariable> art;

    void SetUp() override
    {
        AccountTest::SetUp();
        client->setBrowserWaitMs (1000);
        useArt (noArt.get());
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the variable goes while the base fixture is still
        // up.
        art.reset();
        AccountTest::TearDown();
    }

    /** The face art the screen draws from; loaded afresh at the next use. */
    void useArt (const juce::File& folder)
    {
        // The old variable must go before the new one is made. Assigning over it would construct
        // the new one first, and the old destructor would then run last, on top of the new value.
        art.reset();
        art = std::make_unique<ScopedEnvironmentVariable> ("KORVID_FACE_ART_DIR", folder.getFullPathName().toRawUTF8());
        // The store keeps one art per process: let the next use load this one.
        juce::DeletedAtShutdown::deleteAll();
    }

    // The lambdas capture the fixture, so a screen holding them must not outlive it. Screens made
    // one after another write to the same counters and lists.
    SignInCallbacks callbacks()
    {
        SignInCallbacks c;
        // Asks the settings through the latch and not the client, so a token that another process
        // wrote can be noticed too.
        c.isSignedIn = [this] { return latch.check (settings); };
        c.startSignIn = [this]
        {
            // Counted before the client is called, so the count tells what the screen asked for,
            // whatever the client does with it.
            ++startSignIns;
            client->startBrowserSignIn();
        };
        c.signInWithCode = [this] (const juce::String& code)
        {
            codes.add (code);
            client->signInWithCode (code);
        };
        c.statusText = [this] { return client->getStatus(); };
        c.signInShowing = [this] (bool shown) { showings.push_back (shown); };
        return c;
    }

    std::unique_ptr<SignInScreen> makeScreen (int state = 0)
    {
        return std::make_unique<SignInScreen> (state, orvoType::wordsTypeface(), orvoType::numbersTypeface(),
                                               callbacks());
    }

    /** The screen painted at 2 pixels per unit, as a 1.1 face shows it on a high-density screen. */
    static juce::Image snapshot (SignInScreen& screen)
    {
        // Starts fully transparent, and is twice the screen's size to match the scale set on the
        // graphics below.
        juce::Image image (juce::Image::ARGB, screen.getWidth() * 2, screen.getHeight() * 2, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        // Paints the child components as well, and needs no window, so painting tests can skip
        // addToDesktop.
        screen.paintEntireComponent (g, true);
        return image;
    }

    /** A press and a release through the screen's window, as the mouse would give them. */
    static void click (SignInScreen& screen, juce::Point<float> down, juce::Point<float> up)
    {
        // There is no peer until the screen has been added to the desktop. The assertion leaves
        // only this helper, and the calling test runs on.
        auto* peer = screen.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        auto time = juce::Time::currentTimeMillis();
        // Four events make one click: a move to the spot, the press, a drag to the release point
        // with the button still down, and the release there. The time goes up by one each step to
        // keep them in order.
        peer->handleMouseEvent (mouse, down, {}, 0.0f, 0.0f, time);
        peer->handleMouseEvent (mouse, down, left, 1.0f, 0.0f, ++time);
        peer->handleMouseEvent (mouse, up, left, 1.0f, 0.0f, ++time);
        peer->handleMouseEvent (mouse, up, {}, 0.0f, 0.0f, ++time);
        dispatchFor (20);
    }
};

// Sums the differences of red, green and blue and ignores alpha. The plain background (238, 238,
// 236) and the plate (223, 222, 215) are 15 + 16 + 21 = 52 apart, far beyond the tolerances used
// here.
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
           std::abs (a.getBlue() - b.getBlue());
}

/** The colour at a point in design units of a snapshot. */
void expectColour (const juce::Image& image, juce::Point<float> p, juce::Colour expected, const char* what)
{
    // Design units are doubled to reach snapshot pixels and then cut to whole ones: (268.7, 150)
    // reads pixel (537, 300).
    const auto c = image.getPixelAt ((int) (p.x * 2), (int) (p.y * 2));
    EXPECT_LE (distance (c, expected), 3) << what << " at " << p.toString() << " is " << c.toDisplayString (false);
}

// Counts snapshot pixels, four to a square design unit. The edges are cut to whole units before
// doubling, so a left edge of 491.7 starts at pixel 982.
int pixelsLike (const juce::Image& image, juce::Rectangle<float> area, juce::Colour colour)
{
    int count = 0;

    for (int y = (int) area.getY() * 2; y < (int) area.getBottom() * 2; ++y)
        for (int x = (int) area.getX() * 2; x < (int) area.getRight() * 2; ++x)
            count += distance (image.getPixelAt (x, y), colour) <= 6 ? 1 : 0;

    return count;
}
} // namespace

TEST_F (SignInScreenTest, LaysOutEveryFaceStateFromItsTable)
{
    // The label's middle lies level with the hit area's: in state 0, 279 + 12 and 263.75 + 27.25
    // both give 291. The gap between them is a tenth of the hit area's side, here 491.7 - 486.25 =
    // 5.45.
    struct Expected
    {
        int state, width, height;
        juce::Rectangle<float> label, link, hit;
        juce::Rectangle<int> field;
    };

    // The project's own art gives the sizes; every box follows from the state's button and prompt.
    const Expected table[] = {
        { 0,
          960,
          380,
          { 491.7f, 279.0f, 160.0f, 24.0f },
          { 268.2f, 336.21f, 422.7f, 19.2f },
          { 431.75f, 263.75f, 54.5f, 54.5f },
          { 284, 122, 391, 56 } },
        { 1,
          300,
          380,
          { 152.7f, 301.6f, 160.0f, 24.0f },
          { 20.0f, 354.76f, 260.0f, 19.2f },
          { 97.7f, 288.6f, 50.0f, 50.0f },
          { 36, 137, 228, 62 } },
        { 2,
          280,
          280,
          { 143.2f, 202.6f, 160.0f, 22.0f },
          { 20.0f, 251.03f, 240.0f, 17.6f },
          { 93.15f, 190.85f, 45.5f, 45.5f },
          { 36, 102, 208, 38 } },
    };

    // Has to come before the screen is made, since the expected sizes are those of this art.
    useArt (juce::File (ORVO_BUILT_FACE_ART));
    auto screen = makeScreen();

    for (const auto& e : table)
    {
        SCOPED_TRACE ("state " + std::to_string (e.state));
        // One screen goes through all the states, so boxes left over from the state before would
        // show as a mismatch.
        screen->setFaceState (e.state);
        EXPECT_EQ (screen->getWidth(), e.width);
        EXPECT_EQ (screen->getHeight(), e.height);

        const auto& boxes = screen->getBoxes();
        const auto near = [] (juce::Rectangle<float> a, juce::Rectangle<float> b)
        {
            return std::abs (a.getX() - b.getX()) < 0.01f && std::abs (a.getY() - b.getY()) < 0.01f &&
                   std::abs (a.getWidth() - b.getWidth()) < 0.01f && std::abs (a.getHeight() - b.getHeight()) < 0.01f;
        };
        EXPECT_TRUE (near (boxes.buttonLabelBox, e.label)) << boxes.buttonLabelBox.toString();
        EXPECT_TRUE (near (boxes.linkBox, e.link)) << boxes.linkBox.toString();
        EXPECT_TRUE (near (boxes.buttonHitArea, e.hit)) << boxes.buttonHitArea.toString();
        EXPECT_EQ (boxes.codeField, e.field);
        // The box could be right while the field itself was never moved, so the child component's
        // own bounds are checked too.
        EXPECT_EQ (screen->getCodeField().getBounds(), e.field);
    }
}

TEST_F (SignInScreenTest, PaintsTheBackgroundPlatePromptAndButton)
{
    auto screen = makeScreen();
    const auto& b = screen->getBoxes();
    // Copied out because it is needed again after the first screen is destroyed; the boxes
    // themselves are not read past that point.
    const auto buttonCentre = b.button.getCentre();

    // Without art: the plain background and the orange circle for the button.
    const auto bare = snapshot (*screen);
    expectColour (bare, { 3, 3 }, juce::Colour (238, 238, 236), "the background");
    expectColour (bare, { 20, 200 }, juce::Colour (223, 222, 215), "the plate");
    expectColour (bare, { 280, 150 }, juce::Colour (20, 20, 19), "the prompt box");
    expectColour (bare, { 268.7f, 150 }, juce::Colour (40, 40, 38), "the prompt box's outline");
    expectColour (bare, buttonCentre, juce::Colour (228, 111, 64), "the fallback button");
    // Sixteen units from the centre the plate is back, so the circle's radius must be smaller than
    // that.
    expectColour (bare, buttonCentre + juce::Point<float> (16, 0), juce::Colour (223, 222, 215), "beside the circle");
    // A loose lower limit: 500 pixels are 125 square units, enough to prove that text was drawn
    // without fixing the exact shape of its glyphs.
    EXPECT_GT (pixelsLike (bare, b.promptBox, juce::Colour (226, 224, 216)), 500) << "the prompt's ink";
    EXPECT_GT (pixelsLike (bare, b.buttonLabelBox, juce::Colour (29, 29, 27)), 50) << "the label's ink";
    EXPECT_GT (pixelsLike (bare, b.wordmarkBox, juce::Colour (29, 29, 27)), 1000) << "the wordmark's letters";

    // With the project's art the button is its copy_key picture, stretched into the button.
    screen.reset();
    // The first screen is already gone when the art store is emptied, and the second is made only
    // after the folder has changed.
    useArt (juce::File (ORVO_BUILT_FACE_ART));
    screen = makeScreen();
    const auto key = faceArt().keyImage (0, "copy_key", "up", 1);
    ASSERT_TRUE (key.isValid());
    const auto drawn = snapshot (*screen);
    // Stretching maps the picture's centre to the button's centre, so the two pixels can be
    // compared whatever the picture's size.
    expectColour (drawn, buttonCentre, key.getPixelAt (key.getWidth() / 2, key.getHeight() / 2),
                  "the copy_key picture");
}

TEST_F (SignInScreenTest, PressesStartASignInOnlyWhenReleasedOnTheButton)
{
    auto screen = makeScreen();
    screen->addToDesktop (0);
    const auto& b = screen->getBoxes();

    // The press lands on the button and the release near the corner, so a screen that acted on the
    // press alone would fail here.
    click (*screen, b.button.getCentre(), { 5.0f, 5.0f });
    EXPECT_EQ (startSignIns, 0) << "released outside";

    click (*screen, b.buttonLabelBox.getCentre(), b.buttonLabelBox.getCentre());
    EXPECT_EQ (startSignIns, 1) << "on the label";
    EXPECT_EQ (client->getState(), ListenLaterClient::State::signingIn);
    EXPECT_TRUE (waitForOpened (1)) << "the real client opened the browser";

    // The link line is a toggle: the first click opens the paste mode with its field, and the
    // second closes both.
    click (*screen, b.linkBox.getCentre(), b.linkBox.getCentre());
    EXPECT_TRUE (screen->isPasteMode());
    EXPECT_TRUE (screen->getCodeField().isVisible());
    click (*screen, b.linkBox.getCentre(), b.linkBox.getCentre());
    EXPECT_FALSE (screen->isPasteMode());
    EXPECT_FALSE (screen->getCodeField().isVisible());
    // Still one, so neither click on the link line started another sign-in.
    EXPECT_EQ (startSignIns, 1);
}

TEST_F (SignInScreenTest, ReturnHandsOverTheTrimmedCodeAndTheAnswerShowsOnTheLinkLine)
{
    auto screen = makeScreen();
    screen->addToDesktop (0);
    EXPECT_EQ (screen->linkText(), "browser didn't open? paste a code");

    screen->setPasteMode (true);
    EXPECT_EQ (screen->linkText(), "back to the browser sign-in: press esc");
    auto& field = screen->getCodeField();
    // Three spaces trim to nothing. The empty code is still handed over, and the complaint about
    // it comes back through the client's status.
    field.setText ("   ");
    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    dispatchFor (50); // the field hands its keys on through the message loop

    EXPECT_EQ (codes, juce::StringArray{ "" });
    EXPECT_TRUE (field.isEmpty());
    // Waits for the hint to give way to any other text, so a wrong answer fails at the exact
    // comparison below instead of timing out.
    ASSERT_TRUE (dispatchUntil ([&] { return screen->linkText() != "back to the browser sign-in: press esc"; }, 2000));
    EXPECT_EQ (screen->linkText(), "paste the code from your account first.");

    // A code left in the field goes when the paste mode ends.
    field.setText ("left behind");
    field.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    dispatchFor (50);
    EXPECT_FALSE (screen->isPasteMode());
    EXPECT_TRUE (field.isEmpty());
}

TEST_F (SignInScreenTest, TheFirstTickReportsTheVisibility)
{
    {
        auto screen = makeScreen();
        // No messages have been dispatched yet, so this report must come from making the screen.
        EXPECT_EQ (showings, std::vector<bool>{ true });
        EXPECT_TRUE (screen->isVisible());
        // Long enough for at least two of the quarter-second checks, neither of which may report
        // an unchanged state again.
        dispatchFor (600);
        EXPECT_EQ (showings, std::vector<bool>{ true }) << "reported once";
    }

    // The list belongs to the fixture and still holds the first screen's report.
    showings.clear();
    isolated.signIn();
    auto screen = makeScreen();
    EXPECT_EQ (showings, std::vector<bool>{ false });
    EXPECT_FALSE (screen->isVisible());
}

TEST_F (SignInScreenTest, ASignInInAnotherProgramHidesTheScreenAtTheNextTick)
{
    auto screen = makeScreen();
    ASSERT_EQ (showings, std::vector<bool>{ true });

    // The token is written by a separate process, so this one can learn of it only by reading the
    // settings again.
    const auto written = runProcess ({ settingsPeerExecutable().getFullPathName(), "write-token", "tok_elsewhere" });
    ASSERT_EQ (written.exitCode, 0) << written.output;
    const auto after = juce::Time::getMillisecondCounterHiRes();

    // The wait is longer than the limit checked below, so a slow screen fails with its measured
    // time.
    ASSERT_TRUE (dispatchUntil ([&] { return ! screen->isVisible(); }, 3000));
    const auto waited = juce::Time::getMillisecondCounterHiRes() - after;
    EXPECT_LT (waited, 1000.0) << "the screen checks four times a second";
    std::cout << "hidden " << waited << " ms after the other program wrote the token\n";

    dispatchFor (600);
    EXPECT_EQ (showings, (std::vector<bool>{ true, false })) << "one report of the hiding";
}

TEST_F (SignInScreenTest, TheCodeFieldShowsOnlyMasksAndGivesNothingToTheClipboard)
{
    auto screen = makeScreen();
    screen->addToDesktop (0);
    screen->setPasteMode (true);
    auto& field = screen->getCodeField();

    // The caret is hidden because its blinking could make two pictures of the same text differ.
    const auto fieldPicture = [&] (const juce::String& text)
    {
        field.setText (text);
        field.setCaretVisible (false);
        return field.createComponentSnapshot (field.getLocalBounds(), true, 2.0f);
    };

    // Compares exactly and walks the first image's size, so both must be equally large, as
    // pictures of one field are.
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    };

    // Both codes have ten characters but different letters, digits and signs, so any glyph that
    // showed through, or a mask whose width depended on it, would change the picture.
    const auto token = fieldPicture ("tok_5h2k9q"), other = fieldPicture ("XYZ-0000-W"), none = fieldPicture ("");
    EXPECT_TRUE (samePixels (token, other)) << "two codes of one length look alike";
    // Without this, a field that painted no text at all would pass the check above.
    EXPECT_FALSE (samePixels (token, none)) << "the masks show";

    // A known text goes in first, so that a copy from the field would be seen to replace it.
    juce::SystemClipboard::copyTextToClipboard ("before");
    field.setText ("tok_5h2k9q");
    // With nothing selected a copy would have nothing to take, and the check would prove little.
    field.selectAll();
    field.copy();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");
}
