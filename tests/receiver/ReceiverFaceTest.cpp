// The receiver's face and editor on a display of their own, drawn with the project's face art into
// images, clicked through their mouse handlers, and its dark menu look drawn on its own.

#include "receiver/face/FaceTexts.h"
#include "receiver/face/ReceiverEditor.h"

#include "shared/FaceTypefaces.h"
#include "tests/shared/AccountTestSupport.h"
#include "tests/support/VirtualDisplay.h"

using namespace korvid;
using namespace korvid::test;
namespace colours = korvid::faceTexts::colours;

namespace
{
// Paints the receiver's face into an image in memory and judges it by counting pixels of exact
// colours within the areas that the face reports. The tests paint before they click, and paint
// again after a change before they look at the new areas. Clicks are mouse events handed straight
// to the face, and their effect is read from the face, the processor's engine or the open menus.
// The virtual display is set up once, before the first test runs. The menu look is tested by
// itself, by calling its drawing methods directly.
struct DisplayEnvironment : ::testing::Environment
{
    void SetUp() override { ASSERT_TRUE (useVirtualDisplay()); }
};

// Registration happens during static initialisation, before the tests start. GoogleTest takes
// ownership of the environment and deletes it, so nothing else may.
[[maybe_unused]] auto* const display = ::testing::AddGlobalTestEnvironment (new DisplayEnvironment);

constexpr float pictureScale = 2.2f; // the art's normal set, drawn as it is

/** The pixels of one colour within a rectangle of face units. */
int count (const juce::Image& image, juce::Rectangle<float> units, std::uint32_t argb)
{
    // Rounds outwards to whole pixels, so an area can take in one more pixel row or column at its
    // edges; units from y = 48 start at pixel 105, not 105.6. The intersection keeps the loops
    // inside the bitmap.
    const auto area = (units * pictureScale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int found = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (pixels.getPixelColour (x, y).getARGB() == argb)
                ++found;

    return found;
}

// Gives each test a signed-out start, the built face art and a processor of its own. Tests make
// the face themselves, after they have chosen the art and the snapshot mode.
struct ReceiverFaceTest : AccountTest
{
    std::unique_ptr<ScopedEnvironmentVariable> art;
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> modes;
    std::unique_ptr<ReceiverProcessor> processor;

    void SetUp() override
    {
        AccountTest::SetUp();
        useArt (juce::File (ORVO_BUILT_FACE_ART));
        processor = std::make_unique<ReceiverProcessor>();
    }

    // The processor goes first, while the environment variables and the account set-up it was made
    // under are still in place.
    void TearDown() override
    {
        processor.reset();
        art.reset();
        modes.clear();
        AccountTest::TearDown();
    }

    void useArt (const juce::File& folder)
    {
        // Without this reset the new variable would be made before the old one is destroyed, and
        // the old one's clean-up would run after the new value was set.
        art.reset();
        art = std::make_unique<ScopedEnvironmentVariable> ("KORVID_FACE_ART_DIR", folder.getFullPathName().toRawUTF8());
        // Deleting JUCE's shutdown objects drops the stored art, so the next face loads from the
        // new folder. This has to come before that face is made.
        juce::DeletedAtShutdown::deleteAll(); // the store keeps one art per process
    }

    // The variables last until TearDown. The demo variable is set in addition to the connected
    // one, never by itself.
    void useSnapshotMode (bool demo)
    {
        modes.push_back (std::make_unique<ScopedEnvironmentVariable> ("KORVID_SNAPSHOT_CONNECTED", "1"));

        if (demo)
            modes.push_back (std::make_unique<ScopedEnvironmentVariable> ("KORVID_SNAPSHOT_DEMO", "1"));
    }

    static juce::Image picture (ReceiverFace& face)
    {
        // 280 units at 2.2 make 616 pixels a side. The image starts out transparent, so unpainted
        // places match no opaque colour.
        juce::Image image (juce::Image::ARGB, juce::roundToInt (280 * pictureScale), juce::roundToInt (280 * pictureScale),
                           true);
        juce::Graphics g (image);
        // With the scale in the context the face paints in its own units, the same ones that
        // getAreas() and the clicks use.
        g.addTransform (juce::AffineTransform::scale (pictureScale));
        face.paintEntireComponent (g, true);
        return image;
    }

    // Calls the handlers directly, with no window and no hit test, so the component gets the event
    // wherever the point lies. The release carries both its own position and that of the press,
    // which lets a test let go somewhere else.
    static void press (juce::Component& c, juce::Point<float> down, juce::Point<float> up)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent pressed (source, down, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f,
                                        0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, 1, false);
        const juce::MouseEvent released (source, up, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                         down, now, 1, false);
        c.mouseDown (pressed);
        c.mouseUp (released);
    }

    static void click (juce::Component& c, juce::Point<float> at) { press (c, at, at); }
};

TEST_F (ReceiverFaceTest, NotConnectedShowsTheStatusTheHintAndADimRow)
{
    ReceiverFace face (*processor);
    const auto image = picture (face);
    const auto& areas = face.getAreas();

    // An empty area counts 0 pixels of any colour, so without this the checks for 0 below would
    // pass on a face that drew nothing.
    ASSERT_FALSE (areas.glass.isEmpty());
    EXPECT_GT (count (image, { 111.18f, 15.91f, 57.64f, 14.85f }, colours::wordmark), 50);
    EXPECT_EQ (count (image, { 0, 48, 280, 232 }, colours::wordmark), 0);
    EXPECT_GT (count (image, areas.glass, colours::dim), 0); // "not connected yet"
    EXPECT_EQ (count (image, areas.glass, colours::accent), 0);
    EXPECT_EQ (count (image, areas.glass, colours::bars), 0);
    EXPECT_GT (count (image, areas.entry, colours::dim), 0); // the hint
    EXPECT_EQ (count (image, areas.entry, colours::button), 0);
    EXPECT_GT (count (image, areas.local, colours::dim), 0); // "none on the network"
    EXPECT_TRUE (face.getPasteBox().isVisible());
    // With nothing pasted there is no button to press.
    EXPECT_TRUE (areas.tag.isEmpty());
}

TEST_F (ReceiverFaceTest, PlayingShowsTheTimeTheBarsNewestAtTheRightAndStop)
{
    useSnapshotMode (true);
    ReceiverFace face (*processor);
    const auto image = picture (face);
    const auto& glass = face.getAreas().glass;

    // The time at the right of the first line, in the accent colour.
    EXPECT_GT (count (image, { glass.getRight() - 30, glass.getY() + 4, 24, 12 }, colours::accent), 0);
    // Below the first 17 units, which hold the text line, the accent colour must not appear.
    EXPECT_EQ (count (image, { glass.getX(), glass.getY() + 17, glass.getWidth(), glass.getHeight() - 17 },
                      colours::accent),
               0);

    // The bars span the glass less 4 units a side; the newest sits at the right edge.
    const auto x0 = glass.getX() + 4, right = glass.getRight() - 4;
    // The bars' field starts 17 units below the top of the glass and ends 8 above its bottom,
    // which together are the 25 taken from the height.
    const auto bars = juce::Rectangle<float> (x0, glass.getY() + 17, glass.getWidth() - 8, glass.getHeight() - 25);
    EXPECT_GT (count (image, bars.withLeft (right - 3), colours::bars), 0);
    // Looks at the strip between the bars and the edge of the glass. The 0.6 units are 1.3 pixels,
    // enough to keep the outward rounding from catching the last bar's own edge.
    EXPECT_EQ (count (image, bars.withLeft (right + 0.6f).withRight (glass.getRight()), colours::bars), 0);
    EXPECT_GT (count (image, bars.withRight (x0 + 3), colours::bars), 0); // 109 points: the oldest at the left

    EXPECT_GT (count (image, face.getAreas().tag, colours::button), 0);
    EXPECT_FALSE (face.getPasteBox().isVisible());
    EXPECT_GT (count (image, face.getAreas().local, colours::text), 0); // "2 streams found", not dim
}

TEST_F (ReceiverFaceTest, TheHeaderOpensAndClosesTheSettingsPanel)
{
    ReceiverFace face (*processor);
    picture (face);
    // These are copies of points, so they stay usable when a later paint changes the areas.
    const auto header = face.getAreas().header.getCentre();
    const auto glass = face.getAreas().glass.getCentre();
    const auto entry = face.getAreas().entry.getCentre();

    // A click counts only if press and release are both on the header.
    press (face, header, glass); // released outside: nothing
    EXPECT_FALSE (face.isSettingsOpen());

    click (face, header);
    ASSERT_TRUE (face.isSettingsOpen());
    auto image = picture (face);
    const auto panel = face.getAreas().settingsPanel;
    ASSERT_FALSE (panel.isEmpty());
    // The narrow strip at the panel's left, inside its border, is enough to show that the
    // background is filled.
    EXPECT_GT (count (image, panel.reduced (10, 2).withWidth (40), colours::settingsPanel), 100);
    EXPECT_GT (count (image, panel.reduced (10, 2), colours::dim), 0); // the version

    click (face, panel.getCentre()); // inside: stays
    EXPECT_TRUE (face.isSettingsOpen());

    // Only a press, with no release: pressing outside the panel already closes it.
    face.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), entry, {}, 0, 0, 0, 0, 0,
                                      &face, &face, juce::Time::getCurrentTime(), entry, juce::Time::getCurrentTime(),
                                      1, false));
    EXPECT_FALSE (face.isSettingsOpen());
    // The area is looked at after a new paint, which no longer lays out the panel.
    image = picture (face);
    EXPECT_TRUE (face.getAreas().settingsPanel.isEmpty());
}

