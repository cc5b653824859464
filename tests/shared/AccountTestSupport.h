#pragma once
// What the account client's tests share: the shared fixture service, a client on an isolated
// settings file, the message loop, and a script that plays the browser.

#include "shared/ListenLaterClient.h"
#include "shared/SharedSettings.h"

#include "tests/service/ServiceTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/common/MessageLoop.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

namespace korvid::test
{
using tools::dispatchUntil;

inline void dispatchFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The requests the fixture has logged, oldest first. */
inline Json loggedRequests()
{
    const auto log = curl ({ fixtureUrl() + "/_test/log" }).json();
    return log.is_object() && log.contains ("requests") ? log["requests"] : log;
}

/** The requests to one path since the log was cleared. */
inline std::vector<Json> requestsTo (const std::string& path)
{
    std::vector<Json> found;

    for (const auto& r : loggedRequests())
        if (r.value ("path", "") == path)
            found.push_back (r);

    return found;
}

/** A header of a logged request (case-insensitive name), or "". */
inline std::string headerOf (const Json& request, const std::string& name)
{
    for (const auto& h : request["headers"])
        if (juce::String (h[0].get<std::string>()).equalsIgnoreCase (juce::String (name)))
            return h[1].get<std::string>();

    return {};
}

inline void clearLog() { curl ({ "-X", "DELETE", fixtureUrl() + "/_test/log" }); }

inline void revokeToken (const std::string& token)
{
    curl ({ "-X", "POST", "--data-binary", Json { { "token", token } }.dump(), fixtureUrl() + "/_test/tokens/revoke" });
}

/** A browser that signs a new local account in on the stand-in's page and follows the redirect
    to the loopback callback, keeping the callback's answer in $ORVO_OPENED.reply. With FORGE set it
    first sends the callback a token of its own without the one-time value, as a hostile page
    would, and keeps that answer in $ORVO_OPENED.forged. */
inline const char* const signingBrowser = R"(
echo "$1" >> "$ORVO_OPENED"
cb=$(python3 -c 'import sys, urllib.parse as u; print(u.parse_qs(u.urlsplit(sys.argv[1]).query)["cb"][0])' "$1")
if [ -n "$FORGE" ]; then
    port=$(python3 -c 'import sys, urllib.parse as u; print(u.urlsplit(sys.argv[1]).port)' "$cb")
    curl -s -D - "http://127.0.0.1:$port/cb?token=forged-token" > "$ORVO_OPENED.forged"
fi
location=$(curl -s -o /dev/null -w '%{redirect_url}' --data-urlencode "cb=$cb" \
    --data-urlencode "email=$EMAIL" --data-urlencode "password=correct horse battery" \
    --data "action=create" "${1%%/apps/*}/apps/korvid/auth")
curl -s -D - "$location" > "$ORVO_OPENED.reply"
)";

/** A client on its own settings file, against the shared fixture; rules and log start empty, and
    the service's clock (which the service's own tests move on) is this machine's. */
struct AccountTest : ::testing::Test
{
    IsolatedSettings isolated;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ApplicationProperties settings;
    std::unique_ptr<ListenLaterClient> client;
    TempFolder browserFolder;
    juce::File opened = browserFolder / "opened.txt";

    void SetUp() override
    {
        clearRules (fixtureUrl());
        clearLog();
        alignClock (fixtureUrl());
        openSharedSettings (settings);
        client = std::make_unique<ListenLaterClient> (settings);
        useBrowser ("printf '%s\\n' \"$1\" >> \"$ORVO_OPENED\"\n");
    }

    void TearDown() override
    {
        client.reset();
        clearRules (fixtureUrl());
        ::unsetenv ("BROWSER");
    }

    juce::PropertiesFile& file() { return *settings.getUserSettings(); }

    std::string signInNewAccount (std::optional<std::int64_t> cap = {})
    {
        const auto token = makeAccount (fixtureUrl(), uniqueEmail(), cap);
        EXPECT_FALSE (token.empty());
        EXPECT_TRUE (writeAccountToken (file(), token));
        return token;
    }

    /** $BROWSER becomes a shell script with this body; "$1" is the address it is sent to and
        $ORVO_OPENED a file it may write to. */
    void useBrowser (const juce::String& body)
    {
        const auto script = browserFolder / "browser";
        script.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
        script.setExecutePermission (true);
        ::setenv ("BROWSER", script.getFullPathName().toRawUTF8(), 1);
        ::setenv ("ORVO_OPENED", opened.getFullPathName().toRawUTF8(), 1);
    }

    juce::StringArray openedAddresses() const
    {
        return juce::StringArray::fromLines (opened.loadFileAsString().trimEnd());
    }

    bool waitForOpened (int count, int timeoutMs = 10000)
    {
        return dispatchUntil ([&] { return opened.existsAsFile() && openedAddresses().size() >= count; }, timeoutMs);
    }
};
}
