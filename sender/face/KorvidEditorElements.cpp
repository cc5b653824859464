// KorvidEditor: the words.json elements of the current face state and the texts they are bound to.

#include "FaceFormats.h"
#include "KorvidEditor.h"

#include "sender/engine/KorvidProcessor.h"

namespace korvid
{
namespace
{
constexpr float smallTextXHeight = 5.758f;
constexpr float sessionNameWidth = 130.0f;
// Letter height as a share of font height, used while the metrics offer no ratio of their own.
constexpr float defaultXRatio = 0.51f;
} // namespace

std::vector<FaceElement> KorvidEditor::currentElements() const
{
    // Read again on every call, so the elements match the current face state; each box lookup
    // below pays for that reading too.
    return readElements (faceArt().state (faceStateIndex()).wordsJson);
}

void KorvidEditor::drawElements (juce::Graphics& g)
{
    // The namespace qualifier is needed: inside the class the plain name would find this member
    // instead of the free function. The editor passes itself as the ElementSource, through which
    // bindText supplies the texts.
    korvid::drawElements (g, currentElements(), metrics, *this);

    if (faceOpen)
        drawTrimMarkers (g);
}

void KorvidEditor::drawTrimMarkers (juce::Graphics&) {}

juce::Rectangle<float> KorvidEditor::elementBoxForBind (const juce::String& bind) const
{
    return korvid::elementBoxForBind (currentElements(), bind);
}

juce::Rectangle<float> KorvidEditor::labelBox (const juce::String& text) const
{
    return korvid::labelBox (currentElements(), text);
}

juce::Rectangle<float> KorvidEditor::logoBox() const
{
    return korvid::logoBox (currentElements());
}

juce::Rectangle<float> KorvidEditor::keyRect (const juce::String& name) const
{
    return korvid::keyRect (faceArt(), faceStateIndex(), name);
}

juce::Font KorvidEditor::wordsFontForXHeight (float h) const
{
    // Before the first element walk made the face's own typeface, the font set's stands in.
    const auto& typeface = metrics.exists() ? metrics.wordsTypeface : fonts[FontSet::condensedRegular];
    // The test for a ratio above 0 keeps the division below from running on an empty measurement.
    const auto ratio = metrics.exists() && metrics.wordsXRatio > 0.0f ? metrics.wordsXRatio : defaultXRatio;
    // With the default ratio, a letter height of 5.758 gives a font height of about 11.29.
    return juce::Font (typeface).withHeight (h / ratio);
}

// Tests the bind against the known names in turn and returns at the first match. Levels and trims
// come from the snapshot of the last refresh, while the studio name, sample rate and level history
// are asked of the processor at the call. Only some binds write to shown, so the others leave the
// caller's value; a hidden element may still return a text.
juce::String KorvidEditor::bindText (const juce::String& bind, juce::Colour& colour, bool& shown)
{
    const auto& s = engine.slots[(size_t) juce::jlimit (0, 2, (int) engine.selectedSlot)];
    const bool loaded = s.state == SlotState::loaded;
    const bool audible = engine.listening && ! engine.bypass;
    // Only the short-term readouts depend on this; integrated loudness and peak maxima stay
    // readable after the host stops.
    const bool active = engine.hostPlaying || processor->getLiveCode().isNotEmpty();
    const ReadoutSides sides{ loaded, audible };
    // The gains as heard; the match gain joins the reference's once gain matching sets one.
    const auto refGain = engine.referenceTrimDb;
    const auto outGain = engine.outputTrimDb;

    // A trim in dB shifts loudness by the same number of LU, so it can simply be added: -14 LUFS
    // with a trim of +2 dB reads -12. Reference readouts also need a loaded slot, since a valid
    // flag alone does not suffice here.
    if (bind == "ref_lufs_i")
        return formatReadout (loaded && engine.referenceIntegratedValid, engine.referenceIntegrated + refGain, true,
                              sides, colour);
    if (bind == "out_lufs_i")
        return formatReadout (engine.outputIntegratedValid, engine.outputIntegrated + outGain, false, sides, colour);
    if (bind == "ref_lufs_s")
        return formatReadout (active && loaded && engine.referenceShortTermValid, engine.referenceShortTerm + refGain,
                              true, sides, colour);
    if (bind == "out_lufs_s")
        return formatReadout (active && engine.outputShortTermValid, engine.outputShortTerm + outGain, false, sides,
                              colour);
    if (bind == "ref_dbtp")
        return formatReadout (loaded && engine.referencePeakMaxValid, engine.referencePeakMaxDb + refGain, true, sides,
                              colour);
    if (bind == "out_dbtp")
        return formatReadout (engine.outputPeakMaxValid, engine.outputPeakMaxDb + outGain, false, sides, colour);

    if (bind == "out_over")
    {
        // Judged after the trim: a peak of -0.5 dBTP with +1 dB of trim is +0.5 and shows the
        // warning, while exactly 0 does not.
        shown = engine.outputPeakMaxValid && engine.outputPeakMaxDb + outGain > 0.0;
        return "over 0 dBTP";
    }

    if (bind == "st_label")
        return engine.readoutSlow ? "LUFS 10 s" : "LUFS-S";
    if (bind == "offset_value")
        return "--";
    if (bind == "format_line")
        return formatLine (processor->getSampleRate());
    if (bind == "delay_value")
        return juce::String (juce::roundToInt (delayMs())) + " ms";
    if (bind == "trim_ref_value")
        return formatSignedDb (engine.referenceTrimDb) + " dB";
    if (bind == "trim_out_value")
        return formatSignedDb (engine.outputTrimDb) + " dB";
    if (bind == "preset_name")
        return "no preset";

    if (bind == "session_name")
    {
        // An empty name gets a fixed word; any other is fitted to the width at the small text's
        // letter height.
        const auto name = processor->getStudioName();
        return name.isEmpty() ? juce::String ("untitled")
                              : fitText (name, wordsFontForXHeight (smallTextXHeight), sessionNameWidth);
    }

    if (bind == "wave_ref_time")
    {
        shown = loaded;
        return formatMinutesSeconds (s.positionSeconds);
    }

    if (bind == "wave_out_time")
    {
        float point = 0.0f;
        double seconds = 0.0;
        // Asked for a single point only to obtain the duration; the point itself is dropped.
        // Seconds starts at 0, so the element stays hidden unless a positive duration is written.
        processor->getReferenceEngine().getLevelHistory (&point, 1, seconds);
        shown = seconds > 0.0;
        return formatMinutesSeconds (seconds);
    }

    // The reference rows, the selected name and any bind outside the table draw nothing yet.
    shown = false;
    return {};
}

bool KorvidEditor::isGainFieldOpen() const
{
    return false;
}

void KorvidEditor::drawGainEntry (juce::Graphics&, float, const juce::String&, const juce::Font&, juce::Colour) {}

void KorvidEditor::drawLevelElement (juce::Graphics&, const FaceElement&) {}

double KorvidEditor::delayMs() const
{
    return 0.0;
}

bool KorvidEditor::isDelayOn() const
{
    return false;
}
} // namespace korvid
