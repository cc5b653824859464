#pragma once
// The options every new listen link gets: the four lifetimes the panel offers, and the link
// defaults kept in the shared settings that the bounce watcher sends with.

#include <juce_data_structures/juce_data_structures.h>

class BounceWatcher;

struct ExpiryChoice
{
    int days;
    bool burn; // the link dies after one play
    const char* label;
};

inline constexpr ExpiryChoice expiryChoices[] = {
    { 1, false, "24 hours" },
    { 3, false, "3 days" },
    { 7, false, "7 days" },
    { 1, true, "after 1 play" },
};

inline constexpr int defaultExpiryIndex = 2;

/** index clamped to the table. */
int clampExpiryIndex (int index) noexcept;

/** The PIN's digits alone. */
juce::String pinDigits (const juce::String& text);

/** The watcher's link defaults as the shared settings hold them (the stored days and burn, not the
    index, rule the automatic uploads). */
void loadLinkDefaults (BounceWatcher& watcher, const juce::PropertiesFile& settings);

/** The panel's choice made the watcher's defaults; with settings, reloaded, written and saved. */
void applyLinkOptions (BounceWatcher& watcher, juce::PropertiesFile* settings, int expiryIndex,
                       const juce::String& pinText, bool download, bool copyLink);

/** Writes the watcher's defaults under their keys (the index given, clamped). */
void saveLinkDefaults (const BounceWatcher& watcher, juce::PropertiesFile& settings, int expiryIndex);
