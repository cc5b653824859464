// The project's own face art as the build makes it: it loads, its manifest holds, it carries every
// name the faces read, its keys stay clear of each other and of the boxes the faces draw
// themselves, and it builds to the same bytes every time.

#include "shared/FaceArt.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

using korvid::FaceArt;
using korvid::test::runProcess;
using korvid::test::TempFolder;

namespace
{
const juce::File builtArt (ORVO_BUILT_FACE_ART);

// The art is loaded on the first call and then shared by the tests of this file, so a test must
// not leave it changed for the next one. The helpers below go through this function.
FaceArt& projectArt()
{
    static FaceArt art (builtArt);
    return art;
}

// Reads x, y, width and height in that order. The value must be an array of four numbers, because
// indexing a var that is no array is not allowed; tests that can't be sure ask hasBox first.
juce::Rectangle<float> box (const juce::var& value)
{
    return { (float) value[0], (float) value[1], (float) value[2], (float) value[3] };
}

// Gives back a copy, so callers may loop over the result directly. A state whose words have no
// "elements" array gives an empty list, and the searches below then find nothing.
juce::Array<juce::var> elementsOf (int state)
{
    if (const auto* elements = projectArt().state (state).wordsJson["elements"].getArray())
        return *elements;

    return {};
}

// The first element with this bind wins. When none has it the result is a void var, whose
// properties read as void too, so a missing element fails the caller's comparison rather than
// ending the program.
juce::var elementBound (int state, const juce::String& bind)
{
    for (const auto& e : elementsOf (state))
        if (e["bind"].toString() == bind)
            return e;

    return {};
}

// Kind and role are compared as well as the words, so the same text used in another role is not
// taken for the label.
juce::var label (int state, const juce::String& text)
{
    for (const auto& e : elementsOf (state))
        if (e["kind"] == "text" && e["role"] == "label" && e["text"].toString() == text)
            return e;

    return {};
}

// The pointer leads into the shared art's own key list, so it stays good while that list is
// untouched. Null means that the state has no such key.
const korvid::FaceKey* keyNamed (int state, const juce::String& name)
{
    for (const auto& key : projectArt().state (state).keys)
        if (key.name == name)
            return &key;

    return nullptr;
}

// A missing key gives an empty rectangle at 0, 0, which callers can't tell from a key placed there
// with no size.
juce::Rectangle<float> keyBounds (int state, const juce::String& name)
{
    const auto* key = keyNamed (state, name);
    return key != nullptr ? key->bounds() : juce::Rectangle<float>();
}

juce::String kindOf (int state, const juce::String& name)
{
    const auto* key = keyNamed (state, name);
    return key != nullptr ? key->kind : juce::String();
}

/** The rectangle the mouse takes for a key: a fader spans its whole trim slot. */
juce::Rectangle<float> keyRect (int state, const korvid::FaceKey& key)
{
    // Other kinds take the mouse exactly where they are drawn.
    if (key.kind != "fader")
        return key.bounds();

    // The cap's centre can reach both ends of the slot, so half a cap sticks out at each. A cap 1
    // unit high on a slot that starts at y 1 and is 4 high gives a rectangle from y 0.5 that is 5
    // high.
    const auto slot = projectArt().trimSlot (state, key.name);
    return { key.x, slot.getY() - key.h / 2, key.w, slot.getHeight() + key.h };
}

// A set folds several pictures of one state, such as variants for a context, into one entry. A key
// without pictures gives an empty set, which is what the test expects for "avatar".
std::set<juce::String> pictureStates (int state, const juce::String& key)
{
    std::set<juce::String> states;

    for (const auto& p : projectArt().state (state).keyPictures)
        if (p.key == key)
            states.insert (p.state);

    return states;
}

/** sha256sum -c over the art's manifest, from a folder where assets/face is the art. */
korvid::test::ProcessResult checkSums (const juce::File& art, const TempFolder& temp)
{
    // The manifest names its files as assets/face/..., so a link with that path is made in the
    // temporary folder and sha256sum is run from there. Both paths are passed as arguments $1 and
    // $2, with "sh" filling $0, so a folder with a space in its name, such as the Receiver bundle,
    // needs no quoting of its own. A malformed line fails the check because of --strict, and
    // --quiet leaves just the failures in the output that the tests print.
    const auto assets = temp / "assets";
    assets.createDirectory();
    art.createSymbolicLink (assets.getChildFile ("face"), true);
    return runProcess ({ "/bin/sh", "-c", "cd \"$1\" && sha256sum --check --strict --quiet \"$2\"", "sh",
                         temp.get().getFullPathName(), art.getChildFile ("MANIFEST.sha256").getFullPathName() });
}

// Compares relative paths and bytes, not times or permissions. Two folders that hold no files
// count as the same.
bool sameFiles (const juce::File& a, const juce::File& b)
{
    const auto files = a.findChildFiles (juce::File::findFiles, true);

    // The loop below looks up the files of the first folder in the second, so an extra file in the
    // second would go unseen without this count.
    if (files.size() != b.findChildFiles (juce::File::findFiles, true).size())
        return false;

    for (const auto& file : files)
    {
        juce::MemoryBlock mine, theirs;

        // A file that is absent from the second folder fails to load, which ends the comparison
        // just as different bytes do.
        if (! file.loadFileAsData (mine) || ! b.getChildFile (file.getRelativePathFrom (a)).loadFileAsData (theirs) ||
            mine != theirs)
            return false;
    }

    return true;
}
} // namespace

