#pragma once
// The elements of a face state's words.json: texts, the logo, chevrons, rectangles and lines drawn
// over the face art, the lookups other parts of the face find their boxes by, and the walk that
// draws them. Reading and drawing need no processor; what an element is bound to comes from an
// ElementSource. Message thread.

#include "FaceTypeMetrics.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace korvid
{
class FaceArt;

/** One object of "elements". Missing attributes read as "", 0, false or no points. */
struct FaceElement
{
    juce::String kind, bind, text, weight, align, vertical, role;
    juce::Colour colour;
    juce::Rectangle<float> box;
    std::optional<double> digitHeight;
    double xHeight = 0;
    float x = 0, y = 0;
    bool up = false;
    float cx = 0, cy = 0, w = 0, h = 0;
    double line = 0, width = 0;
    std::vector<juce::Point<float>> points; // the first two, the line's ends
    juce::var source;                       // for the kinds that read more of it
    /** Every number in it is finite and within ±100000 design units: JSON reads 1e999 as
        infinity, and such numbers would reach font heights, paths and clips. An element that is
        not usable draws nothing and is found by no lookup. */
    bool usable = true;

    static FaceElement read (const juce::var& object);
    bool isBigReadout() const;
};

/** The elements of a parsed words.json in their order; none without an "elements" array. */
std::vector<FaceElement> readElements (const juce::var& words);

/** "ff" in front of the text, read as hexadecimal ARGB skipping what is not a hex digit, the last
    eight digits counting: RRGGBB is opaque, AARRGGBB keeps its alpha, nothing is transparent. */
juce::Colour faceColour (const juce::String& text);

/** The box of the first element bound to bind; empty when none. */
juce::Rectangle<float> elementBoxForBind (const std::vector<FaceElement>& elements, const juce::String& bind);
/** The box of the first "text" element with role "label" and this text; empty when none. */
juce::Rectangle<float> labelBox (const std::vector<FaceElement>& elements, const juce::String& text);
/** The box of the first "logo" element; empty when none. */
juce::Rectangle<float> logoBox (const std::vector<FaceElement>& elements);

/** The rectangle of the first face.json key of that name in a state: a "fader" key spans its trim
    slot and half its own height above and below. Empty when there is no such key. */
juce::Rectangle<float> keyRect (const FaceArt& art, int state, const juce::String& name);

/** Room for a bound text: for "selected_name", twice the smaller gap (less 6) to the match and sync
    lamps; for others, up to 6 before the first chevron without a bind; 250 without elements. */
float availableTextWidth (const std::vector<FaceElement>& elements, const FaceArt& art, int state,
                          const juce::String& bind);

/** The chevron's open path, its stroke inside w × h. */
juce::Path chevronPath (const FaceElement& e);

/** The delay knob's pointer at delayMs (0..2000, 240° down to -60°) on the open face's knob, and
    the factor its colour's alpha takes (0.4 while the line-up delay is off). */
struct KnobPointer
{
    juce::Line<float> line;
    float alphaFactor = 1.0f;
};

KnobPointer knobPointer (double delayMs, bool delayOn);

/** What the element walk asks of the face it draws for. */
class ElementSource
{
public:
    virtual ~ElementSource() = default;

    /** The text of a bind; may replace the colour and hide the element (shown false). */
    virtual juce::String bindText (const juce::String& bind, juce::Colour& colour, bool& shown) = 0;
    /** While the gain field is open, the "offset_value" text draws even when empty. */
    virtual bool isGainFieldOpen() const = 0;
    /** The gain entry's outline and caret, after the "offset_value" text at its left end x. */
    virtual void drawGainEntry (juce::Graphics&, float x, const juce::String& text, const juce::Font&,
                                juce::Colour) = 0;
    /** The kinds drawn from live levels: meters, wave wells and the trim fills. */
    virtual void drawLevelElement (juce::Graphics&, const FaceElement&) = 0;
    /** The stored line-up delay and whether it is on. */
    virtual double delayMs() const = 0;
    virtual bool isDelayOn() const = 0;
};

/** Draws the elements in order, later ones over earlier ones; the big readouts of a side ("ref_",
    "out_") share one right edge and line up their decimal points. */
void drawElements (juce::Graphics& g, const std::vector<FaceElement>& elements, const FaceTypeMetrics& metrics,
                   ElementSource& source);
} // namespace korvid
