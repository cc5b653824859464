#pragma once
// The sender face's ten typefaces, made from font data compiled into the plug-in, and the helpers
// that turn a typeface into the fonts the face's texts and fields use.

#include "shared/FaceTypefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace korvid
{
class FontSet
{
public:
    /** The slots, in the order of the data: a sans-serif text family from extra-light (200) to bold
        (700), a monospaced family (400, 500), a semi-condensed family (400, 500). */
    enum Slot
    {
        extraLight,
        light,
        regular,
        medium,
        semibold,
        bold,
        monoRegular,
        monoMedium,
        condensedRegular,
        condensedMedium,
        numSlots
    };

    /** The kerning of the account menu's and the settings box's texts. */
    static constexpr float menuKerning = -0.0123975f;

    FontSet();
    /** Releases the typefaces, the last slot first. */
    ~FontSet();

    const juce::Typeface::Ptr& operator[] (Slot slot) const noexcept { return typefaces[(size_t) slot]; }

    /** The font data of a slot, compiled into the program. */
    static FaceFont fontData (Slot slot);

    /** fontFrom with the menus' kerning. */
    static juce::Font font (const juce::Typeface::Ptr& typeface, float height);

private:
    std::array<juce::Typeface::Ptr, numSlots> typefaces;

    JUCE_DECLARE_NON_COPYABLE (FontSet)
};

/** The typeface at height h; with k not 0, an extra kerning factor of k × h / max(H, 1), H the height
    the font reports. */
juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float h, float k);

/** The common look of a face text field: semibold at 15 with the menus' kerning, no border, text
    centred vertically and left-aligned, a top indent that centres a 20-unit line. */
void styleTextField (juce::TextEditor& field, const FontSet& fonts);
} // namespace korvid
