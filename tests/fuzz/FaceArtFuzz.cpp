// Whatever an art folder's face.json, words.json and manifest hold: loading ends in a usable art or
// one of the store's error texts, and drawing and composing keep to the pictures' bounds.
// The input is a mode byte, then face.json, words.json and the manifest, split by NUL bytes; mode
// bit 0 replaces the manifest by a correct one for the files the folder holds.

#include "shared/FaceArt.h"

#include <juce_cryptography/juce_cryptography.h>

#include <unistd.h>

namespace
{
/** The art folder the runs write into, with the pictures face.json may name; gone at exit. */
struct ArtFolder
{
    juce::File folder = makeFolder();
    ~ArtFolder() { folder.deleteRecursively(); }

    static juce::File makeFolder();
};

juce::File ArtFolder::makeFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("orvo-fuzz-face-" + juce::String (::getpid()));
    folder.deleteRecursively();

    for (const auto* state : { "open", "collapsed", "receiver" })
    {
        const auto stateFolder = folder.getChildFile (state);
        stateFolder.createDirectory();

        for (const auto& [name, w, h] : { std::tuple<const char*, int, int>{ "panel@2.2x.png", 22, 13 },
                                          { "panel@3.3x.png", 33, 20 },
                                          { "k@2.2x.png", 4, 4 },
                                          { "k@3.3x.png", 6, 6 } })
        {
            juce::Image image (juce::Image::ARGB, w, h, true);
            image.clear (image.getBounds(), juce::Colour (0xc0804020));
            juce::FileOutputStream stream (stateFolder.getChildFile (name));
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
    }

    return folder;
}

juce::String correctManifest (const juce::File& folder)
{
    juce::String text;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        if (file.getFileName() != "MANIFEST.sha256")
            text << juce::SHA256 (file).toHexString() << "  assets/face/" << file.getRelativePathFrom (folder) << "\n";

    return text;
}

bool knownError (const juce::String& error)
{
    return error.isEmpty() || error.startsWith ("the face art is missing (") ||
           error.startsWith ("the face art's manifest is missing (") ||
           error.startsWith ("a picture of the face is missing: ") ||
           error.startsWith ("a picture of the face is not the signed-off one: ");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const ArtFolder art;
    const auto& folder = art.folder;

    if (size == 0)
        return 0;

    const auto mode = data[0];
    std::string parts[3];
    int part = 0;

    for (std::size_t i = 1; i < size; ++i)
    {
        if (data[i] == 0 && part < 2)
            ++part;
        else
            parts[part].push_back ((char) data[i]);
    }

    for (const auto* state : { "open", "collapsed", "receiver" })
    {
        folder.getChildFile (state).getChildFile ("face.json").replaceWithData (parts[0].data(), parts[0].size());
        folder.getChildFile (state).getChildFile ("words.json").replaceWithData (parts[1].data(), parts[1].size());
    }

    const auto manifest = folder.getChildFile ("MANIFEST.sha256");

    if ((mode & 1) != 0)
        manifest.replaceWithText (correctManifest (folder));
    else
        manifest.replaceWithData (parts[2].data(), parts[2].size());

    korvid::FaceArt loaded (folder);

    if (! knownError (loaded.error))
        __builtin_trap();

    const auto& face = loaded.state (0);
    korvid::KeyLooks looks;

    for (const auto& picture : face.keyPictures)
        looks[picture.key] = { picture.state, (float) (mode >> 1) / 127.0f, (float) (mode % 7) - 3.0f,
                               face.keyPictures.front().state };

    loaded.keyImage (0, face.keyNames[0], "up", 1);
    loaded.panelPicture (1, -3);
    loaded.trimSlot (2, "trim_out");
    loaded.well (0, "offset");

    juce::Image small (juce::Image::ARGB, 40, 30, true);
    juce::Graphics g (small);
    g.addTransform (juce::AffineTransform::scale (1.1f));
    loaded.drawPanel (g, 0, looks);

    if (loaded.error.isNotEmpty())
        return 0;

    for (const auto scale : { 1.1f, 2.2f, 3.3f, 2.2f, 1.375f })
    {
        // A resample allocates the design size times the scale: keep the runs quick.
        if (scale == 1.375f && face.designWidth * face.designHeight > 250000.0f)
            continue;

        for (int state = 0; state < 3; ++state)
        {
            loaded.composeFace (state, looks, scale);
            const auto& s = loaded.state (state);

            if (s.display.isValid() && scale == 1.1f &&
                (s.display.getWidth() != s.composed.getWidth() / 2 ||
                 s.display.getHeight() != s.composed.getHeight() / 2))
                __builtin_trap();
        }

        looks.clear();
    }

    return 0;
}