TEST_F (ReceiverFaceTest, GoConnectsWhatWasPastedAndStopEndsIt)
{
    signInNewAccount();
    ReceiverFace face (*processor);
    auto& engine = processor->getEngine();

    // Text that is neither an address nor a code must not start the engine.
    face.getPasteBox().setText ("abc");
    picture (face);
    click (face, face.getAreas().tag.getCentre());
    EXPECT_FALSE (engine.isThreadRunning());

    // The spaces around the address are dropped: the connection text below is the address alone.
    face.getPasteBox().setText ("  127.0.0.1:47000 ");
    picture (face);
    ASSERT_FALSE (face.getAreas().tag.isEmpty());
    click (face, face.getAreas().tag.getCentre());
    ASSERT_TRUE (engine.isThreadRunning());
    EXPECT_EQ (processor->getConnectionText(), "127.0.0.1:47000");
    // A direct address has no live code, so none is remembered.
    EXPECT_EQ (processor->getLastCode(), "");

    // The same tag now means stop, so the face is painted again before its centre is taken.
    picture (face);
    EXPECT_FALSE (face.getPasteBox().isVisible());
    click (face, face.getAreas().tag.getCentre()); // now "stop"
    EXPECT_FALSE (engine.isThreadRunning());
    // Stopping leaves an empty box, not the old address.
    EXPECT_TRUE (face.getPasteBox().isEmpty());
}

