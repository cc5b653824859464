// The face art store on small art folders the tests write: loading, the manifest check with every
// error it reports, and the composition at the pixel scales a face meets.

#include "shared/FaceArt.h"
#include "tests/support/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

using korvid::FaceArt;
using korvid::KeyLook;
using korvid::KeyLooks;
using korvid::test::TempFolder;

namespace
{
/** One picture entry of a fixture's face.json; written as a solid picture of colour. */
struct Picture
{
    // The scale says which set the picture belongs to, "2.2x" for set 0 and "3.3x" for set 1, and
    // x, y, w and h are pixels of that set. With a width or height of 0 the entry is named in
    // face.json but no file is written.
    juce::String file, scale = "2.2x", role = "key", key, state, context, neighbour, neighbourState;
    int x = 0, y = 0, w = 0, h = 0;
    juce::Colour colour;
};

// The two sets have panels of different colours, so one pixel tells which set a face was composed
// from.
const juce::Colour normalPanel (200, 40, 40), highPanel (40, 40, 200);
const juce::Colour upColour (20, 160, 20), pressedColour (230, 200, 0);

/** A fixture art folder: three states, each a face.json with its pictures, and a manifest over
    them. The defaults make a usable art of 10 x 6 units with one key "a" (up and pressed). */
struct ArtFixture
{
    // Members are made in this order, so temp has to come before art, which is built from it. The
    // art sits one level down, which leaves room beside it for the files that lie outside the art
    // yet inside the temporary folder.
    TempFolder temp;
    juce::File art = temp / "face";

    // The panel sizes follow the design: 10 x 6 units give 22 x 13 pixels at 2.2 and 33 x 20 at
    // 3.3, rounded from 13.2 and 19.8. The key pictures keep their places and sizes whatever the
    // design is.
    static std::vector<Picture> standardPictures (float designWidth = 10, float designHeight = 6)
    {
        const auto w2 = juce::roundToInt (designWidth * 2.2f), h2 = juce::roundToInt (designHeight * 2.2f);
        const auto w3 = juce::roundToInt (designWidth * 3.3f), h3 = juce::roundToInt (designHeight * 3.3f);
        return {
            { "panel@2.2x.png", "2.2x", "panel", {}, {}, {}, {}, {}, 0, 0, w2, h2, normalPanel },
            { "panel@3.3x.png", "3.3x", "panel", {}, {}, {}, {}, {}, 0, 0, w3, h3, highPanel },
            // odd edges in the normal set, which the half display must redraw whole
            { "a-up@2.2x.png", "2.2x", "key", "a", "up", {}, {}, {}, 5, 3, 3, 3, upColour },
            { "a-up@3.3x.png", "3.3x", "key", "a", "up", {}, {}, {}, 6, 6, 6, 6, upColour },
            { "a-pressed@2.2x.png", "2.2x", "key", "a", "pressed", {}, {}, {}, 5, 3, 3, 3, pressedColour },
            { "a-pressed@3.3x.png", "3.3x", "key", "a", "pressed", {}, {}, {}, 6, 6, 6, 6, pressedColour },
        };
    }

    // The text is joined without escaping, so names must not hold quotes or backslashes. The
    // design size goes in just as it is given, which lets a test write "null" or "1e999" there.
    static juce::String faceJson (const juce::String& designUnits, const std::vector<Picture>& pictures)
    {
        juce::StringArray files;

        for (const auto& p : pictures)
            files.add (juce::String (R"({"file": ")") + p.file + R"(", "scale": ")" + p.scale + R"(", "role": ")" +
                       p.role + R"(", "key": ")" + p.key + R"(", "state": ")" + p.state + R"(", "context": ")" +
                       p.context + R"(", "neighbour": ")" + p.neighbour + R"(", "neighbour_state": ")" +
                       p.neighbourState + R"(", "origin_px": [)" + juce::String (p.x) + ", " + juce::String (p.y) +
                       R"(], "size_px": [)" + juce::String (p.w) + ", " + juce::String (p.h) + "]}");

        // One key is given by "size" and the other by "w" and "h", so both forms are read. The
        // slot trim_slot_out belongs to the key trim_out.
        return R"({"face_design_units": )" + designUnits + R"(, "layout_design_units": {
            "keys": {"a": {"cx": 3, "cy": 3, "size": 2, "kind": "key"},
                     "trim_out": {"cx": 8, "cy": 2, "w": 2, "h": 1, "kind": "fader"}},
            "wells": {"offset": [1, 1, 3, 2]},
            "trim_slots": {"trim_slot_out": [7.5, 1, 1, 4]}},
            "files": [)" +
               files.joinIntoString (", ") + "]}";
    }

