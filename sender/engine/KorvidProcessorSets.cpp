// The processor's saved sets of references: the face's set menu reads and changes them through
// these, and the library keeps them in "sets.json".

#include "KorvidProcessor.h"

#include "sender/references/LibraryFolder.h"
#include "sender/references/ReferenceLibrary.h"

#include <algorithm>

namespace korvid
{
// Builds a fresh snapshot for the menu from two sources: the saved sets as read from the library
// now, and the names the engine's slots hold at this moment. Nothing is cached, so each call reads
// the sets again.
SetMenuInfo KorvidProcessor::getSetMenuInfo()
{
    SetMenuInfo info;
    info.currentSet = currentSet;
    info.setChosen = currentSet.isNotEmpty();

    const auto sets = readSets (referencesFolder (settings));
    const ReferenceSet* chosen = nullptr;

    for (const auto& set : sets)
    {
        info.setNames.add (set.name);
        info.setRefCounts.add ((int) std::count_if (set.refs.begin(), set.refs.end(),
                                                    [] (const juce::String& ref) { return ref.isNotEmpty(); }));

        // The first set with the current name wins should the list hold that name twice. The
        // pointer aims into sets, which is why sets has to outlive the slot loop below.
        if (chosen == nullptr && info.setChosen && set.name == currentSet)
            chosen = &set;
    }

    for (int slot = 0; slot < ReferenceEngine::numSlots; ++slot)
    {
        const auto name = referenceEngine.getSlotLibraryName (slot);

        if (name.isNotEmpty())
            ++info.filledSlots;

        // Compares by name and by position: the same references in swapped slots count as edited,
        // and so does a slot emptied since the set was loaded.
        if (chosen != nullptr && name != chosen->refs[(size_t) slot])
            info.edited = true;
    }

    // A chosen set that is gone differs as soon as anything is loaded.
    if (info.setChosen && chosen == nullptr)
        info.edited = info.filledSlots > 0;

    return info;
}

// An unknown name returns before a slot is touched, so the loaded references and currentSet stay
// as they were.
void KorvidProcessor::loadSet (const juce::String& name)
{
    const auto set = findSet (referencesFolder (settings), name);

    if (! set)
        return;

    // All slots are emptied first, because the loop below skips empty names: a set with only its
    // first name filled would otherwise leave the old references in the later slots.
    for (int slot = 0; slot < ReferenceEngine::numSlots; ++slot)
        referenceEngine.clearSlot (slot);

    // The fourth name is carried in the set, never loaded.
    for (int slot = 0; slot < ReferenceEngine::numSlots; ++slot)
        if (set->refs[(size_t) slot].isNotEmpty())
            referenceEngine.loadSlotFromLibrary (slot, set->refs[(size_t) slot]);

    applySyncToSlots();
    currentSet = name;
    markStateChanged();
}

bool KorvidProcessor::saveSetAs (const juce::String& name)
{
    ReferenceSet set;
    set.name = name;

    for (int slot = 0; slot < ReferenceEngine::numSlots; ++slot)
        set.refs[(size_t) slot] = referenceEngine.getSlotLibraryName (slot);

    if (! saveNamedSet (referencesFolder (settings), set))
        return false;

    // Moves only after the write succeeded, so a failed save leaves the menu on the set it showed
    // before.
    currentSet = name;
    return true;
}

bool KorvidProcessor::saveSet()
{
    return currentSet.isNotEmpty() && saveSetAs (currentSet);
}

bool KorvidProcessor::renameSet (const juce::String& newName)
{
    if (newName.trim().isEmpty())
        return false;

    // With no set chosen there is nothing to rename, so the name given becomes a new set made from
    // the current slots.
    if (currentSet.isEmpty())
        return saveSetAs (newName);

    if (! renameNamedSet (referencesFolder (settings), currentSet, newName))
        return false;

    currentSet = newName;
    return true;
}

// Brings the slots in line with the sync switch, writing only to those that differ.
void KorvidProcessor::applySyncToSlots()
{
    const bool on = syncSwitch.load();

    for (int slot = 0; slot < ReferenceEngine::numSlots; ++slot)
        if (referenceEngine.getSlotSync (slot) != on)
            referenceEngine.setSlotSync (slot, on);
}
}