TEST (ProjectFaceArt, LoadsAndItsManifestHolds)
{
    EXPECT_EQ (projectArt().error, "");
    TempFolder temp;
    // The store has checked the manifest itself while loading; sha256sum repeats the check with
    // code that shares nothing with it.
    const auto sums = checkSums (builtArt, temp);
    EXPECT_EQ (sums.exitCode, 0) << sums.output;
}

TEST (ProjectFaceArt, CarriesEveryKeyAndPictureTheFacesAskFor)
{
    using States = std::set<juce::String>;
    // These sets are compared for equality, so a picture in a state not named here fails the test
    // just as a missing one does.
    const States upPressed{ "up", "pressed" }, withUnavailable{ "up", "pressed", "unavailable" }, lit{ "lit" };
    const States stream{ "bright", "dim" }, bulb{ "orange", "green" };

    // Pairs a state's number with its keys: 0 is the open face, 1 the collapsed one and 2 the
    // receiver. A key in the art that is not listed here goes unnoticed, so a new key has to be
    // added by hand. An empty set, as for "avatar", asks for the key in the layout and for no
    // picture of it.
    const std::vector<std::pair<int, std::map<juce::String, States>>> wanted{
        { 0,
          { { "match", withUnavailable },
            { "sync", withUnavailable },
            { "record", withUnavailable },
            { "copy_key", withUnavailable },
            { "listen", { "ref", "out", "unavailable_out" } },
            { "reset", upPressed },
            { "header", upPressed },
            { "ref1", upPressed },
            { "ref2", upPressed },
            { "ref3", upPressed },
            { "stream", upPressed },
            { "delay", upPressed },
            { "trim_ref", { "cap" } },
            { "trim_out", { "cap" } },
            { "lamp_ref", lit },
            { "lamp_out", lit },
            { "lamp_match", lit },
            { "lamp_sync", lit },
            { "lamp_record", lit },
            { "lamp_delay", lit },
            { "lamp_stream", stream },
            { "bulb_ref1", bulb },
            { "bulb_ref2", bulb },
            { "bulb_ref3", bulb },
            { "avatar", {} } } },
        { 1,
          { { "header", upPressed },
            { "match", withUnavailable },
            { "sync", withUnavailable },
            { "listen", { "ref", "out", "unavailable_out" } },
            { "reset", upPressed },
            { "stream", upPressed },
            { "record", withUnavailable },
            { "ref1", upPressed },
            { "ref2", upPressed },
            { "ref3", upPressed },
            { "bulb_ref1", bulb },
            { "bulb_ref2", bulb },
            { "bulb_ref3", bulb },
            { "lamp_ref", lit },
            { "lamp_out", lit },
            { "lamp_match", lit },
            { "lamp_sync", lit },
            { "lamp_stream", stream },
            { "lamp_record", lit } } },
        { 2, { { "header", upPressed }, { "lamp_stream", stream } } },
    };

    for (const auto& [state, keys] : wanted)
    {
        for (const auto& [name, states] : keys)
        {
            SCOPED_TRACE ("state " + juce::String (state) + " key " + name);
            // A missing key ends the test at once, while a wrong set of pictures is noted and the
            // loop goes on to the next key.
            ASSERT_NE (keyNamed (state, name), nullptr);
            EXPECT_EQ (pictureStates (state, name), states);
        }
    }

    // The kind matters beyond its name: keyRect stretches a "fader" over its slot and leaves other
    // keys at their own bounds.
    EXPECT_EQ (kindOf (0, "trim_ref"), "fader");
    EXPECT_EQ (kindOf (0, "trim_out"), "fader");

    // The store answers an unknown name with an empty rectangle, so this catches both a well that
    // is absent and one without area.
    for (const auto* well : { "offset", "preset", "session", "wave_ref", "wave_out" })
        EXPECT_FALSE (projectArt().well (0, well).isEmpty()) << well;

    for (const auto* well : { "offset", "preset" })
        EXPECT_FALSE (projectArt().well (1, well).isEmpty()) << well;

    EXPECT_FALSE (projectArt().trimSlot (0, "trim_ref").isEmpty());
    EXPECT_FALSE (projectArt().trimSlot (0, "trim_out").isEmpty());

    // The receiver keeps these areas among its trim slots, although they are no keys of its own in
    // the list above.
    for (const auto* slot : { "glass", "entry", "local", "latency" })
        EXPECT_FALSE (projectArt().trimSlot (2, slot).isEmpty()) << slot;

    EXPECT_EQ (projectArt().receiver.designWidth, 280.0f);
    EXPECT_EQ (projectArt().receiver.designHeight, 280.0f);
    // The size of a var that is no array is 0, so without this line a missing list would pass for
    // an empty one.
    ASSERT_TRUE (projectArt().receiver.wordsJson["elements"].isArray());
    EXPECT_EQ (projectArt().receiver.wordsJson["elements"].size(), 0);
}

