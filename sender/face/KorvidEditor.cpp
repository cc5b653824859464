/*
 * Shows the sender's face and keeps it up to date from the processor. A timer tick copies the
 * engine's snapshot and levels into members, runs the small state steps and asks for a repaint;
 * paint then draws the panel, the elements and the overlays, back to front. Whether the face is
 * open is stored in the processor and mirrored here, and that mirror selects both the art and the
 * editor's size. Each paint also leads to a measurement of the message loop, which decides how
 * soon a tick may ask for another repaint.
 */
#include "KorvidEditor.h"

#include "FaceFormats.h"

#include "sender/engine/KorvidProcessor.h"

namespace korvid
{
namespace
{
constexpr int timerHz = 30;
constexpr double studioOpeningGapMs = 3000.0;
// Compared with the account client's status as a whole string, so both texts must stay identical
// for saveRecovered to become true.
constexpr auto recoveredStatus = "recovered your last save.";
const juce::Colour accent (226, 150, 70);

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Read once per process: "nofollow" keeps the face in the state it has. */
bool followsProcessorFaceState()
{
    // An unset variable reads as empty, which differs from "nofollow", so following is the
    // default.
    static const bool follows = juce::SystemStats::getEnvironmentVariable ("KORVID_SNAPSHOT_MUTATE", {}) != "nofollow";
    return follows;
}
} // namespace

KorvidEditor::KorvidEditor (KorvidProcessor& p) : processor (&p)
{
    setWantsKeyboardFocus (true);
    // Must be read before sizeToFaceState, which picks the design size from this copy.
    faceOpen = processor->faceOpen.load();
    sizeToFaceState();
    processor->getAccount().refreshAccount();
    startTimerHz (timerHz);
    // Runs one tick at once, so the engine copies are filled before the first paint.
    timerCallback();
}

KorvidEditor::~KorvidEditor()
{
    stopTimer();
}

void KorvidEditor::sizeToFaceState()
{
    const auto size = faceDesignSize (faceStateIndex());
    setSize (juce::roundToInt (size.x), juce::roundToInt (size.y));
}

void KorvidEditor::setFaceOpen (bool open)
{
    // Writes the processor's flag as well as the copy; if only the copy changed, the next tick
    // would see a difference and switch the face back.
    processor->faceOpen = open;
    faceOpen = open;
    sizeToFaceState();
    repaint();
}

FaceModel KorvidEditor::buildFaceModel()
{
    auto& client = processor->getAccount();
    FaceModel m;
    m.signedIn = processor->hasAccountToken();
    m.live = processor->getLiveCode().isNotEmpty();
    m.saving = client.getState() == ListenLaterClient::State::saving;
    m.signingIn = client.getState() == ListenLaterClient::State::signingIn;
    m.saveRecovered = client.getStatus() == recoveredStatus;
    // A recovered save takes precedence: linkReady stays false while that status stands, even if a
    // link exists.
    m.linkReady = client.getLink().isNotEmpty() && ! m.saveRecovered;
    m.reachabilityWarning = m.live && processor->getNetworkSender().getReachabilityWarning();
    m.studioName = processor->getStudioName();
    const auto rate = kiloHertzText (processor->getSampleRate());
    m.rateText = (rate.isEmpty() ? juce::String ("--") : rate) + " kHz";
    return m;
}

void KorvidEditor::refreshEngineCopies()
{
    engine = processor->getReferenceEngine().getSnapshot();
}

void KorvidEditor::timerCallback()
{
    const auto t = now();
    auto& references = processor->getReferenceEngine();

    refreshEngineCopies();
    copySetMenuInfo();

    for (int c = 0; c < 2; ++c)
    {
        referenceMomentary[(size_t) c] = references.getReferenceMomentary (c);
        outputMomentary[(size_t) c] = references.getOutputMomentary (c);
    }

    // The processor's flag wins over the editor's copy, so a change made there reaches the face on
    // the next tick.
    if (followsProcessorFaceState() && faceOpen != processor->faceOpen.load())
        setFaceOpen (processor->faceOpen.load());

    resetConfirmWhenNotListening();
    updateCollapsedWarning();
    armRecordingAfterSignIn();
    streamAfterSignIn();
    copyNewLink (t);
    stepTooltip();

    // The limit starts at 0, so ticks repaint freely until the first probe has answered.
    if (nextPaintAllowedMs <= t)
        repaint();
}

void KorvidEditor::copySetMenuInfo() {}

void KorvidEditor::resetConfirmWhenNotListening()
{
    // The clamp keeps the index within the three slots whatever number the snapshot carries.
    const auto& selected = engine.slots[(size_t) juce::jlimit (0, 2, (int) engine.selectedSlot)];
    const bool listeningCondition =
        selected.state == SlotState::loaded && engine.hostPlaying && engine.listening && ! engine.bypass;

    if (confirm != 0 && ! listeningCondition)
        confirm = 0;
}

void KorvidEditor::updateCollapsedWarning() {}

void KorvidEditor::armRecordingAfterSignIn() {}

void KorvidEditor::streamAfterSignIn() {}

void KorvidEditor::copyNewLink (double t)
{
    auto& client = processor->getAccount();
    const auto& link = client.getLink();

    // The last link is kept in the processor, not the editor, so a newly created editor does not
    // copy the same link again.
    if (link.isEmpty() || link == processor->lastLinkSeen)
        return;

    // Marked as seen before the gap test: a link that arrives within the gap is copied to the
    // clipboard but does not open the studio later.
    processor->lastLinkSeen = link;
    juce::SystemClipboard::copyTextToClipboard (link);

    // A burst of new links opens the studio once.
    if (t - processor->lastStudioOpeningMs < studioOpeningGapMs)
        return;

    // The gap counts from the last opening, not the last link. After an opening at 10000 ms, a
    // link at 12000 is only copied, while one at 13000 opens the studio again.
    processor->lastStudioOpeningMs = t;
    client.openStudio (link.fromLastOccurrenceOf ("/", false, false));
}

void KorvidEditor::stepTooltip() {}

void KorvidEditor::postPaintProbe()
{
    // Several paints can happen before the loop reaches the message; one probe at a time keeps
    // them from queueing up.
    if (paintProbePending)
        return;

    paintProbePending = true;
    const auto t0 = now();

    // The editor may be deleted before this message runs; the safe pointer is then null and
    // nothing is touched.
    juce::MessageManager::callAsync (
        [weak = juce::Component::SafePointer<KorvidEditor> (this), t0]
        {
            if (auto* editor = weak.getComponent())
            {
                // The next timer-driven repaint waits as long as the message loop took to come back.
                const auto t = now();
                // A probe posted at 1000 ms that runs at 1080 ms holds timer repaints back until
                // 1160 ms.
                editor->nextPaintAllowedMs = t + (t - t0);
                editor->paintProbePending = false;
            }
        });
}

void KorvidEditor::paint (juce::Graphics& g)
{
    postPaintProbe();

    if (! metrics.exists())
        metrics = FaceTypeMetrics::make (wordsFont(), numbersFont());

    resetLaidOutHitAreas();
    const auto model = buildFaceModel();
    layoutHitAreas();
    looks = buildKeyLooks();

    faceArt().drawPanel (g, faceStateIndex(), looks);
    drawElements (g);

    if (faceOpen)
        drawStatusLines (g);

    drawDropHighlight (g);
    drawTitleFieldOutline (g);
    drawOverlays (g, model);
    drawTooltip (g);
}

void KorvidEditor::resetLaidOutHitAreas() {}

void KorvidEditor::layoutHitAreas() {}

KeyLooks KorvidEditor::buildKeyLooks()
{
    return {};
}

void KorvidEditor::drawStatusLines (juce::Graphics&) {}

void KorvidEditor::drawDropHighlight (juce::Graphics& g)
{
    if (dropRow < 0)
        return;

    g.setColour (accent);
    // Rows count from 0 but key names from 1, so row 0 outlines "ref1".
    g.drawRoundedRectangle (keyRect ("ref" + juce::String (dropRow + 1)).expanded (1.5f), 3.0f, 1.2f);
}

void KorvidEditor::drawTitleFieldOutline (juce::Graphics& g)
{
    if (nameFieldPurpose == 0 || titleField.isEmpty())
        return;

    g.setColour (accent);
    g.drawRoundedRectangle (titleField.reduced (1.0f), 3.0f, 1.0f);
}

void KorvidEditor::drawOverlays (juce::Graphics&, const FaceModel&) {}

void KorvidEditor::drawTooltip (juce::Graphics&) {}
} // namespace korvid
