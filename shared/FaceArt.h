#pragma once
// The face art store: the pictures and layout the plug-in faces are drawn from, loaded once per
// process from the folder beside the plug-in, checked against its signed-off manifest, and
// composed for the screen's pixel density, redrawing only the keys whose look changed.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <map>
#include <vector>

namespace korvid
{
/** One key of a face state's layout, in design units (x and y the top-left corner). */
struct FaceKey
{
    juce::String name, kind;
    float x = 0, y = 0, w = 0, h = 0;

    juce::Rectangle<float> bounds() const noexcept { return { x, y, w, h }; }
};

/** One picture of a key in one state (and variant), per picture set: 0 normal (2.2 pixels per
    design unit), 1 high resolution (3.3). */
struct KeyPicture
{
    juce::String key, state, context, neighbour, neighbourState;
    juce::String file[2];
    int originX[2]{}, originY[2]{}, width[2]{}, height[2]{};
    juce::Image picture[2]; // read on first use
    bool tried[2]{};
};

/** How a face asks for a key to be drawn: state "" draws nothing; while mixFrom is set the key is a
    cross-fade, the mixFrom picture fully with the state picture on top at opacity mix; shift moves
    the picture down, in design units. */
struct KeyLook
{
    juce::String state;
    float mix = 1.0f;
    float shift = 0.0f;
    juce::String mixFrom;
};

using KeyLooks = std::map<juce::String, KeyLook>;

/** One key picture placed on the composed face, in pixels of its set. */
struct FaceDrawItem
{
    KeyPicture* picture = nullptr;
    int x = 0, y = 0;
    float opacity = 1.0f;

    bool operator== (const FaceDrawItem& other) const noexcept
    {
        return picture == other.picture && x == other.x && y == other.y && opacity == other.opacity;
    }
};

/** One face state of the art ("open", "collapsed" or "receiver"): its layout, its pictures and the
    composition cache of the face drawn last. */
struct FaceState
{
    juce::File folder;
    float designWidth = 0, designHeight = 0;
    std::vector<FaceKey> keys;           // in the order of face.json
    juce::StringArray keyNames;          // of the key pictures: the drawing order
    std::vector<KeyPicture> keyPictures; // never resized after loading: draw items point into it
    juce::String panelFile[2];
    juce::Image panelPicture[2];
    bool panelTried[2]{};
    juce::var faceJson, wordsJson;
    std::map<juce::String, juce::Rectangle<float>> trimSlots, wells;

    bool composedValid = false;
    double composedScale = 0;
    bool composedHigh = false;
    std::vector<FaceDrawItem> lastDrawList;
    juce::Image composed, display;
};

/** The face art of one folder. States are numbered 0 open, 1 collapsed, anything else receiver.
    Message thread only. */
class FaceArt
{
public:
    /** Loads the three states from folder and checks every picture against its manifest. */
    explicit FaceArt (const juce::File& folder);

    juce::File folder;
    juce::String error; // empty while the art is usable
    FaceState open, collapsed, receiver;

    FaceState& state (int index) noexcept;
    const FaceState& state (int index) const noexcept;

    /** The trim slot of a trim key: "trim_out" finds "trim_slot_out". Empty when there is none. */
    juce::Rectangle<float> trimSlot (int state, const juce::String& keyName) const;
    juce::Rectangle<float> well (int state, const juce::String& name) const;

    /** The state's face at the origin, in design units, composed for g's pixel scale; the error
        text instead while the art has an error. */
    void drawPanel (juce::Graphics& g, int state, const KeyLooks& looks);

    /** Brings the state's display picture up to date for looks at pixelScale pixels per design
        unit (the context's physical pixel scale), redrawing only what changed. */
    void composeFace (int state, const KeyLooks& looks, float pixelScale);

    /** The picture of a key in a key state, the plain one (empty context) first; empty when there
        is none or the art has an error. set 0 normal, 1 high resolution. */
    juce::Image keyImage (int state, const juce::String& key, const juce::String& keyState, int set);

    /** The state's whole-face picture of a set; empty when the art has an error. */
    juce::Image panelPicture (int state, int set);

private:
    void loadFaceState (FaceState& s, const juce::String& name);
    void checkFaceManifest();
    juce::Image loadPanel (FaceState& s, int set);
    juce::Image loadPicture (const FaceState& s, KeyPicture& p, int set);
    static KeyPicture* findKeyPicture (FaceState& s, const KeyLooks& looks, const juce::String& key,
                                       const juce::String& keyState);
};

/** The process-wide art; deleted with JUCE's deleted-at-shutdown objects. */
class FaceArtHolder : public juce::DeletedAtShutdown
{
public:
    FaceArtHolder();
    ~FaceArtHolder() override;

    FaceArt art;
};

/** The process-wide face art, loaded on the first call (under a lock, so that plug-in instances in
    one host share it). Message thread. */
FaceArt& faceArt();

/** The design size of a face state of the process-wide art; the project's own art's sizes when
    the folder gave none, so that a face without its art still opens and shows why. */
juce::Point<float> faceDesignSize (int state);

/** Where a plug-in finds its face art: <bundle>/Contents/Resources/face for the module
    <bundle>/Contents/x86_64-linux/<name>.so. */
juce::File faceArtFolderBeside (const juce::File& moduleFile);

/** KORVID_FACE_ART_DIR when it holds an absolute path, else the folder beside this module. */
juce::File faceArtFolder();
} // namespace korvid
