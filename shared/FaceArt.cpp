/*
 * Loads the artwork of the three faces, checks it against a manifest and paints a face at the
 * pixel scale of the screen. Construction reads each face.json and hashes the listed pictures; a
 * failure is kept as one error text, which drawPanel shows in place of the face. Painting turns
 * the looks of the keys into a draw list, repaints only the areas where it differs from the last
 * one, and derives the displayed image from that composition. The pictures themselves are decoded
 * on first use and kept. One shared instance serves the callers of faceArt.
 */
#include "FaceArt.h"

#include "platform/Sodium.h"

#include <cmath>
#include <mutex>
#include <set>

namespace korvid
{
namespace
{
// Lies under the panel picture, and is the background of the error text.
const juce::Colour panelColour (238, 238, 236);

// A design size past this is not a face but a request for gigabytes: the composition allocates
// the design size times the pixel scale.
constexpr double largestDesignUnits = 4000.0;

// Pixel positions and sizes from face.json are kept where sums of them cannot overflow.
constexpr double largestPixelValue = 1 << 20;

/** An element of a JSON array, or void; JUCE's own operator[] dereferences a missing array. */
juce::var element (const juce::var& array, int index)
{
    if (const auto* items = array.getArray(); items != nullptr && juce::isPositiveAndBelow (index, items->size()))
        return items->getReference (index);

    return {};
}

double number (const juce::var& value)
{
    // A missing value reads as 0, which the callers count on: a design size left out of face.json
    // becomes 0 and is refused by designSizeFits.
    return static_cast<double> (value);
}

int pixels (const juce::var& value)
{
    const auto v = number (value);
    // The limit is 1048576 either way, so an origin plus a size or a shift stays far inside an
    // int. Infinity and NaN become 0, since rounding them to an int has no defined result.
    return std::isfinite (v) ? juce::roundToInt (juce::jlimit (-largestPixelValue, largestPixelValue, v)) : 0;
}

juce::Rectangle<float> rectangleFrom (const juce::var& value)
{
    return { (float) number (element (value, 0)), (float) number (element (value, 1)),
             (float) number (element (value, 2)), (float) number (element (value, 3)) };
}

std::map<juce::String, juce::Rectangle<float>> rectanglesFrom (const juce::var& table)
{
    std::map<juce::String, juce::Rectangle<float>> rectangles;

    if (auto* object = table.getDynamicObject())
        for (const auto& property : object->getProperties())
            rectangles[property.name.toString()] = rectangleFrom (property.value);

    return rectangles;
}

bool designSizeFits (double units)
{
    // NaN and infinity are turned away along with zero, negative and oversized values.
    return std::isfinite (units) && units > 0.0 && units <= largestDesignUnits;
}

/** The lower-case hexadecimal SHA-256 of a whole file, empty when it cannot be read (libsodium's:
    several times JUCE's speed, and the check reads every picture while the first face opens). */
juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MemoryBlock data;

    if (! in.openedOk())
        return {};

    // An empty file is not a failure: it has a digest like any other, and only an unreadable one
    // returns an empty string.
    in.readIntoMemoryBlock (data);

    if (! in.getStatus().wasOk())
        return {};

