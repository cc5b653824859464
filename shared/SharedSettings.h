#pragma once
// The per-user settings file that every deliverable shares: the account token (so that signing in
// once signs in all of them) and a handful of user choices.

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace korvid
{
/** Key names of the shared file; each key belongs to the part that writes it. */
namespace SettingsKeys
{
    inline constexpr auto listenLaterToken = "listenLaterToken";
    inline constexpr auto pendingSaveTitle = "pendingSaveTitle";
    inline constexpr auto pendingSaveAt = "pendingSaveAt";
    inline constexpr auto faceTips = "faceTips";
    inline constexpr auto bounceFolder = "bounceFolder";
    inline constexpr auto bounceExpiryDays = "bounceExpiryDays";
    inline constexpr auto bounceExpiryIdx = "bounceExpiryIdx";
    inline constexpr auto bounceBurn = "bounceBurn";
    inline constexpr auto bounceDownload = "bounceDownload";
    inline constexpr auto bounceCopyLink = "bounceCopyLink";
    inline constexpr auto bouncePin = "bouncePin";
    inline constexpr auto introSeen = "introSeen";
    inline constexpr auto introDone = "introDone";
    inline constexpr auto helperWinX = "helperWinX";
    inline constexpr auto helperWinY = "helperWinY";
    inline constexpr auto folderMoveCloudNoted = "folderMoveCloudNoted";
}

/** The folder of the shared file: "HalvoryAudio" (or "HalvoryAudio-" + KORVID_SETTINGS_NS when that
    is set, even empty) under the user's configuration folder. */
juce::File sharedSettingsFolder();

/** The shared folder, made when missing and kept readable by the user alone. */
juce::File makeSharedSettingsFolder();

/** The options every deliverable opens the shared file with. */
juce::PropertiesFile::Options sharedSettingsOptions();

/** Points settings at the shared file, keeps its folder readable by the user alone, and stores a
    token that an older version wrote in the clear in its protected form. */
void openSharedSettings (juce::ApplicationProperties& settings);

/** The account token as plain text, or "" when signed out (or when the stored value cannot be
    opened). Reads the copy in memory: callers reload when they must see another program's change. */
juce::String readAccountToken (juce::PropertiesFile& settings);

/** A plug-in's signed-in latch: set the first time an account token is seen, and kept. */
class SignedInLatch
{
public:
    /** True once set; while unset, reloads the file first, so that a sign-in in another program is
        noticed. Message thread. */
    bool check (juce::ApplicationProperties& settings);

    /** Any thread, the audio thread included: no reload, no lock. */
    bool isSet() const noexcept { return latched.load(); }

private:
    std::atomic<bool> latched { false };
};

/** Reloads the file, stores the token protected (removes the key for ""), saves at once. False when
    the token could not be protected or the file not saved; nothing is ever stored in the clear. */
bool writeAccountToken (juce::PropertiesFile& settings, const juce::String& token);
}
