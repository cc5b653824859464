// The reference engine's gain match: the switches, the computation over the paired blocks, the
// status that poll keeps, and the gain carried across a reload.

#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace korvid
{
namespace
{
// The limit is symmetric around 0 dB, so a match can cut as far as it can boost.
double clampedMatchDb (double db) noexcept
{
    return std::clamp (db, -matchGainLimitDb, matchGainLimitDb);
}
}

// Switching on tries a computation at once; when the paired blocks give no loudness yet, pending
// stays true and updateMatchStatus tries again on later polls. The gain in force stays until a new
// one is found. Switching off drops it to 0 dB, even one typed by hand.
void ReferenceEngine::setGainMatch (int index, bool on)
{
    if (! isSlot (index))
        return;

    auto& slot = slots[(size_t) index];
    auto& m = slot.match;
    slot.matchOn = on;
    m.typed = false;
    m.computed = false;

    if (on)
    {
        // Set before the call because a successful computeMatch clears it.
        m.pending = true;
        computeMatch (index);
    }
    else
    {
        m.pending = false;
        m.manual = false;
        m.status = GainMatchState::off;
        m.hasComputed = false;
        m.appliedDb = 0.0;
    }

    publishSlot (index);
}

// Stops following the match but keeps the gain it reached, unlike setGainMatch with off.
void ReferenceEngine::freezeGainMatch (int index)
{
    if (! isSlot (index) || ! slots[(size_t) index].matchOn)
        return;

    auto& slot = slots[(size_t) index];
    auto& m = slot.match;
    slot.matchOn = false;
    // With 3 dB typed, then the match switched on but not yet computed, computed is false and
    // manual still true, so freezing keeps the 3 dB.
    m.manual = m.computed || m.manual;

    if (! m.manual)
        m.appliedDb = 0.0;

    m.status = GainMatchState::off;
    m.pending = false;
    m.computed = false;
    publishSlot (index);
}

void ReferenceEngine::setMatchGainDb (int index, double db)
{
    // A NaN has to be refused here, because clamping would let it through.
    if (! isSlot (index) || ! std::isfinite (db))
        return;

    auto& slot = slots[(size_t) index];
    auto& m = slot.match;
    slot.matchOn = false;
    m.computed = false;
    m.pending = false;
    m.status = GainMatchState::off;
    m.appliedDb = clampedMatchDb (db);
    m.manual = true;
    m.typed = true;
    publishSlot (index);
}

// True only when a new gain was applied. With no loudness yet the match fields stay untouched, so
// a pending request survives for the next try.
bool ReferenceEngine::computeMatch (int index)
{
    if (! isSlot (index))
        return false;

    auto& slot = slots[(size_t) index];

    if (slot.state != SlotState::loaded || references.get ((size_t) index) == nullptr)
        return false;

    const auto loudness = pairedLoudness (referenceHistory.data(), referenceHistory.size(), index,
                                          sharedSlots[(size_t) index].contentGeneration.load());

    if (! loudness)
        return false;

    bool applied = false;

    if (slot.matchOn)
    {
        auto& m = slot.match;
        // Each side counts with its trim: output -14 with trim 0 against reference -9 with trim -2
        // gives -14 - (-11) = -3 dB.
        m.hasComputed = true;
        // A near-silent stretch against a loud mix would ask for any gain at all.
        m.lastComputedDb = clampedMatchDb ((outputTrimDb.load() + loudness->output)
                                           - (referenceTrimDb.load() + loudness->reference));
        m.appliedDb = m.lastComputedDb;
        m.computed = true;
        m.pending = m.manual = m.typed = false;
        m.status = GainMatchState::matched;
        applied = true;
    }

    publishSlot (index);
    return applied;
}

// The index is not checked here, so the caller must pass a real slot.
void ReferenceEngine::updateMatchStatus (int index)
{
    auto& slot = slots[(size_t) index];
    auto& m = slot.match;
    const auto& reference = references.get ((size_t) index);
    const bool withAudio = slot.state == SlotState::loaded && reference != nullptr;
    m.reason = GainMatchState::none;

    if (withAudio && slot.matchOn)
    {
        if (reference->silent)
        {
            m.status = GainMatchState::waiting;
            m.reason = GainMatchState::silentFile;
            m.computed = false;
        }
        else if (reference->integratedValid)
        {
            // Success sets the status to matched, so the block below handles just the case without
            // a result.
            if (m.pending)
                computeMatch (index);

            if (! m.computed)
            {
                const bool playing = hostPlaying.load();
                m.status = playing ? GainMatchState::measuring : GainMatchState::waiting;
                m.reason = playing ? GainMatchState::none : GainMatchState::hostNotPlaying;
            }
        }
        else
        {
            m.status = GainMatchState::waiting;
            m.reason = GainMatchState::noFileLoudness;
            m.computed = false;
        }

        return;
    }

    // Reached with the switch off or no audio loaded. A gain set by hand outlives this while the
    // audio is there, and is dropped once it is gone.
    m.status = GainMatchState::off;
    m.computed = false;

    if (! withAudio)
        m.manual = m.typed = false;

    if (! m.manual)
        m.appliedDb = 0.0;
}

// Must run before the reload disturbs the match fields; restoreMatchOnInstall uses what is kept
// here.
void ReferenceEngine::rememberMatchForReload (Slot& slot)
{
    auto& m = slot.match;
    m.restorePending = (slot.matchOn && m.computed) || m.manual;
    m.restoreTyped = m.restorePending && m.typed && ! slot.matchOn;
    m.restoredDb = m.restorePending ? m.appliedDb : 0.0;
}

void ReferenceEngine::restoreMatchOnInstall (Slot& slot)
{
    auto& m = slot.match;
    m.computed = false;
    m.appliedDb = 0.0;
    m.pending = m.manual = m.typed = m.hasComputed = false;

    if (m.restorePending)
    {
        m.appliedDb = clampedMatchDb (m.restoredDb);

        // A carried gain counts as computed and leaves pending false, so new audio does not
        // trigger a fresh match by itself. Without one, the switch being on asks for a
        // computation.
        if (slot.matchOn)
        {
            m.lastComputedDb = m.appliedDb;
            m.hasComputed = m.computed = true;
            m.status = GainMatchState::matched;
        }
        else
        {
            m.manual = true;
            m.typed = m.restoreTyped;
        }
    }
    else if (slot.matchOn)
    {
        m.pending = true;
    }

    // The carried gain serves one install; a later one must not bring it back.
    m.restorePending = false;
}

void ReferenceEngine::clearMatch (Slot& slot)
{
    slot.matchOn = false;
    slot.match = {};
}
}