TEST (ProjectFaceArt, WordsCarryEveryBindLabelAndScale)
{
    // Looks at the shape alone: an array of four entries, whatever their values. It is false for a
    // void var, so it can be given the result of a search that found nothing.
    const auto hasBox = [] (const juce::var& e) { return e["box"].isArray() && e["box"].size() == 4; };

    // open face
    for (const auto* side : { "ref_", "out_" })
    {
        for (const auto* reading : { "lufs_i", "lufs_s", "dbtp" })
        {
            // Joins side and reading to one bind, "ref_" and "lufs_i" to "ref_lufs_i", which makes
            // six readings in all.
            const auto e = elementBound (0, juce::String (side) + reading);
            SCOPED_TRACE (juce::String (side) + reading);
            EXPECT_EQ (e["weight"], "number");
            EXPECT_TRUE (e.hasProperty ("digit_height"));
            EXPECT_TRUE (hasBox (e));
        }
    }

    for (const auto* bind : { "out_over", "st_label", "offset_value", "format_line", "delay_value", "trim_ref_value",
                              "trim_out_value", "preset_name", "session_name", "wave_ref_time", "wave_out_time",
                              "row1_name", "row2_name", "row3_name", "row1_status", "row2_status", "row3_status" })
    {
        const auto e = elementBound (0, bind);
        EXPECT_EQ (e["kind"], "text") << bind;
        EXPECT_TRUE (hasBox (e)) << bind;
    }

    for (const auto* text : { "collapse", "settings", "LUFS-I", "LUFS-S", "dBTP" })
        EXPECT_TRUE (hasBox (label (0, text))) << text;

    for (const auto& [bind, kind] : std::vector<std::pair<const char*, const char*>>{ { "trim_ref_fill", "rect" },
                                                                                      { "trim_out_fill", "rect" },
                                                                                      { "knob_pointer", "line" },
                                                                                      { "meter_ref", "meter" },
                                                                                      { "meter_out", "meter" },
                                                                                      { "wave_ref", "waveform" },
                                                                                      { "wave_out", "waveform" } })
        EXPECT_EQ (elementBound (0, bind)["kind"], kind) << bind;

    // Picks chevrons by whether they carry a bind: with bound false, an element passes when its
    // bind is empty. The calls here ask for the unbound ones, which have to be told apart by
    // position.
    const auto chevrons = [] (int state, bool bound)
    {
        juce::Array<juce::var> found;

        for (const auto& e : elementsOf (state))
            if (e["kind"] == "chevron" && e["bind"].toString().isEmpty() == ! bound)
                found.add (e);

        return found;
    };
    const auto headerChevron = [&] (int state)
    {
        // The header's chevron is known by its place alone, a centre less than 60 units from the
        // left edge. If there is none the result is void and the hasBox checks below fail.
        for (const auto& e : chevrons (state, false))
            if ((float) e["cx"] < 60.0f)
                return e;

        return juce::var();
    };

    EXPECT_TRUE (hasBox (headerChevron (0)));
    EXPECT_TRUE (hasBox (headerChevron (1)));
    // the chevron after the preset name, which ends the room that name may take
    bool afterPreset = false;

    // One chevron with a box and a centre right of the preset name's x is enough; the order of the
    // elements doesn't matter.
    for (const auto& e : chevrons (0, false))
        afterPreset = afterPreset || (hasBox (e) && (float) e["cx"] > (float) elementBound (0, "preset_name")["x"]);

    EXPECT_TRUE (afterPreset);

    int logos = 0;

    // A logo without a box is not counted, so the total of 1 asks both that the logo is there once
    // and that it can be placed.
    for (const auto& e : elementsOf (0))
        logos += e["kind"] == "logo" && hasBox (e) ? 1 : 0;

    EXPECT_EQ (logos, 1);

    // level labels by each meter and trim slot, at least two each
    const auto scaleLabelsWithin = [] (int state, float from, float to)
    {
        // Counts by x alone, with both limits included; a label at any height in that band is
        // taken.
        int count = 0;

        for (const auto& e : elementsOf (state))
            count += e["role"] == "scale" && (float) e["x"] >= from && (float) e["x"] <= to ? 1 : 0;

        return count;
    };

    for (const auto state : { 0, 1 })
    {
        for (const auto* meter : { "meter_ref", "meter_out" })
        {
            // A meter's labels may stand on either side, so the band reaches 20 units past both
            // edges. A meter from x 100 to 110 accepts labels from 80 to 130.
            const auto m = box (elementBound (state, meter)["box"]);
            EXPECT_GE (scaleLabelsWithin (state, m.getX() - 20, m.getRight() + 20), 2) << state << meter;
        }
    }

    for (const auto* trim : { "trim_ref", "trim_out" })
    {
        // A trim slot's labels stand on its right, so the band starts at the slot's right edge.
        const auto slot = projectArt().trimSlot (0, trim);
        EXPECT_GE (scaleLabelsWithin (0, slot.getRight(), slot.getRight() + 20), 2) << trim;
    }

    // collapsed face
    for (const auto* text : { "expand", "settings" })
        EXPECT_TRUE (hasBox (label (1, text))) << text;

    const auto selected = elementBound (1, "selected_name");
    ASSERT_TRUE (hasBox (selected));
    // The selected name has to start between these two lamps. If lamp_sync were missing its bounds
    // would begin at 0, and the second comparison would fail for a name placed right of that.
    const auto lampMatch = keyBounds (1, "lamp_match"), lampSync = keyBounds (1, "lamp_sync");
    EXPECT_GT ((float) selected["x"], lampMatch.getRight());
    EXPECT_LT ((float) selected["x"], lampSync.getX());
    EXPECT_EQ (elementBound (1, "ref_lufs_i")["weight"], "number");
}

