#pragma once
// The two face typefaces, one for words and one for numbers, made from the fonts every deliverable
// embeds ("orvowords.font" and "orvonumbers.font"); the sender keeps one pair per process.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

namespace korvid
{
/** The embedded font data, for the faces that make typefaces of their own. */
struct FaceFont
{
    const void* data = nullptr;
    size_t size = 0;
};

FaceFont wordsFont();
FaceFont numbersFont();

/** A typeface of its own from embedded font data. */
juce::Typeface::Ptr typefaceOf (FaceFont font);

/** The ink height of text in typeface at a font height of 100, divided by 100: the bounds of its
    outline, since a glyph arrangement's box is the whole line. 0 without a typeface. */
float unitHeight (const juce::Typeface::Ptr& typeface, const juce::String& text);

namespace orvoType
{
/** The process-wide pair of face typefaces; deleted with JUCE's deleted-at-shutdown objects. A
    reference taken from it keeps its typeface alive after that. */
class Held : public juce::DeletedAtShutdown
{
public:
    Held();
    ~Held() override;

    juce::Typeface::Ptr wordsTypeface, numbersTypeface;
};

/** The holder, made on first use (again after the shutdown clean-up). Any thread may ask; the
    typefaces are drawn with on the message thread. */
Held& held();

juce::Typeface::Ptr wordsTypeface();
juce::Typeface::Ptr numbersTypeface();
} // namespace orvoType
} // namespace korvid
