#pragma once
// The texts the sender face writes from numbers and names: readouts in dB, minutes and seconds,
// the sample rate, and names shortened in the middle to fit their room.

#include <juce_graphics/juce_graphics.h>

namespace korvid
{
/** One decimal, "+" in front when v > 0.05 (a minus sign is the number's own). */
juce::String formatSignedDb (double v);

/** Whole minutes, ":", whole seconds as two digits (0:00, 2:05, 61:40); negative or not finite
    counts as 0. */
juce::String formatMinutesSeconds (double seconds);

/** What a readout's side is showing: loaded, a reference is loaded in the selected slot; audible,
    the reference is what is heard. */
struct ReadoutSides
{
    bool loaded = false;
    bool audible = false;
};

/** A loudness or peak readout: formatSignedDb while valid, else "--". The colour turns grey (55% of
    the way to 26, 26, 25) on the side not heard while a reference is loaded. */
juce::String formatReadout (bool valid, double value, bool referenceSide, ReadoutSides sides, juce::Colour& colour);

/** A sample rate in kHz: whole numbers without decimals (48), others with one (44.1); "" at 0 or
    less. */
juce::String kiloHertzText (double sampleRate);

/** The face's format line: "48 kHz 24-bit" at 48000 Hz, "44.1 kHz 24-bit" at 44100, and 48 while
    the rate is unknown. */
juce::String formatLine (double sampleRate);

/** text when it fits width in font; else its start, "…" and its tail (the last four characters
    before the extension, and the extension), keeping as much of the start as fits; when even
    "…" and the tail do not fit, the tail loses characters from its front down to one. */
juce::String fitText (const juce::String& text, const juce::Font& font, float width);
} // namespace korvid