    // Rewrites one state and leaves the manifest as it was. Call writeManifest afterwards when the
    // art is to be usable; tests that want a stale manifest leave that call out.
    void writeState (const juce::String& name, const std::vector<Picture>& pictures,
                     const juce::String& designUnits = "[10, 6]")
    {
        const auto folder = art.getChildFile (name);
        folder.createDirectory();

        for (const auto& p : pictures)
        {
            if (p.w <= 0 || p.h <= 0)
                continue;

            juce::Image image (juce::Image::ARGB, p.w, p.h, true);
            image.clear (image.getBounds(), p.colour);
            writePng (folder.getChildFile (p.file), image);
        }

        folder.getChildFile ("face.json").replaceWithText (faceJson (designUnits, pictures));
        folder.getChildFile ("words.json").replaceWithText (R"({"elements": []})");
    }

    static void writePng (const juce::File& file, const juce::Image& image)
    {
        // A JUCE file stream adds to the end of a file that exists, so without this a second
        // picture would land behind the first one's bytes.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    /** A manifest line for every file under the art folder. */
    void writeManifest()
    {
        // The manifest can't hold its own digest, so it is left out of the list.
        juce::StringArray paths, lines;

        for (const auto& file : art.findChildFiles (juce::File::findFiles, true))
            if (file.getFileName() != "MANIFEST.sha256")
                paths.add (file.getRelativePathFrom (art));

        paths.sort (false);

        for (const auto& path : paths)
            lines.add (juce::SHA256 (art.getChildFile (path)).toHexString() + "  assets/face/" + path);

        // The closing newline lets a test append a further line directly.
        manifest().replaceWithText (lines.joinIntoString ("\n") + "\n");
    }

    juce::File manifest() const { return art.getChildFile ("MANIFEST.sha256"); }

    // The manifest comes last because it takes the digests of what is on disk at that moment.
    void writeStandard (const std::vector<Picture>& openPictures = standardPictures())
    {
        writeState ("open", openPictures);
        writeState ("collapsed", standardPictures());
        writeState ("receiver", standardPictures());
        writeManifest();
    }
};

/** The state's face drawn into a picture under the scale s, as a face at that pixel density. */
juce::Image render (FaceArt& art, int state, const KeyLooks& looks, float s)
{
    // The picture starts out transparent, so whatever the art leaves undrawn can be told from
    // drawn pixels. At 1.1 a face of 10 x 6 units becomes 11 x 7 pixels.
    const auto& face = art.state (state);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (face.designWidth * s),
                       juce::roundToInt (face.designHeight * s), true);
    juce::Graphics g (image);
    // drawPanel is given no scale of its own and finds it in the context, so the transform has to
    // be set before the call.
    g.addTransform (juce::AffineTransform::scale (s));
    art.drawPanel (g, state, looks);
    return image;
}

// Compares exactly, alpha included. Sizes are compared first, which keeps the loops inside both
// pictures; two images without pixels count as the same.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;

    return true;
}

// Looks for the key "a" alone. The mix runs from the state in from, at 0, to state, at 1, so the
// defaults show state fully and unshifted.
KeyLooks look (const juce::String& state, float mix = 1.0f, float shift = 0.0f, const juce::String& from = {})
{
    KeyLooks looks;
    looks["a"] = KeyLook{ state, mix, shift, from };
    return looks;
}

// The small tolerance takes up rounding when colours are blended or resampled; pass 0 where a
// pixel must be copied exactly. Alpha is not compared.
bool near (juce::Colour c, juce::Colour wanted, int tolerance = 2)
{
    return std::abs (c.getRed() - wanted.getRed()) <= tolerance &&
           std::abs (c.getGreen() - wanted.getGreen()) <= tolerance &&
           std::abs (c.getBlue() - wanted.getBlue()) <= tolerance;
}
} // namespace