    unsigned char digest[crypto_hash_sha256_BYTES];
    korvid::ensureSodium();
    crypto_hash_sha256 (digest, static_cast<const unsigned char*> (data.getData()), data.getSize());
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

/** The path of a file inside folder, relative to root, the same way for every spelling of it;
    empty when the file lies outside folder. */
juce::String pathInside (const juce::File& root, const juce::File& folder, const juce::String& relative)
{
    // With root "/a/face" and folder "/a/face/open", both "p.png" and "./p.png" give "open/p.png",
    // while "../../p.png" lies outside and gives an empty string.
    const auto file = folder.getChildFile (relative);

    if (relative.isEmpty() || ! file.isAChildOf (folder))
        return {};

    // Both are written the same way by getChildFile, so the text after the root is the path.
    const auto rootPath = root.getFullPathName();
    return file.getFullPathName().substring (rootPath.length() + (rootPath.endsWithChar ('/') ? 0 : 1));
}

int evenBelow (int v) noexcept
{
    // Clearing the lowest bit rounds down for negative numbers too: 5 becomes 4 and -3 becomes -4.
    return v & ~1;
}

int evenAbove (int v) noexcept
{
    return (v + 1) & ~1;
}

/** Every display pixel of region (in composed pixels, even-aligned) becomes the rounded-down mean of
    its 2 x 2 source pixels, channel by channel. */
void halveInto (const juce::Image& source, juce::Image& target, juce::Rectangle<int> region)
{
    // A region from 10 to 30 covers display pixels 5 to 15. Clipping to the target also protects
    // the source: a panel 2113 pixels wide has a display of 1056, whose last pixel reads columns
    // 2110 and 2111.
    const auto area =
        juce::Rectangle<int>::leftTopRightBottom (region.getX() / 2, region.getY() / 2, (region.getRight() + 1) / 2,
                                                  (region.getBottom() + 1) / 2)
            .getIntersection (target.getBounds());

    if (area.isEmpty())
        return;

    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    // Opened at the corner of the area, so its lines and pixels count from 0 there, while the
    // source is addressed from its own origin.
    juce::Image::BitmapData to (target, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto sourceY = 2 * (area.getY() + y);
        const auto* upper = from.getLinePointer (sourceY);
        const auto* lower = from.getLinePointer (sourceY + 1);
        auto* out = to.getLinePointer (y);

        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto a = (size_t) (2 * (area.getX() + x) * from.pixelStride);
            const auto b = a + (size_t) from.pixelStride;

            // Averaging the four bytes alike, alpha included, is right because ARGB images hold
            // premultiplied colour.
            for (size_t c = 0; c < 4; ++c)
                out[(size_t) (x * to.pixelStride) + c] =
                    (juce::uint8) ((upper[a + c] + upper[b + c] + lower[a + c] + lower[b + c] + 2) / 4);
        }
    }
}

juce::Rectangle<int> itemBounds (const FaceDrawItem& item, int set)
{
    // The size comes from face.json, so areas can be worked out without decoding the picture.
    return { item.x, item.y, item.picture->width[set], item.picture->height[set] };
}

/** The items of one key, which the draw list keeps together. */
std::vector<FaceDrawItem> itemsOf (const std::vector<FaceDrawItem>& list, const juce::String& key)
{
    std::vector<FaceDrawItem> items;

    for (const auto& item : list)
        if (item.picture->key == key)
            items.push_back (item);

    return items;
}

int pixelSteps (float shift)
{
    // 1.1 times the shift in whole units, each unit 2 or 3 pixels of the set
    const auto units = shift * 1.1f;
    // Rounds to whole units, which the caller multiplies by 2 or 3: a shift of 0.4 gives 0.44 and
    // no step, 0.5 gives 0.55 and one step, 2 gives 2.2 and two. The limit keeps that product
    // within an int.
    return std::isfinite (units) ? (int) std::lround (juce::jlimit (-1.0e6f, 1.0e6f, units)) : 0;
}
} // namespace

FaceArt::FaceArt (const juce::File& artFolder) : folder (artFolder)
{
    loadFaceState (open, "open");
    loadFaceState (collapsed, "collapsed");
    loadFaceState (receiver, "receiver");

    // Hashing reads each listed picture in full, so it is skipped when a face has already failed
    // to load.
    if (error.isEmpty())
        checkFaceManifest();
}

FaceState& FaceArt::state (int index) noexcept
{
    // Any index other than 0 and 1 means the receiver.
    return index == 0 ? open : (index == 1 ? collapsed : receiver);
}

