// Whatever a words.json holds: its elements are read, looked up and drawn at the face's two pixel
// scales without a fault, the bound texts answered with readout-like and arbitrary texts.

#include "sender/face/FaceElements.h"

namespace
{
/** Answers every bind with a text taken in turn from a list that reaches the tabular layout, its
    fallback and the empty text. */
struct FuzzSource final : korvid::ElementSource
{
    juce::StringArray texts{ "-12.3", "+1.5", "--", "", "0.0", "over 0 dBTP", "-", "1e5", "mix.wav" };
    int next = 0;

    juce::String bindText (const juce::String&, juce::Colour&, bool& shown) override
    {
        const auto text = texts[next++ % texts.size()];
        shown = next % 5 != 0;
        return text;
    }

    bool isGainFieldOpen() const override { return next % 2 == 0; }
    void drawGainEntry (juce::Graphics&, float, const juce::String&, const juce::Font&, juce::Colour) override {}
    void drawLevelElement (juce::Graphics&, const korvid::FaceElement&) override {}
    double delayMs() const override { return 250.0 * next; }
    bool isDelayOn() const override { return next % 3 != 0; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto metrics = korvid::FaceTypeMetrics::make (korvid::wordsFont(), korvid::numbersFont());

    const auto words = juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size));
    const auto elements = korvid::readElements (words);

    korvid::elementBoxForBind (elements, "meter_ref");
    korvid::labelBox (elements, "stream");
    korvid::logoBox (elements);

    for (const auto scale : { 1.1f, 2.2f })
    {
        juce::Image image (juce::Image::ARGB, 96, 48, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        FuzzSource source;
        korvid::drawElements (g, elements, metrics, source);
    }

    return 0;
}
