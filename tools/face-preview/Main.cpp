// orvo-face-preview: the three faces of the face art as the store draws them, with chosen key
// looks, at 1.1, 2.2 and 3.3 pixels per design unit, written as PNG pictures.

#include "shared/FaceArt.h"
#include "tools/common/Arguments.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
constexpr auto usage = R"(usage: orvo-face-preview --out FOLDER [options]

  --out FOLDER      where the pictures go: open@1.1x.png ... receiver@3.3x.png
  --art FOLDER      the face art folder (KORVID_FACE_ART_DIR, else the one this build made)
  --every STATE     every key with a picture in STATE shows it (up, pressed, unavailable, lit ...);
                    without it each key shows its first picture
  --look KEY=STATE  one key's look, applied after --every (repeatable); KEY= hides the key
  --bare            no key looks at all: the panels alone
)";

// looks maps a key's name to the state asked for with --look, where an empty state hides the key.
// every is empty when no state was asked for.
struct Options
{
    juce::File out, art;
    juce::String every;
    juce::StringPairArray looks;
    bool bare = false;
};

// Reads the options, then insists on --out and settles the art folder, so run can count on both
// paths being set.
bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    const auto here = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (a == "--bare")
        {
            o.bare = true;
            continue;
        }

        // --bare was dealt with above, so whatever gets here needs a value after it.
        if (! a.startsWith ("--") || i + 1 >= args.size())
        {
            error = "what is \"" + a + "\"? see --help";
            return false;
        }

        const auto value = args[++i];

        if (a == "--out")
            o.out = here.getChildFile (value);
        else if (a == "--art")
            o.art = here.getChildFile (value);
        else if (a == "--every")
            o.every = value;
        else if (a == "--look" && value.contains ("="))
            o.looks.set (value.upToFirstOccurrenceOf ("=", false, false),
                         value.fromFirstOccurrenceOf ("=", false, false));
        else
        {
            error = "what is \"" + a + " " + value + "\"? see --help";
            return false;
        }
    }

    if (o.out == juce::File())
    {
        error = "where should the pictures go? give --out FOLDER";
        return false;
    }

    if (o.art == juce::File())
    {
        const auto configured = korvid::faceArtFolder();
        // The configured folder is used only when the variable holds an absolute path. Unset,
        // empty or relative, it gives way to the folder named at build time by
        // ORVO_BUILT_FACE_ART.
        o.art = juce::SystemStats::getEnvironmentVariable ("KORVID_FACE_ART_DIR", {}).startsWithChar ('/')
                    ? configured
                    : juce::File (ORVO_BUILT_FACE_ART);
    }

    return true;
}

// Builds the looks for one face in two passes: the pictures the face has, then the --look choices
// on top. The order matters, since the second pass overwrites what the first chose.
korvid::KeyLooks looksFor (const korvid::FaceState& state, const Options& o)
{
    korvid::KeyLooks looks;

    // Leaves before the --look pass too, so --bare wins over both other options.
    if (o.bare)
        return looks;

    for (const auto& picture : state.keyPictures)
    {
        // Without --every, a key's first picture counts because the key is not in looks yet, and
        // later ones are passed over. With --every lit, a key that has pictures for up and pressed
        // alone gets no entry.
        const bool wanted = o.every.isEmpty() ? looks.count (picture.key) == 0 : picture.state == o.every;

        if (wanted)
            looks[picture.key].state = picture.state;
    }

    // Goes through the names as typed without checking them against the face, and applies the same
    // choices to all three faces.
    for (const auto& key : o.looks.getAllKeys())
        looks[key].state = o.looks[key];

    return looks;
}

int run (const Options& o)
{
    // The art is loaded once and shared by all nine pictures. A problem with it shows in error
    // rather than as an exception, so it is checked before anything is drawn.
    korvid::FaceArt art (o.art);

    if (art.error.isNotEmpty())
    {
        std::cerr << "orvo-face-preview: " << art.error << "\n";
        return 2;
    }

    if (! o.out.createDirectory())
    {
        std::cerr << "orvo-face-preview: can't make " << o.out.getFullPathName() << "\n";
        return 3;
    }

    // The order must match the indices that art.state and drawPanel take, since the index alone
    // ties a name to a face.
    const char* names[] = { "open", "collapsed", "receiver" };

    for (int index = 0; index < 3; ++index)
    {
        const auto& state = art.state (index);
        const auto looks = looksFor (state, o);

        for (const auto scale : { 1.1f, 2.2f, 3.3f })
        {
            // Sizes are rounded to whole pixels: a face 333 units wide is 366 pixels at 1.1. The
            // true clears the image, so what the panel doesn't cover stays transparent.
            juce::Image picture (juce::Image::ARGB, juce::roundToInt (state.designWidth * scale),
                                 juce::roundToInt (state.designHeight * scale), true);
            {
                // The inner scope ends the Graphics before the image is encoded, so its drawing is
                // finished by then.
                juce::Graphics g (picture);
                // With the scale in the transform, drawPanel can work in design units at each of
                // the three sizes.
                g.addTransform (juce::AffineTransform::scale (scale));
                art.drawPanel (g, index, looks);
            }

            const auto file =
                o.out.getChildFile (juce::String (names[index]) + "@" + juce::String (scale, 1) + "x.png");
            // FileOutputStream opens an existing file at its end, so without this a second run
            // would add its picture behind the old one.
            file.deleteFile();
            juce::FileOutputStream stream (file);
            juce::PNGImageFormat png;

            // The first failure ends the run, and the pictures already written stay in the folder.
            if (! stream.openedOk() || ! png.writeImageToStream (picture, stream))
            {
                std::cerr << "orvo-face-preview: can't write " << file.getFullPathName() << "\n";
                return 3;
            }

            // Printed after a successful write, so the paths on standard output are those of
            // finished pictures.
            std::cout << file.getFullPathName() << "\n";
        }
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    return korvid::tools::runTool<Options> (argc, argv, "orvo-face-preview", usage, parse, run);
}