const FaceState& FaceArt::state (int index) const noexcept
{
    return index == 0 ? open : (index == 1 ? collapsed : receiver);
}

void FaceArt::loadFaceState (FaceState& s, const juce::String& name)
{
    s.folder = folder.getChildFile (name);
    const auto faceFile = s.folder.getChildFile ("face.json");
    auto face = juce::JSON::parse (faceFile);
    const auto& units = face["face_design_units"];
    const auto width = number (element (units, 0)), height = number (element (units, 1));

    // Returning here leaves the design size at what it was, and faceDesignSize falls back to fixed
    // sizes when it is not positive. The error set here disables all three faces, not just this
    // one.
    if (! face.isObject() || ! designSizeFits (width) || ! designSizeFits (height))
    {
        error = "the face art is missing (" + faceFile.getFullPathName() + ")";
        return;
    }

    s.faceJson = face;
    s.wordsJson = juce::JSON::parse (s.folder.getChildFile ("words.json"));
    s.designWidth = (float) width;
    s.designHeight = (float) height;

    const auto& layout = face["layout_design_units"];

    if (auto* keys = layout["keys"].getDynamicObject())
    {
        for (const auto& property : keys->getProperties())
        {
            const auto& k = property.value;
            // A key gives "w" and "h" separately, or one "size" that serves for whichever of them
            // is absent.
            const auto side = [&k] (const char* which)
            { return (float) number (k.hasProperty (which) ? k[which] : k["size"]); };
            FaceKey key;
            key.name = property.name.toString();
            key.kind = k["kind"].toString();
            key.w = side ("w");
            key.h = side ("h");
            // The file gives centres, the key keeps its top left corner: a centre of 100 and a
            // width of 40 give 80.
            key.x = (float) number (k["cx"]) - key.w / 2;
            key.y = (float) number (k["cy"]) - key.h / 2;
            s.keys.push_back (key);
        }
    }

    s.wells = rectanglesFrom (layout["wells"]);
    s.trimSlots = rectanglesFrom (layout["trim_slots"]);

    if (const auto* files = face["files"].getArray())
    {
        for (const auto& entry : *files)
        {
            const auto file = entry["file"].toString();
            const auto role = entry["role"].toString();

            // Reference-line pictures are passed over, unless one is the panel itself.
            if (file.contains ("_ref_line_") && role != "panel")
                continue;

            // Set 1 holds the 3.3x pictures; an entry with any other scale goes into set 0.
            const int set = entry["scale"].toString() == "3.3x" ? 1 : 0;

            if (role == "panel")
            {
                s.panelFile[set] = file;
                continue;
            }

            const auto key = entry["key"].toString(), keyState = entry["state"].toString();
            const auto context = entry["context"].toString();
            // The two scales of a picture are separate entries in the file. Key, state and context
            // together identify it, so the second entry fills the other slot of the picture the
            // first one made.
            auto found = std::find_if (s.keyPictures.begin(), s.keyPictures.end(),
                                       [&] (const KeyPicture& p)
                                       { return p.key == key && p.state == keyState && p.context == context; });

            if (found == s.keyPictures.end())
            {
                KeyPicture picture;
                picture.key = key;
                picture.state = keyState;
                picture.context = context;
                picture.neighbour = entry["neighbour"].toString();
                picture.neighbourState = entry["neighbour_state"].toString();
                // Names are kept in order of first appearance, which composeFace uses as the
                // drawing order: a later key is painted over an earlier one.
                s.keyNames.addIfNotAlreadyThere (key);
                // Inserting may move the vector's contents, so found is taken anew from the
                // result. Nothing is added once construction is over, which lets draw lists keep
                // pointers to these pictures.
                found = s.keyPictures.insert (s.keyPictures.end(), picture);
            }

            found->file[set] = file;
            found->originX[set] = pixels (element (entry["origin_px"], 0));
            found->originY[set] = pixels (element (entry["origin_px"], 1));
            // A negative size becomes 0, which makes the item's bounds empty.
            found->width[set] = juce::jmax (0, pixels (element (entry["size_px"], 0)));
            found->height[set] = juce::jmax (0, pixels (element (entry["size_px"], 1)));
        }
    }
}