TEST (FaceArt, LoadsTheLayoutOfAUsableArt)
{
    ArtFixture fixture;
    fixture.writeStandard();
    // The constructor does the loading, so the fixture has to be complete before this line.
    FaceArt art (fixture.art);

    ASSERT_EQ (art.error, "");
    const auto& open = art.state (0);
    EXPECT_EQ (open.designWidth, 10.0f);
    EXPECT_EQ (open.designHeight, 6.0f);
    ASSERT_EQ (open.keys.size(), 2u);
    EXPECT_EQ (open.keys[0].name, "a");
    // The layout gives centres and bounds gives corners: centre 3, 3 with size 2 starts at 2, 2,
    // and the fader's centre 8, 2 with 2 x 1 starts at 7, 1.5.
    EXPECT_EQ (open.keys[0].bounds(), juce::Rectangle<float> (2, 2, 2, 2));
    EXPECT_EQ (open.keys[1].bounds(), juce::Rectangle<float> (7, 1.5f, 2, 1));
    // The fader has a place in the layout but no picture, so it is among the keys and not among
    // these names.
    EXPECT_EQ (open.keyNames, juce::StringArray ("a"));
    // The four key entries of face.json become two, since the pictures of one key and state at
    // both scales share an entry. Index 0 of its arrays is the 2.2 set and index 1 the 3.3 set.
    ASSERT_EQ (open.keyPictures.size(), 2u);
    EXPECT_EQ (open.keyPictures[1].state, "pressed");
    EXPECT_EQ (open.keyPictures[1].originX[0], 5);
    EXPECT_EQ (open.keyPictures[1].originX[1], 6);
    EXPECT_EQ (open.keyPictures[1].width[1], 6);
    EXPECT_EQ (art.well (0, "offset"), juce::Rectangle<float> (1, 1, 3, 2));
    EXPECT_EQ (art.well (0, "none"), juce::Rectangle<float>());
    // The slot is asked for by the key's name, trim_out, and not by its own name in face.json. A
    // key without a slot gets an empty rectangle.
    EXPECT_EQ (art.trimSlot (0, "trim_out"), juce::Rectangle<float> (7.5f, 1, 1, 4));
    EXPECT_EQ (art.trimSlot (0, "trim_ref"), juce::Rectangle<float>());
    // Numbers out of range don't fail: a state of 7 gives the receiver, and a set of 5 gives the
    // 3.3 set with its panel of 33 pixels.
    EXPECT_EQ (&art.state (7), &art.receiver);
    EXPECT_EQ (art.panelPicture (0, 5).getWidth(), 33);
    EXPECT_EQ (art.keyImage (1, "a", "pressed", 0).getPixelAt (1, 1), pressedColour);
    // A state the key has no picture for gives an invalid image, not a picture of another state.
    EXPECT_FALSE (art.keyImage (1, "a", "lit", 0).isValid());
}