TEST_F (ReceiverFaceTest, RowsOpenMenusOnlyWithEntries)
{
    ReceiverFace face (*processor);
    picture (face);
    // The next checks hold only while no sender is found; if there were one, the row would rightly
    // open a menu.
    ASSERT_TRUE (processor->getBrowser().getServices().empty());

    click (face, face.getAreas().local.getCentre());
    // dismissAllActiveMenus() returns true only if a menu was open, so it checks for one and also
    // clears it away.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    face.go(); // an empty box offers the senders: there are none
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    click (face, face.getAreas().latency.getCentre());
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    dispatchFor (50); // the dismissed menu's answer arrives now and is nothing
}

TEST_F (ReceiverFaceTest, ArtWithoutItsRectanglesDrawsNothingThereAndTakesNoClick)
{
    TempFolder noArt;
    // The folder is empty, and it is set before the face is made, so the face finds no rectangles
    // at all.
    useArt (noArt.get());
    ReceiverFace face (*processor);
    picture (face);
    const auto& areas = face.getAreas();

    EXPECT_TRUE (areas.glass.isEmpty());
    EXPECT_TRUE (areas.header.isEmpty());
    EXPECT_TRUE (areas.tag.isEmpty());
    EXPECT_FALSE (face.getPasteBox().isVisible());

    // Fixed points, since the empty areas have no useful centres to click.
    for (const auto at : { juce::Point<float> (0, 0), { 140, 60 }, { 176, 221 }, { 258, 23 } })
    {
        click (face, at);
        EXPECT_FALSE (face.isSettingsOpen());
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
        EXPECT_TRUE (face.getHover().isEmpty());
    }
}