TEST (ProjectFaceArt, EveryPictureDecodesToItsSizeInsideItsPanel)
{
    for (int state = 0; state < 3; ++state)
    {
        const auto& face = projectArt().state (state);

        for (int set = 0; set < 2; ++set)
        {
            // Set 0 is drawn at 2.2 pixels a unit and set 1 at 3.3. The open face, 960 units wide,
            // therefore needs panels of 2112 and 3168 pixels.
            const auto scale = set == 0 ? 2.2f : 3.3f;
            const auto panel = projectArt().panelPicture (state, set);
            SCOPED_TRACE ("state " + juce::String (state) + " set " + juce::String (set));
            EXPECT_EQ (panel.getWidth(), juce::roundToInt (face.designWidth * scale));
            EXPECT_EQ (panel.getHeight(), juce::roundToInt (face.designHeight * scale));

            for (const auto& p : face.keyPictures)
            {
                // The picture is fetched by key and state, the way a face asks for it, and not by
                // its file name. An image that could not be had is 0 pixels wide and so misses the
                // size the layout gives.
                const auto image = projectArt().keyImage (state, p.key, p.state, set);
                SCOPED_TRACE (p.file[set]);
                EXPECT_EQ (image.getWidth(), p.width[set]);
                EXPECT_EQ (image.getHeight(), p.height[set]);
                // Origin and size are pixels of this same set, so they are held against this set's
                // panel and can't be checked across sets.
                EXPECT_TRUE (panel.getBounds().contains (
                    juce::Rectangle<int> (p.originX[set], p.originY[set], p.width[set], p.height[set])));
            }
        }
    }
}