TEST (FaceArt, ReportsEveryFaultOfTheFolder)
{
    // The expected error is a function because its text may hold paths in the temporary folder,
    // which exist only once the case's fixture does.
    struct Case
    {
        const char* name;
        std::function<void (ArtFixture&)> spoil;
        std::function<juce::String (const ArtFixture&)> error;
    };

    // The returned function keeps the pointer it was given, not a copy of the text, so these
    // helpers are to be called with string literals.
    const auto missingFace = [] (const char* state)
    {
        return [state] (const ArtFixture& f) {
            return "the face art is missing (" +
                   f.art.getChildFile (state).getChildFile ("face.json").getFullPathName() + ")";
        };
    };
    const auto fixed = [] (const char* text) { return [text] (const ArtFixture&) { return juce::String (text); }; };
    const auto replaceInManifest = [] (const char* from, const char* to)
    {
        return [from, to] (ArtFixture& f)
        { f.manifest().replaceWithText (f.manifest().loadFileAsString().replace (from, to)); };
    };
    // Adds an entry for the state "lit" with size 0 x 0, so writeState names the file and doesn't
    // make it. That leaves the case to decide whether the file exists and where.
    const auto pictureOf = [] (const char* file)
    {
        auto pictures = ArtFixture::standardPictures();
        pictures.push_back ({ file, "2.2x", "key", "a", "lit", {}, {}, {}, 0, 0, 0, 0, {} });
        return pictures;
    };

    // A case spoils one thing in a standard art. Those that change the design size leave the
    // manifest stale as well, yet expect the error about face.json, so an unusable layout takes
    // precedence over the manifest check.
    const std::vector<Case> cases{
        { "no face.json", [] (ArtFixture& f) { f.art.getChildFile ("collapsed/face.json").deleteFile(); },
          missingFace ("collapsed") },
        { "face.json not an object",
          [] (ArtFixture& f) { f.art.getChildFile ("open/face.json").replaceWithText ("[1, 2]"); },
          missingFace ("open") },
        { "a later state's error wins",
          [] (ArtFixture& f)
          {
              // Two states are broken here and the receiver's error is expected, so loading goes
              // on after the first fault and a later state replaces what an earlier one reported.
              f.art.getChildFile ("open/face.json").replaceWithText ("{");
              f.art.getChildFile ("receiver/face.json").deleteFile();
          },
          missingFace ("receiver") },
        { "design size 0", [] (ArtFixture& f) { f.writeState ("open", ArtFixture::standardPictures(), "[0, 6]"); },
          missingFace ("open") },
        { "design size 1e999",
          [] (ArtFixture& f) { f.writeState ("open", ArtFixture::standardPictures(), "[10, 1e999]"); },
          missingFace ("open") },
        { "design size past 4000 units",
          [] (ArtFixture& f) { f.writeState ("open", ArtFixture::standardPictures(), "[4001, 6]"); },
          missingFace ("open") },
        { "no design size", [] (ArtFixture& f) { f.writeState ("open", ArtFixture::standardPictures(), "null"); },
          missingFace ("open") },
        { "manifest absent", [] (ArtFixture& f) { f.manifest().deleteFile(); },
          [] (const ArtFixture& f)
          { return "the face art's manifest is missing (" + f.manifest().getFullPathName() + ")"; } },
        { "manifest blank", [] (ArtFixture& f) { f.manifest().replaceWithText ("\n  \n\t\n"); },
          [] (const ArtFixture& f)
          { return "the face art's manifest is missing (" + f.manifest().getFullPathName() + ")"; } },
        { "picture missing", [] (ArtFixture& f) { f.art.getChildFile ("open/a-up@3.3x.png").deleteFile(); },
          fixed ("a picture of the face is missing: open/a-up@3.3x.png") },
        { "picture changed after signing off",
          [] (ArtFixture& f) { f.art.getChildFile ("collapsed/panel@2.2x.png").appendText ("x"); },
          fixed ("a picture of the face is not the signed-off one: collapsed/panel@2.2x.png") },
        { "upper-case digest",
          [] (ArtFixture& f)
          {
              // Rebuilds the manifest with the first line's digest in upper case and the rest as
              // it was. The digest still has the same value, so the case fixes that it is compared
              // as text, in lower case.
              const auto text = f.manifest().loadFileAsString();
              const auto line = text.upToFirstOccurrenceOf ("\n", false, false);
              f.manifest().replaceWithText (line.upToFirstOccurrenceOf ("  ", false, false).toUpperCase() + "  " +
                                            line.fromFirstOccurrenceOf ("  ", false, false) + "\n" +
                                            text.fromFirstOccurrenceOf ("\n", false, false));
          },
          fixed ("a picture of the face is not the signed-off one: collapsed/a-pressed@2.2x.png") },
        { "a folder listed as a picture",
          [] (ArtFixture& f)
          { f.manifest().appendText (juce::String::repeatedString ("0", 64) + "  assets/face/open\n"); },
          fixed ("a picture of the face is missing: open") },
        { "path without assets/face/", replaceInManifest ("assets/face/open/a-up@2.2x.png", "open/a-up@2.2x.png"),
          fixed ("a picture of the face is missing: ") },
        { "manifest path leaving the folder",
          [] (ArtFixture& f)
          {
              // The file exists and its digest is right, so its place outside the art is the one
              // thing left to refuse it for. It is reported as missing.
              f.art.getSiblingFile ("outside.png").replaceWithText ("x");
              f.manifest().appendText (juce::SHA256 (f.art.getSiblingFile ("outside.png")).toHexString() +
                                       "  assets/face/../outside.png\n");
          },
          fixed ("a picture of the face is missing: ../outside.png") },
        { "absolute manifest path",
          [] (ArtFixture& f)
          {
              // What follows assets/face/ is a full path here, again to a file that exists and has
              // the right digest. The error repeats that path as it was written.
              const auto target = f.art.getSiblingFile ("elsewhere.png");
              target.replaceWithText ("x");
              f.manifest().appendText (juce::SHA256 (target).toHexString() + "  assets/face/" +
                                       target.getFullPathName() + "\n");
          },
          [] (const ArtFixture& f)
          { return "a picture of the face is missing: " + f.art.getSiblingFile ("elsewhere.png").getFullPathName(); } },
        { "picture only face.json names",
          [pictureOf] (ArtFixture& f)
          {
              // The order makes the case: the manifest is written while the picture is absent and
              // so doesn't list it, and the file is created afterwards. Written last, the manifest
              // would hold a matching digest.
              f.writeState ("open", pictureOf ("a-lit@2.2x.png"));
              f.writeManifest();
              f.art.getChildFile ("open/a-lit@2.2x.png").replaceWithText ("x");
          },
          fixed ("a picture of the face is not the signed-off one: open/a-lit@2.2x.png") },
        { "face.json picture leaving its folder",
          [pictureOf] (ArtFixture& f)
          {
              // The picture named here exists and the manifest lists it under its own state. It is
              // refused because the name leads out of the open state's folder.
              f.writeState ("open", pictureOf ("../collapsed/a-up@2.2x.png"));
              f.writeManifest();
          },
          fixed ("a picture of the face is missing: open/../collapsed/a-up@2.2x.png") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new art for each case, so that no fault carries over to the next one.
        ArtFixture fixture;
        fixture.writeStandard();
        c.spoil (fixture);
        FaceArt art (fixture.art);
        EXPECT_EQ (art.error, c.error (fixture));
        // One fault withholds the pictures of the whole art. The receiver is asked because in most
        // cases the fault lies in another state.
        EXPECT_FALSE (art.panelPicture (2, 0).isValid());
        EXPECT_FALSE (art.keyImage (2, "a", "up", 0).isValid());
    }
}

TEST (FaceArt, AnArtWithAnErrorStillServesItsLayoutAndShowsTheError)
{
    ArtFixture fixture;
    fixture.writeStandard();
    // The picture stays in place and only its bytes change, so the digest is what fails and the
    // layout can be read as usual.
    fixture.art.getChildFile ("open/a-up@2.2x.png").appendText ("x");
    FaceArt art (fixture.art);
    ASSERT_TRUE (art.error.startsWith ("a picture of the face is not the signed-off one"));

    EXPECT_EQ (art.state (0).keys.size(), 2u);
    EXPECT_EQ (art.well (0, "offset"), juce::Rectangle<float> (1, 1, 3, 2));
    EXPECT_EQ (art.trimSlot (1, "trim_out"), juce::Rectangle<float> (7.5f, 1, 1, 4));

    // A face big enough for the text: 200 x 100 units at 1.1.
    fixture.writeState ("open", ArtFixture::standardPictures(), "[200, 100]");
    // The manifest was not written again, so the new face.json no longer matches its digest. That
    // keeps this second art in error although its pictures are intact.
    FaceArt wide (fixture.art);
    ASSERT_TRUE (wide.error.isNotEmpty());
    const auto page = render (wide, 0, look ("up"), 1.1f);
    // Counts dark pixels. The background checked below has a brightness of about 0.93, far above
    // the limit of 0.3, so it adds nothing.
    int ink = 0;

    for (int y = 0; y < page.getHeight(); ++y)
        for (int x = 0; x < page.getWidth(); ++x)
            ink += page.getPixelAt (x, y).getBrightness() < 0.3f ? 1 : 0;

    EXPECT_EQ (page.getPixelAt (2, 2), juce::Colour (238, 238, 236));
    EXPECT_GT (ink, 20) << "the error text is drawn";
}

TEST (FaceArt, ComposesFromTheSetThatSuitsThePixelScale)
{
    ArtFixture fixture;
    fixture.writeStandard();
    FaceArt art (fixture.art);
    ASSERT_EQ (art.error, "");

    // 2.21 is read back from the context as 2.210000038 and still takes the normal set.
    // The display: half the normal set at 1.1, a set as it is at 2.2 and 3.3, resampled otherwise.
    for (const auto& [scale, high, displayWidth] : std::vector<std::tuple<float, bool, int>>{ { 1.1f, false, 11 },
                                                                                              { 2.2f, false, 22 },
                                                                                              { 2.21f, false, 22 },
                                                                                              { 2.2101f, true, 22 },
                                                                                              { 3.3f, true, 33 },
                                                                                              { 1.375f, false, 14 } })
    {
        SCOPED_TRACE (scale);
        // With no looks given just the panel is drawn, so its colour alone tells the set.
        const auto face = render (art, 0, {}, scale);
        EXPECT_TRUE (near (face.getPixelAt (1, 1), high ? highPanel : normalPanel));
        EXPECT_EQ (art.open.composedHigh, high);
        // The composition has the size of its set, while the display has the size the face needs.
        // At 2.2101 the high set is composed 33 pixels wide and resampled to 22; at 1.375 the
        // normal set is resampled to 14, rounded from 13.75.
        EXPECT_EQ (art.open.composed.getWidth(), high ? 33 : 22);
        EXPECT_EQ (art.open.display.getWidth(), displayWidth);
    }
}

TEST (FaceArt, IncrementalCompositionEqualsAFreshOne)
{
    // The order matters, since one art goes through the list and redraws from what the step before
    // left. The empty looks must clear the key away, and the shifts up and down must clear its
    // former place.
    const auto looksInTurn = std::vector<KeyLooks>{
        look ("up"),
        look ("pressed"),
        look ("pressed", 0.3f, 0.0f, "up"),
        look ("up", 1.0f, 1.0f),
        {},
        look ("pressed", 0.7f, 0.5f, "up"),
        look ("up", 1.0f, -0.4f),
        look ("pressed"),
    };

    for (const auto& [design, scale] : std::vector<std::pair<juce::String, float>>{
             { "[10, 6]", 1.1f },
             { "[10, 6]", 2.2f },
             { "[10, 6]", 3.3f },
             { "[10, 6]", 1.375f },
             { "[15, 6]", 1.1f } }) // 33 pixels wide at 2.2: the half display must not read past the edge
    {
        SCOPED_TRACE (design + " at " + juce::String (scale));
        ArtFixture fixture;
        // The panel pictures have to match the design size that is passed as text, so the width is
        // given a second time as a number.
        const auto width = design == "[15, 6]" ? 15.0f : 10.0f;
        fixture.writeState ("open", ArtFixture::standardPictures (width), design);
        fixture.writeState ("collapsed", ArtFixture::standardPictures());
        fixture.writeState ("receiver", ArtFixture::standardPictures());
        fixture.writeManifest();
        FaceArt incremental (fixture.art);
        ASSERT_EQ (incremental.error, "");

        for (const auto& looks : looksInTurn)
        {
            const auto drawn = render (incremental, 0, looks, scale);
            // This art has no earlier step, so its result shows what the looks should give when
            // nothing is left over.
            FaceArt fresh (fixture.art);
            const auto expected = render (fresh, 0, looks, scale);
            // The display is compared before the drawn picture, so a failure shows whether the
            // composition or the drawing of it went wrong.
            ASSERT_TRUE (samePixels (incremental.open.display, fresh.open.display));
            ASSERT_TRUE (samePixels (drawn, expected));
        }

        if (design == "[15, 6]")
        {
            // The panel is 33 pixels wide, and in whole pixels half of that is 16. The last column
            // has no partner to be averaged with.
            EXPECT_EQ (incremental.open.display.getWidth(), 16);
        }
    }
}

TEST (FaceArt, CrossFadesShiftsAndNeighbours)
{
    const auto keyPixel = [] (FaceArt& art, const KeyLooks& looks, float scale, int x, int y)
    {
        // Composes without drawing, so x and y are pixels of the chosen set and no resampling
        // blurs the colours.
        art.composeFace (0, looks, scale);
        return art.open.composed.getPixelAt (x, y);
    };

    ArtFixture fixture;
    // The variant goes in right after the two panels, ahead of the plain picture, so the plain one
    // can't win merely by standing first.
    auto pictures = ArtFixture::standardPictures();
    // "a" looks orange while "b" is pressed, its plain up picture otherwise.
    pictures.insert (pictures.begin() + 2, { "a-up-b@2.2x.png", "2.2x", "key", "a", "up", "beside", "b", "pressed", 5,
                                             3, 3, 3, juce::Colours::orange });
    // "b" has a picture but no key in the layout, and it is still composed when its look is given.
    pictures.push_back (
        { "b-pressed@2.2x.png", "2.2x", "key", "b", "pressed", {}, {}, {}, 16, 8, 2, 2, juce::Colours::white });
    fixture.writeStandard (pictures);
    FaceArt art (fixture.art);
    ASSERT_EQ (art.error, "");

    // mixing from up to pressed
    EXPECT_TRUE (near (keyPixel (art, look ("pressed", 0.5f, 0, "up"), 2.2f, 5, 5),
                       upColour.interpolatedWith (pressedColour, 0.5f)));
    // Close to either end the mix is dropped: 0.0005 draws the up picture alone and 0.9995 the
    // pressed one alone at full opacity, so a single picture is in the draw list and the colours
    // are exact.
    EXPECT_TRUE (near (keyPixel (art, look ("pressed", 0.0005f, 0, "up"), 2.2f, 5, 5), upColour, 0));
    EXPECT_EQ (art.open.lastDrawList.size(), 1u);
    EXPECT_TRUE (near (keyPixel (art, look ("pressed", 0.9995f, 0, "up"), 2.2f, 5, 5), pressedColour, 0));
    ASSERT_EQ (art.open.lastDrawList.size(), 1u);
    EXPECT_EQ (art.open.lastDrawList[0].opacity, 1.0f);

    // shifts: 1.1 times the shift, rounded, in 2 or 3 pixel steps
    for (const auto& [shift, scale, top] : std::vector<std::tuple<float, float, int>>{ { 1.0f, 2.2f, 5 },
                                                                                       { 1.0f, 3.3f, 9 },
                                                                                       { 0.4f, 2.2f, 3 },
                                                                                       { 0.4f, 3.3f, 6 },
                                                                                       { 0.5f, 2.2f, 5 },
                                                                                       { 0.5f, 3.3f, 9 } })
    {
        SCOPED_TRACE (juce::String (shift) + " at " + juce::String (scale));
        keyPixel (art, look ("pressed", 1.0f, shift), scale, 0, 0);
        ASSERT_EQ (art.open.lastDrawList.size(), 1u);
        // The unshifted top is 3 in the normal set and 6 in the high one. A shift of 1 gives 1.1,
        // rounded to one step, so 5 and 9; 0.4 gives 0.44 and no step; 0.5 gives 0.55 and again
        // one step.
        EXPECT_EQ (art.open.lastDrawList[0].y, top);
        EXPECT_TRUE (near (art.open.composed.getPixelAt (art.open.lastDrawList[0].x, top), pressedColour, 0));
        // The row above must show the panel, which proves that nothing was left at the unshifted
        // place. The panels differ from the pressed colour by more than 60 in at least one
        // channel, so the wide tolerance can't confuse them.
        EXPECT_FALSE (near (art.open.composed.getPixelAt (art.open.lastDrawList[0].x, top - 1), pressedColour, 60));
    }

    // the neighbour rule
    auto looks = look ("up");
    EXPECT_TRUE (near (keyPixel (art, looks, 2.2f, 5, 5), upColour, 0));
    // The look of "a" stays as it was, so its picture has to be chosen again because its neighbour
    // changed, and again when "b" goes back up.
    looks["b"].state = "pressed";
    EXPECT_TRUE (near (keyPixel (art, looks, 2.2f, 5, 5), juce::Colours::orange, 0));
    EXPECT_TRUE (near (art.open.composed.getPixelAt (16, 8), juce::Colours::white, 0));
    looks["b"].state = "up";
    EXPECT_TRUE (near (keyPixel (art, looks, 2.2f, 5, 5), upColour, 0));

    // keyImage prefers the plain picture over a variant
    EXPECT_EQ (art.keyImage (0, "a", "up", 0).getPixelAt (0, 0), upColour);
    EXPECT_EQ (art.keyImage (0, "b", "pressed", 0).getPixelAt (0, 0), juce::Colours::white);
}

TEST (FaceArt, KeyImageFallsBackToAVariant)
{
    ArtFixture fixture;
    auto pictures = ArtFixture::standardPictures();
    // The state "lit" has this one picture, with a context and in the 3.3 set alone.
    pictures.push_back (
        { "a-lit-wide@3.3x.png", "3.3x", "key", "a", "lit", "wide", {}, {}, 0, 0, 3, 3, juce::Colours::orange });
    fixture.writeStandard (pictures);
    FaceArt art (fixture.art);
    ASSERT_EQ (art.error, "");
    EXPECT_EQ (art.keyImage (0, "a", "lit", 1).getPixelAt (0, 0), juce::Colours::orange);
    // The other set is not used as a substitute: without a picture at 2.2 the image is invalid.
    EXPECT_FALSE (art.keyImage (0, "a", "lit", 0).isValid());
}

TEST (FaceArt, APanelThatDoesNotDecodeComposesNothing)
{
    ArtFixture fixture;
    fixture.writeState ("open", ArtFixture::standardPictures());
    fixture.writeState ("collapsed", ArtFixture::standardPictures());
    fixture.writeState ("receiver", ArtFixture::standardPictures());
    // The panel is spoiled before the manifest is written, so its digest matches and loading
    // reports no error. The fault shows only when the picture is decoded.
    fixture.art.getChildFile ("open/panel@2.2x.png").replaceWithText ("not a picture");
    fixture.writeManifest();
    FaceArt art (fixture.art);
    ASSERT_EQ (art.error, "");

    const auto face = render (art, 0, look ("up"), 2.2f);
    EXPECT_FALSE (art.open.display.isValid());
    // Neither panel nor key is drawn, so the picture keeps the transparency render started it
    // with.
    EXPECT_TRUE (face.getPixelAt (10, 10).isTransparent());
    // The same art then composes from the other set, whose panel is whole, so one bad picture
    // doesn't stop the state at other scales.
    EXPECT_TRUE (render (art, 0, look ("up"), 3.3f).getPixelAt (1, 1).isOpaque());
}

TEST (FaceArt, FindsItsFolderBesideTheModuleOrWhereTheEnvironmentSays)
{
    // From the module's folder the path goes up to Contents and down into Resources/face. The
    // files need not exist, since only the path is worked out.
    EXPECT_EQ (korvid::faceArtFolderBeside (juce::File ("/home/u/.vst3/orvo.vst3/Contents/x86_64-linux/orvo.so")),
               juce::File ("/home/u/.vst3/orvo.vst3/Contents/Resources/face"));

    // The code under test is part of this program, so its module is the program's own file and the
    // folder is looked for beside that.
    const auto beside =
        korvid::faceArtFolderBeside (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    {
        korvid::test::ScopedEnvironmentVariable art ("KORVID_FACE_ART_DIR", "/srv/art");
        EXPECT_EQ (korvid::faceArtFolder(), juce::File ("/srv/art"));
    }
    for (const auto* relative : { "art", "~/art", "" })
    {
        // Only an absolute path counts. "~/art" is not expanded to the home folder, and it falls
        // back to the folder beside the module just as a relative or empty value does.
        korvid::test::ScopedEnvironmentVariable art ("KORVID_FACE_ART_DIR", relative);
        EXPECT_EQ (korvid::faceArtFolder(), beside) << relative;
    }
}