TEST_F (ReceiverFaceTest, EditorCoversTheFaceUntilSignedInElsewhere)
{
    auto editor = std::make_unique<ReceiverEditor> (*processor);
    // 308 is 1.1 times the face's 280 units.
    EXPECT_EQ (editor->getWidth(), 308);
    EXPECT_EQ (editor->getHeight(), 308);
    EXPECT_TRUE (editor->getSignInScreen().isVisible());
    EXPECT_FALSE (editor->getFace().isVisible());

    // The account's token is written by another process, so the editor can learn of it only from
    // the stored settings and not from a call within this one.
    const auto token = makeAccount (fixtureUrl(), uniqueEmail());
    ASSERT_EQ (runProcess ({ settingsPeerExecutable().getFullPathName(), "write-token", token }).exitCode, 0);

    // The screen checks four times a second.
    EXPECT_TRUE (dispatchUntil ([&] { return editor->getFace().isVisible(); }, 400));
    EXPECT_FALSE (editor->getSignInScreen().isVisible());
}

TEST_F (ReceiverFaceTest, ClosingWithAMenuOpenIsClean)
{
    signInNewAccount();
    auto editor = std::make_unique<ReceiverEditor> (*processor);
    // This reference ends with the editor, so nothing after the reset may use it.
    auto& face = editor->getFace();
    picture (face);
    click (face, face.getAreas().latency.getCentre());
    // Lets the menu come up properly before the editor is destroyed under it.
    dispatchFor (50);

    editor.reset();
    dispatchFor (50); // the closed menu's window goes, and its answer finds no face
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST (DarkMenu, ItemsHeaderAndHighlightInItsColours)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto font = juce::Font (typefaceOf (wordsFont())).withHeight (24.0f);
    DarkMenu look (font);

    EXPECT_EQ (look.getPopupMenuFont().getTypefaceName(), font.getTypefaceName());
    EXPECT_EQ (look.getPopupMenuFont().getHeight(), 24.0f);

    int width = 0, height = 0;
    look.getIdealPopupMenuItemSize ("studio b   (47000)", false, -1, width, height);
    // 24 x 1.3 = 31.2, rounded to 31 pixels. The width is the text plus two such heights, 62
    // pixels in all.
    EXPECT_EQ (height, juce::roundToInt (24.0f * 1.3f));
    EXPECT_EQ (width, font.getStringWidth ("studio b   (47000)") + height * 2);

    juce::Image image (juce::Image::ARGB, 300, 120, true);
    {
        // The context lives only in this block, so drawing is finished before the pixels are read.
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 300, 120);
        look.drawPopupMenuSectionHeader (g, { 0, 0, 300, 40 }, "senders on this network");
        // The image is three bands of 40 rows: the header, a plain item and a highlighted one. The
        // two items differ in the third flag, the highlight.
        look.drawPopupMenuItem (g, { 0, 40, 300, 40 }, false, true, false, false, false, "studio b", {}, nullptr,
                                nullptr);
        look.drawPopupMenuItem (g, { 0, 80, 300, 40 }, false, true, true, false, false, "studio c", {}, nullptr,
                                nullptr);
    }

    const auto inRows = [&] (int top, std::uint32_t argb)
    {
        int found = 0;

        // Leaves out 2 pixels at each side, so that a border cannot count as text.
        for (int y = top; y < top + 40; ++y)
            for (int x = 2; x < 298; ++x)
                found += image.getPixelAt (x, y).getARGB() == argb ? 1 : 0;

        return found;
    };

    // The point is halfway down its row and near the right edge, well past the short text, so it
    // shows the bare background.
    EXPECT_EQ (image.getPixelAt (290, 60).getARGB(), DarkMenu::background);
    EXPECT_GT (inRows (0, DarkMenu::headerText), 0);
    EXPECT_EQ (inRows (0, DarkMenu::text), 0);
    EXPECT_GT (inRows (40, DarkMenu::text), 0);
    EXPECT_EQ (image.getPixelAt (290, 100).getARGB(), DarkMenu::highlightedBackground);
    EXPECT_GT (inRows (80, DarkMenu::highlightedText), 0);
    // Highlighted text replaces the normal colour completely; the two must not be mixed in one
    // row.
    EXPECT_EQ (inRows (80, DarkMenu::text), 0);
}
} // namespace