TEST (ProjectFaceArt, KeysStayClearOfEachOtherAndOfTheBoxesTheFacesDraw)
{
    // Its right edge gives the status line below its width, so that box follows the art while the
    // other two are fixed numbers.
    const auto waveOut = projectArt().well (0, "wave_out");
    const std::vector<std::pair<const char*, juce::Rectangle<float>>> openBoxes{
        { "delay knob", { 761, 335.5f, 35, 35 } },
        { "message box", { 352.5f, 251, 258.5f, 13 } },
        { "status line", { 712, 276, waveOut.getRight() - 712, 12 } },
    };

    for (int state = 0; state < 3; ++state)
    {
        const auto& keys = projectArt().state (state).keys;
        // A rectangle made from a size alone starts at 0, 0, so this is the whole face in design
        // units.
        const juce::Rectangle<float> face (projectArt().state (state).designWidth,
                                           projectArt().state (state).designHeight);

        for (size_t i = 0; i < keys.size(); ++i)
        {
            // The mouse rectangle is used, not the drawn bounds, so a fader has to keep the full
            // travel of its cap clear.
            const auto mine = keyRect (state, keys[i]);
            SCOPED_TRACE ("state " + juce::String (state) + " key " + keys[i].name);
            EXPECT_TRUE (face.contains (mine));

            // Starting at i + 1 compares a pair once and keeps a key from being held against
            // itself. Rectangles that just share an edge do not intersect, so keys may touch.
            for (size_t j = i + 1; j < keys.size(); ++j)
                EXPECT_FALSE (mine.intersects (keyRect (state, keys[j]))) << keys[j].name;

            if (state == 0)
            {
                for (const auto& [name, fixed] : openBoxes)
                    EXPECT_FALSE (mine.intersects (fixed)) << name;
            }

            // The receiver draws its wordmark here itself.
            if (state == 2)
            {
                // The box is centred at x 140, the middle of a face 280 units wide: 111.18 plus
                // half of 57.64.
                EXPECT_FALSE (mine.intersects (juce::Rectangle<float> (111.18f, 15.91f, 57.64f, 14.85f)));
            }
        }
    }

    // The open face's reference rows are their keys, centred on the rows' names.
    for (int row = 1; row <= 3; ++row)
    {
        const auto name = box (elementBound (0, "row" + juce::String (row) + "_name")["box"]);
        // A row is 24 units high around the middle of its name. A name box from y 100 that is 10
        // high has its middle at 105, so the key must run from 93 to 117. The comparison allows no
        // tolerance.
        const juce::Rectangle<float> rowBox (65, name.getCentreY() - 12, 197, 24);
        EXPECT_EQ (keyBounds (0, "ref" + juce::String (row)), rowBox);
    }

    // These two lines give the status line check above its meaning: with an empty well its width
    // would be 0 - 712, and a box of negative width intersects nothing. The second asks for at
    // least 100 units of room.
    EXPECT_FALSE (waveOut.isEmpty());
    EXPECT_GT (waveOut.getRight(), 712.0f + 100.0f);
}

