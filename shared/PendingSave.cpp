// The account client's note of an upload under way, and the recovery of its link at the next start
// when the upload was cut off before its answer.

#include "ClientJobs.h"
#include "SharedSettings.h"
#include "WebText.h"

namespace korvid
{
namespace
{
constexpr juce::uint64 noteLifetimeMs = 86400000; // 24 h
constexpr juce::uint64 matchWindowMs = 900000;    // 15 min, either side

/** The url of the first link with this title made within the window around at; "" when none. */
juce::String matchingLink (const juce::var& answer, const juce::String& title, juce::int64 at)
{
    const auto* links = answer.getProperty ("links", {}).getArray();

    if (links == nullptr)
        return {};

    for (const auto& entry : *links)
    {
        const auto made = jsonWholeNumber (entry.getProperty ("createdAt", {}));
        const auto distance =
            made >= at ? (juce::uint64) made - (juce::uint64) at : (juce::uint64) at - (juce::uint64) made;
        const auto linkTitle = entry.getProperty ("title", {});

        if (linkTitle.isString() && linkTitle.toString() == title && distance < matchWindowMs)
        {
            const auto url = entry.getProperty ("url", {});
            return url.isString() ? url.toString() : juce::String();
        }
    }

    return {};
}

/** What the recovery job found. */
struct Recovery
{
    enum class Outcome
    {
        keep, // no answer, or no studio token: the next start tries again
        drop, // refused: the note goes
        apply // the list came: the note goes, and a link found is shown
    };

    Outcome outcome = Outcome::keep;
    juce::String url;
};
} // namespace

void ListenLaterClient::setPendingSave (const juce::String& title)
{
    if (auto* file = settings.getUserSettings())
    {
        file->reload();
        file->setValue (SettingsKeys::pendingSaveTitle, title);
        file->setValue (SettingsKeys::pendingSaveAt, juce::String (juce::Time::currentTimeMillis()));
        file->save();
    }
}

void ListenLaterClient::clearPendingSave()
{
    if (auto* file = settings.getUserSettings())
    {
        file->reload();
        file->removeValue (SettingsKeys::pendingSaveTitle);
        file->removeValue (SettingsKeys::pendingSaveAt);
        file->save();
    }
}

void ListenLaterClient::clearPendingSaveIf (const juce::String& title)
{
    if (auto* file = settings.getUserSettings())
    {
        file->reload();

        // A newer save noted meanwhile under another title stays.
        if (file->getValue (SettingsKeys::pendingSaveTitle) == title)
        {
            file->removeValue (SettingsKeys::pendingSaveTitle);
            file->removeValue (SettingsKeys::pendingSaveAt);
        }

        file->save();
    }
}

void ListenLaterClient::resumePendingSave()
{
    auto* file = settings.getUserSettings();

    if (file == nullptr)
        return;

    const auto title = file->getValue (SettingsKeys::pendingSaveTitle);
    const auto at = file->getValue (SettingsKeys::pendingSaveAt).getLargeIntValue();

    if (title.isEmpty() || at <= 0)
        return;

    // Unsigned, so that a note stamped in the future counts as old too.
    if ((juce::uint64) juce::Time::currentTimeMillis() - (juce::uint64) at > noteLifetimeMs)
    {
        clearPendingSave();
        return;
    }

    const auto accountToken = token();

    if (accountToken.isEmpty())
    {
        clearPendingSave();
        return;
    }

    runThenFinish (
        [accountToken, title, at] (JobState& jobState)
        {
            Recovery found;
            const auto [address, studioStatus] = jobState.requests.studioLink (accountToken);

            // A refused studio link drops the note; the account token is the account check's business.
            if (studioStatus == 401)
            {
                found.outcome = Recovery::Outcome::drop;
                return found;
            }

            const auto studioToken = studioTokenOf (address);

            if (studioToken.isEmpty())
                return found;

            const auto answer = jobState.requests.links (studioToken);

            if (answer.status == 200)
            {
                found.outcome = Recovery::Outcome::apply;
                found.url = matchingLink (answer.json, title, at);
            }
            else if (answer.status > 0)
            {
                found.outcome = Recovery::Outcome::drop;
            }

            return found;
        },
        [title] (ListenLaterClient& client, const Recovery& found)
        {
            if (found.outcome == Recovery::Outcome::keep)
                return;

            client.clearPendingSaveIf (title);

            if (found.outcome == Recovery::Outcome::apply && found.url.isNotEmpty())
            {
                client.status = "recovered your last save.";
                client.link = found.url;
            }
        });
}
} // namespace korvid
