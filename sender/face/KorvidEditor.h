#pragma once
// The sender face: the face art of the open or collapsed state with the words.json elements over
// it, the copies of processor and engine state that painting reads, refreshed by a 30 Hz timer,
// and repaints paced by how fast the message loop comes back. Message thread only.
// KorvidEditor.cpp holds the frame, the timer and the paint; KorvidEditorElements.cpp the element
// walk's binds.

#include "FaceElements.h"
#include "FaceModel.h"
#include "FaceTypeMetrics.h"
#include "FontSet.h"

#include "sender/references/EngineSnapshot.h"
#include "shared/FaceArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace korvid
{
class KorvidProcessor;

class KorvidEditor final : public juce::Component, private juce::Timer, private ElementSource
{
public:
    explicit KorvidEditor (KorvidProcessor& processor);
    ~KorvidEditor() override;

    /** Open (true) or collapsed face: stored in the processor, menus closed, the editor resized. */
    void setFaceOpen (bool open);
    bool isFaceOpen() const noexcept { return faceOpen; }

    FaceModel buildFaceModel();
    /** Copies the engine's snapshot into the editor. */
    void refreshEngineCopies();

    void paint (juce::Graphics&) override;

    //==============================================================================
    // The element walk and its lookups (KorvidEditorElements.cpp)

    void drawElements (juce::Graphics& g);
    /** The text of a bind; may replace the colour and hide the element. */
    juce::String bindText (const juce::String& bind, juce::Colour& colour, bool& shown) override;
    juce::Rectangle<float> elementBoxForBind (const juce::String& bind) const;
    juce::Rectangle<float> labelBox (const juce::String& text) const;
    juce::Rectangle<float> logoBox() const;
    juce::Rectangle<float> keyRect (const juce::String& name) const;
    /** The face's text font sized for a letter height of h units. */
    juce::Font wordsFontForXHeight (float h) const;

    const FaceTypeMetrics& getTypeMetrics() const noexcept { return metrics; }

private:
    void timerCallback() override;
    int faceStateIndex() const noexcept { return faceOpen ? 0 : 1; }
    void sizeToFaceState();
    std::vector<FaceElement> currentElements() const;
    void postPaintProbe();

    // Steps of the timer and the paint that the face's keys, lamps, messages, menus and tooltips
    // fill; in the order they run.
    void copySetMenuInfo();
    void resetConfirmWhenNotListening();
    void updateCollapsedWarning();
    void armRecordingAfterSignIn();
    void streamAfterSignIn();
    void copyNewLink (double now);
    void stepTooltip();
    void resetLaidOutHitAreas();
    void layoutHitAreas();
    KeyLooks buildKeyLooks();
    void drawStatusLines (juce::Graphics&);
    void drawTrimMarkers (juce::Graphics&);
    void drawDropHighlight (juce::Graphics&);
    void drawTitleFieldOutline (juce::Graphics&);
    void drawOverlays (juce::Graphics&, const FaceModel&);
    void drawTooltip (juce::Graphics&);

    // ElementSource
    bool isGainFieldOpen() const override;
    void drawGainEntry (juce::Graphics&, float x, const juce::String&, const juce::Font&, juce::Colour) override;
    void drawLevelElement (juce::Graphics&, const FaceElement&) override;
    double delayMs() const override;
    bool isDelayOn() const override;

    KorvidProcessor* processor;

    bool faceOpen = true;
    bool paintProbePending = false;
    double nextPaintAllowedMs = 0.0;

    FontSet fonts;
    FaceTypeMetrics metrics;

    std::array<double, 2> referenceMomentary{ -100.0, -100.0 }, outputMomentary{ -100.0, -100.0 };
    EngineSnapshot engine;

    KeyLooks looks;

    // Set by the keys and the drag and drop; read by the steps above.
    int confirm = 0;          // 0 none, 1 stream, 2 record
    int dropRow = -1;         // the reference row a file drag is over
    int nameFieldPurpose = 0; // 0 none, 1 stream, 2 record
    juce::Rectangle<float> titleField;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvidEditor)
};
} // namespace korvid
