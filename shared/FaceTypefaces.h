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