// Works in two passes: first the files on the manifest must exist and match their hashes, then the
// pictures named by the three face.json files must be on the manifest. The first mismatch sets the
// error and ends the check.
void FaceArt::checkFaceManifest()
{
    const auto manifest = folder.getChildFile ("MANIFEST.sha256");
    juce::StringArray lines;
    manifest.readLines (lines);
    std::set<juce::String> signedOff;

    for (const auto& line : lines)
    {
        if (line.trim().isEmpty())
            continue;

        // A line is a hash, two spaces and a path, of which the part after "assets/face/" counts:
        // "x/assets/face/open/p.png" means "open/p.png". A line without that marker yields an
        // empty path and is reported as missing.
        const auto hash = line.upToFirstOccurrenceOf ("  ", false, false);
        const auto path =
            line.fromFirstOccurrenceOf ("  ", false, false).fromFirstOccurrenceOf ("assets/face/", false, false);
        const auto inside = pathInside (folder, folder, path);
        // read once: a file that cannot be read (absent, a folder) is missing
        const auto digest = inside.isNotEmpty() ? sha256Of (folder.getChildFile (path)) : juce::String();

        if (digest.isEmpty())
        {
            error = "a picture of the face is missing: " + path;
            return;
        }

        // The digest is in lower case and compared exactly, so the manifest's hashes must be too.
        if (digest != hash)
        {
            error = "a picture of the face is not the signed-off one: " + path;
            return;
        }

        // Stored as pathInside writes it, so that the lookup in the second pass is not misled by
        // another spelling.
        signedOff.insert (inside);
    }

    if (signedOff.empty())
    {
        error = "the face art's manifest is missing (" + manifest.getFullPathName() + ")";
        return;
    }

    // The manifest only vouches for what it lists: every picture face.json names must be on it.
    for (int index = 0; index < 3; ++index)
    {
        const auto& s = state (index);
        juce::StringArray named;

        for (const auto& file : s.panelFile)
            named.add (file);

        for (const auto& picture : s.keyPictures)
            for (const auto& file : picture.file)
                named.add (file);

        for (const auto& file : named)
        {
            // A picture may come in one scale only, which leaves the other name empty.
            if (file.isEmpty())
                continue;

            const auto inside = pathInside (folder, s.folder, file);
            const auto shown = s.folder.getFileName() + "/" + file;

            if (inside.isEmpty())
            {
                error = "a picture of the face is missing: " + shown;
                return;
            }

            if (signedOff.count (inside) == 0)
            {
                error = "a picture of the face is not the signed-off one: " + shown;
                return;
            }
        }
    }
}

juce::Rectangle<float> FaceArt::trimSlot (int stateIndex, const juce::String& keyName) const
{
    const auto& slots = state (stateIndex).trimSlots;
    // Keys and slots differ in their prefix: "trim_gain" looks up "trim_slot_gain". An unknown
    // name gives an empty rectangle.
    const auto found = slots.find (keyName.replace ("trim_", "trim_slot_"));
    return found != slots.end() ? found->second : juce::Rectangle<float>();
}

juce::Rectangle<float> FaceArt::well (int stateIndex, const juce::String& name) const
{
    const auto& wells = state (stateIndex).wells;
    const auto found = wells.find (name);
    return found != wells.end() ? found->second : juce::Rectangle<float>();
}

juce::Image FaceArt::loadPanel (FaceState& s, int set)
{
    if (! s.panelTried[set] && s.panelFile[set].isNotEmpty())
    {
        // Marked before loading, so that a picture which fails to decode is tried once and not
        // again on each repaint.
        s.panelTried[set] = true;
        s.panelPicture[set] = juce::ImageFileFormat::loadFrom (s.folder.getChildFile (s.panelFile[set]));
    }

    return s.panelPicture[set];
}

