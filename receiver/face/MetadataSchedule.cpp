#include "MetadataSchedule.h"

#include "PastedText.h"

namespace korvid
{
bool MetadataSchedule::tick (bool running, const std::string& code)
{
    if (! running || code.empty())
    {
        if (! fetchedCode.empty())
            forget();

        return false;
    }

    if (code != fetchedCode)
    {
        forget();
        fetchedCode = code;
        return true;
    }

    if (! sender.empty() || ++fetchTicks < retryTicks)
        return false;

    fetchTicks = 0;
    return true;
}

bool MetadataSchedule::apply (const std::string& code, const std::string& senderName, const std::string& titleText)
{
    // A late answer for an earlier connection must not name this one's studio or end its fetches.
    if (code.empty() || code != fetchedCode)
        return false;

    sender = trimBlanks (senderName);
    title = trimBlanks (titleText);
    return true;
}

void MetadataSchedule::forget()
{
    fetchedCode.clear();
    sender.clear();
    title.clear();
    fetchTicks = 0;
}
} // namespace korvid
