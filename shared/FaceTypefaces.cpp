/*
 * Turns the two embedded fonts into typefaces and keeps one pair per process. held() makes the
 * pair on the first call, and its destructor clears the shared pointer under the same lock, so
 * that a later call makes a new pair.
 */
#include "FaceTypefaces.h"

#include <FaceFonts.h>

#include <mutex>

namespace korvid
{
FaceFont wordsFont()
{
    return { faceFonts::orvowords_font, (size_t) faceFonts::orvowords_fontSize };
}

FaceFont numbersFont()
{
    return { faceFonts::orvonumbers_font, (size_t) faceFonts::orvonumbers_fontSize };
}

juce::Typeface::Ptr typefaceOf (FaceFont font)
{
    return juce::Typeface::createSystemTypefaceFor (font.data, font.size);
}

float unitHeight (const juce::Typeface::Ptr& typeface, const juce::String& text)
{
    if (typeface == nullptr)
        return 0.0f;

    juce::GlyphArrangement glyphs;
    // At height 100 an outline 70 units tall gives 0.7; text without ink, such as a space, gives
    // 0.
    glyphs.addLineOfText (juce::Font (typeface).withHeight (100.0f), text, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.getBounds().getHeight() / 100.0f;
}

namespace orvoType
{
namespace
{
std::mutex& heldLock()
{
    static std::mutex lock;
    return lock;
}

Held* instance = nullptr;
} // namespace

Held::Held() : wordsTypeface (typefaceOf (wordsFont())), numbersTypeface (typefaceOf (numbersFont())) {}

Held::~Held()
{
    {
        const std::lock_guard<std::mutex> lock (heldLock());

        // Destroying a Held that isn't the shared one leaves the pointer in place.
        if (instance == this)
            instance = nullptr;
    }

    // The typefaces go with the members, after the lock: a caller's reference keeps its own alive.
}

Held& held()
{
    const std::lock_guard<std::mutex> lock (heldLock());

    if (instance == nullptr)
        instance = new Held();

    return *instance;
}

juce::Typeface::Ptr wordsTypeface()
{
    return held().wordsTypeface;
}

juce::Typeface::Ptr numbersTypeface()
{
    return held().numbersTypeface;
}
} // namespace orvoType
} // namespace korvid