juce::Image FaceArt::loadPicture (const FaceState& s, KeyPicture& p, int set)
{
    if (! p.tried[set] && p.file[set].isNotEmpty())
    {
        p.tried[set] = true;
        p.picture[set] = juce::ImageFileFormat::loadFrom (s.folder.getChildFile (p.file[set]));
    }

    return p.picture[set];
}

juce::Image FaceArt::keyImage (int stateIndex, const juce::String& key, const juce::String& keyState, int set)
{
    if (error.isNotEmpty())
        return {};

    auto& s = state (stateIndex);
    const auto matches = [&] (const KeyPicture& p) { return p.key == key && p.state == keyState; };
    // The picture that has no context is preferred, as this asks for a key by itself; failing
    // that, the first one of that key and state will do.
    auto found = std::find_if (s.keyPictures.begin(), s.keyPictures.end(),
                               [&] (const KeyPicture& p) { return matches (p) && p.context.isEmpty(); });

    if (found == s.keyPictures.end())
        found = std::find_if (s.keyPictures.begin(), s.keyPictures.end(), matches);

    return found != s.keyPictures.end() ? loadPicture (s, *found, juce::jlimit (0, 1, set)) : juce::Image();
}

juce::Image FaceArt::panelPicture (int stateIndex, int set)
{
    return error.isEmpty() ? loadPanel (state (stateIndex), juce::jlimit (0, 1, set)) : juce::Image();
}

KeyPicture* FaceArt::findKeyPicture (FaceState& s, const KeyLooks& looks, const juce::String& key,
                                     const juce::String& keyState)
{
    // The first fitting picture in file order wins. One with a neighbour fits only while that
    // neighbour is in the named state, so a key's picture can change although its own look did
    // not. An entry without a neighbour fits at once and hides later ones of the same key and
    // state.
    for (auto& p : s.keyPictures)
    {
        if (p.key != key || p.state != keyState)
            continue;

        if (p.neighbour.isEmpty())
            return &p;

        const auto neighbour = looks.find (p.neighbour);

        if (neighbour != looks.end() && neighbour->second.state == p.neighbourState)
            return &p;
    }

    return nullptr;
}

void FaceArt::drawPanel (juce::Graphics& g, int stateIndex, const KeyLooks& looks)
{
    auto& s = state (stateIndex);

    if (error.isNotEmpty())
    {
        g.fillAll (panelColour);
        g.setColour (juce::Colours::black);
        g.drawFittedText (error,
                          { 20, 20, juce::jmax (0, juce::roundToInt (s.designWidth - 40.0f)),
                            juce::jmax (0, juce::roundToInt (s.designHeight - 40.0f)) },
                          juce::Justification::centred, 4);
        return;
    }

    // Covers both the display's scale and any zoom of the editor, so the face is composed for real
    // pixels.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! std::isfinite (scale) || scale <= 0.0f)
        return;

    composeFace (stateIndex, looks, scale);

    if (! s.display.isValid())
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    // The display image is already in physical pixels, so the context's scale is undone to draw it
    // one to one: at 2.2, a face 960 units wide is an image of 2112 pixels and still covers 960
    // units.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setOpacity (1.0f);
    g.drawImageAt (s.display, 0, 0);
}