TEST (ProjectFaceArt, TheSignInLayoutFitsEveryState)
{
    // The places of the sign-in parts in design units. The link has no box of its own here, since
    // it is worked out from the prompt and the button.
    struct Layout
    {
        juce::Rectangle<float> prompt, button, wordmark;
        float linkSize;
    };

    // The order is that of the state numbers: open, collapsed, receiver.
    const Layout layouts[]{
        { { 268.2f, 72.7f, 422.7f, 154.6f }, { 404.5f, 236.5f, 109, 109 }, { 29.1f, 23.6f, 136.4f, 35.1f }, 9.6f },
        { { 20, 81.8f, 260, 172.7f }, { 72.7f, 263.6f, 100, 100 }, { 27.3f, 23.6f, 100, 25.8f }, 9.6f },
        { { 20, 68.2f, 240, 104.5f }, { 70.4f, 168.1f, 91, 91 }, { 25.5f, 20.9f, 90.9f, 23.4f }, 8.8f },
    };

    for (int state = 0; state < 3; ++state)
    {
        const auto& l = layouts[state];
        const auto& face = projectArt().state (state);
        const juce::Rectangle<float> bounds (face.designWidth, face.designHeight);
        // The link takes the prompt's width and hangs below the middle of the button. For the
        // receiver, y is 168.1 + 45.5 + 40.95 - 3.52 = 251.03 and the height is 17.6, so it ends
        // at 268.63, inside the face's 280.
        const juce::Rectangle<float> link (l.prompt.getX(),
                                           l.button.getY() + 0.5f * l.button.getHeight() + 0.45f * l.button.getWidth() -
                                               0.4f * l.linkSize,
                                           l.prompt.getWidth(), 2 * l.linkSize);
        SCOPED_TRACE (state);

        for (const auto& part : { l.prompt, l.button, l.wordmark, link })
            EXPECT_TRUE (bounds.contains (part)) << part.toString();
    }

    // The layouts are absolute numbers that suit faces of these widths, so a change of either
    // width means going over them again.
    EXPECT_EQ (projectArt().open.designWidth, 960.0f);
    EXPECT_EQ (projectArt().collapsed.designWidth, 300.0f);
}

TEST (ProjectFaceArt, TwoCleanBuildsGiveTheSameBytes)
{
    TempFolder temp;

    for (const auto* name : { "one", "two" })
    {
        // The script's path is joined from two string literals while compiling, so
        // ORVO_FACE_ART_SOURCES has to be a literal itself.
        const auto result = runProcess ({ ORVO_PYTHON, ORVO_FACE_ART_SOURCES "/assemble.py", "--rsvg-convert",
                                          ORVO_RSVG_CONVERT, "--out", (temp / name).getFullPathName() });
        // Stops before the comparison, which would otherwise judge the remains of a failed build.
        ASSERT_EQ (result.exitCode, 0) << result.output;
    }

    // The first line shows that two builds agree with each other, the second that the art the
    // other tests load is what the sources give now.
    EXPECT_TRUE (sameFiles (temp / "one", temp / "two"));
    EXPECT_TRUE (sameFiles (temp / "one", builtArt));
}

TEST (ProjectFaceArt, InstallPutsItBesideBothBundles)
{
    // The build folder comes from the environment when the test runs. Without it the test fails
    // instead of being skipped.
    const auto build = juce::SystemStats::getEnvironmentVariable ("ORVO_BUILD_DIR", {});
    ASSERT_TRUE (build.isNotEmpty());
    TempFolder prefix;
    const auto install =
        runProcess ({ "cmake", "--install", build, "--prefix", prefix.get().getFullPathName() }, 300000);
    ASSERT_EQ (install.exitCode, 0) << install.output;

    const auto plugins = prefix / ".vst3";
    // A missing file reads as an empty string, so this also shows that the licence was installed.
    EXPECT_TRUE (plugins.getChildFile ("orvo fonts licence.txt").loadFileAsString().contains ("Open Font License"));

    for (const auto* bundle : { "orvo.vst3", "orvo Receiver.vst3" })
    {
        SCOPED_TRACE (bundle);
        // Both bundles carry a copy of their own, at the path under the bundle where
        // faceArtFolderBeside looks.
        const auto art = plugins.getChildFile (bundle).getChildFile ("Contents/Resources/face");
        EXPECT_TRUE (sameFiles (art, builtArt));
        // A new folder for each bundle, because checkSums makes its assets/face link inside it.
        TempFolder temp;
        const auto sums = checkSums (art, temp);
        EXPECT_EQ (sums.exitCode, 0) << sums.output;
    }
}