// Rebuilds only what changed since the last call for this face: makes the draw list, finds the
// areas that differ, repaints them in the composed image and then brings the display image up to
// date.
void FaceArt::composeFace (int stateIndex, const KeyLooks& looks, float x)
{
    auto& s = state (stateIndex);
    // In float, as the context gives it: 2.21 reads 2.210000038 and takes the normal set.
    const bool high = x > 2.21f;
    const int set = high ? 1 : 0;
    // Three ways to reach the screen: 2.2 and 3.3 show the composed pixels as they are, 1.1 halves
    // the 2.2 set, and any other scale is resampled.
    const bool exact = std::abs (x - (high ? 3.3f : 2.2f)) < 0.01f;
    const bool half = ! high && std::abs (x - 1.1f) < 0.01f;
    const auto panel = loadPanel (s, set);

    // Halving a panel narrower than two pixels would ask for an image of no size. Clearing
    // composedValid makes the next call start afresh.
    if (! panel.isValid() || (half && (panel.getWidth() < 2 || panel.getHeight() < 2)))
    {
        s.composedValid = false;
        s.composed = {};
        s.display = {};
        return;
    }

    std::vector<FaceDrawItem> list;

    for (const auto& key : s.keyNames)
    {
        const auto found = looks.find (key);

        if (found == looks.end() || found->second.state.isEmpty())
            continue;

        const auto& look = found->second;
        // A mix that is not a number counts as finished, so the new state shows in full.
        const auto mix = std::isfinite (look.mix) ? juce::jlimit (0.0f, 1.0f, look.mix) : 1.0f;
        const int dy = (high ? 3 : 2) * pixelSteps (look.shift);

        // In a crossfade the old state is drawn opaque with the new one over it: a mix of 0.25
        // puts the new picture on top at a quarter opacity. Fading both would let the panel show
        // through. From 0.999 on the old one is left out.
        if (look.mixFrom.isNotEmpty() && mix < 0.999f)
            if (auto* from = findKeyPicture (s, looks, key, look.mixFrom))
                list.push_back ({ from, from->originX[set], from->originY[set] + dy, 1.0f });

        auto opacity = 1.0f;

        if (look.mixFrom.isNotEmpty())
        {
            opacity = mix;

            // At the very start only the old picture is listed, as the new one would not be
            // visible.
            if (opacity <= 0.001f)
                continue;

            if (opacity >= 0.999f)
                opacity = 1.0f;
        }

        if (auto* picture = findKeyPicture (s, looks, key, look.state))
            list.push_back ({ picture, picture->originX[set], picture->originY[set] + dy, opacity });
    }

    std::vector<juce::Rectangle<int>> dirty;
    // A new scale or picture set makes the old pixels useless, so the whole face is painted.
    // Otherwise the last draw list tells what is already there.
    const bool fresh =
        ! s.composedValid || s.composedHigh != high || std::abs (s.composedScale - (double) x) > 0.000001;

    if (fresh)
    {
        s.composed = juce::Image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        dirty.push_back (s.composed.getBounds());

        if (half)
            s.display = juce::Image (juce::Image::ARGB, panel.getWidth() / 2, panel.getHeight() / 2, true);
    }
    else
    {
        for (const auto& key : s.keyNames)
        {
            // Comparing drawn items rather than looks also catches a key whose picture changed
            // because of its neighbour, and skips a look whose change does not show.
            const auto before = itemsOf (s.lastDrawList, key), now = itemsOf (list, key);

            if (before == now)
                continue;

            juce::Rectangle<int> area;

            // Takes in the old place as well as the new one, so that a key that moved or vanished
            // is wiped from where it was.
            for (const auto* items : { &before, &now })
                for (const auto& item : *items)
                    if (const auto bounds = itemBounds (item, set); ! bounds.isEmpty())
                        area = area.isEmpty() ? bounds : area.getUnion (bounds);

            // Even edges, so that the half-size display takes whole 2 x 2 blocks.
            if (! area.isEmpty())
                area =
                    juce::Rectangle<int>::leftTopRightBottom (evenBelow (area.getX()), evenBelow (area.getY()),
                                                              evenAbove (area.getRight()), evenAbove (area.getBottom()))
                        .getIntersection (s.composed.getBounds());

            // May be empty, when the items have no size; the painting and halving below pass over
            // such an area.
            dirty.push_back (area);
        }
    }

    if (! dirty.empty())
    {
        juce::Graphics g (s.composed);

        for (const auto& area : dirty)
        {
            if (area.isEmpty())
                continue;

            const juce::Graphics::ScopedSaveState saved (g);
            // The clip keeps repainting inside the area. Without it a translucent picture reaching
            // beyond would be blended a second time over pixels that were not wiped.
            g.reduceClipRegion (area);
            g.setColour (panelColour);
            g.fillRect (area);
            g.setOpacity (1.0f);
            g.drawImageAt (panel, 0, 0);

            for (const auto& item : list)
            {
                // Unchanged items that touch the area are drawn again too, since the panel has
                // just covered them; the list order keeps overlaps as they were.
                if (! itemBounds (item, set).intersects (area))
                    continue;

                const auto picture = loadPicture (s, *item.picture, set);

                if (! picture.isValid())
                    continue;

                g.setOpacity (item.opacity);
                g.drawImageAt (picture, item.x, item.y);
            }
        }
    }

    if (exact)
    {
        // Images share their pixels when assigned, so this copies nothing.
        s.display = s.composed;
    }
    else if (half)
    {
        for (const auto& area : dirty)
            halveInto (s.composed, s.display, area);
    }
    else if (! dirty.empty())
    {
        // Resamples the whole face even for a small change, but not when nothing changed. At a
        // scale of 1.5, a width of 960 units gives 1440 pixels.
        s.display = s.composed.rescaled (juce::jmax (1, juce::roundToInt (s.designWidth * x)),
                                         juce::jmax (1, juce::roundToInt (s.designHeight * x)),
                                         juce::Graphics::highResamplingQuality);
    }

    // Recorded only now that the composed image matches the list; the next call takes its
    // differences from here.
    s.lastDrawList = std::move (list);
    s.composedHigh = high;
    s.composedScale = (double) x;
    s.composedValid = true;
}

namespace
{
std::mutex& holderLock()
{
    // Made on first use, so it is ready however early in the program's start faceArt is called.
    static std::mutex lock;
    return lock;
}

FaceArtHolder* holder = nullptr;
} // namespace

FaceArtHolder::FaceArtHolder() : art (faceArtFolder()) {}

FaceArtHolder::~FaceArtHolder()
{
    const std::lock_guard<std::mutex> lock (holderLock());

    // Clearing the pointer lets a later call of faceArt build a new holder instead of returning a
    // destroyed one.
    if (holder == this)
        holder = nullptr;
}

FaceArt& faceArt()
{
    // The lock covers finding or making the holder, not the use of the art returned. The first
    // call loads and checks the pictures while holding it, so others wait until that is done.
    const std::lock_guard<std::mutex> lock (holderLock());

    if (holder == nullptr)
        holder = new FaceArtHolder();

    return holder->art;
}

juce::Point<float> faceDesignSize (int state)
{
    const auto& s = faceArt().state (state);

    // A face whose art did not load still needs a size for its window, hence the fixed ones below.
    if (s.designWidth > 0.0f && s.designHeight > 0.0f)
        return { s.designWidth, s.designHeight };

    return state == 0 ? juce::Point<float> (960.0f, 380.0f)
                      : (state == 1 ? juce::Point<float> (300.0f, 380.0f) : juce::Point<float> (280.0f, 280.0f));
}

juce::File faceArtFolderBeside (const juce::File& moduleFile)
{
    // Goes from the binary's folder to its sibling: "Contents/MacOS/app" leads to
    // "Contents/Resources/face".
    return moduleFile.getParentDirectory().getParentDirectory().getChildFile ("Resources").getChildFile ("face");
}

juce::File faceArtFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("KORVID_FACE_ART_DIR", {});

    // Only an absolute path is taken; an unset or relative one falls back to the folder beside the
    // running binary.
    if (configured.startsWithChar ('/'))
        return juce::File (configured);

    return faceArtFolderBeside (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}
} // namespace korvid
