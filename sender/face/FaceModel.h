#pragma once
// The sender editor's snapshot of account, stream and take state that every key and text reads,
// built afresh whenever the face needs the current situation.

#include <juce_core/juce_core.h>

namespace korvid
{
struct FaceModel
{
    bool signedIn = false;  // the settings as loaded hold a token
    bool live = false;      // the processor holds a live code
    bool recording = false; // a take is recording
    bool armed = false;     // a take is armed and waits for the transport
    bool saving = false;    // the account client is saving
    bool signingIn = false; // the account client is signing in
    bool linkReady = false; // the client has a link that is not a recovered save's
    bool saveRecovered = false;
    bool noRetry = false;
    bool reachabilityWarning = false; // live, and listeners cannot reach us
    float progress = 0.0f;            // of the upload, 0..1
    double takeSeconds = 0.0;
    juce::String studioName; // empty while the computer's name is in use
    juce::String rateText;   // "48 kHz", "44.1 kHz"; "-- kHz" while the rate is unknown
};
} // namespace korvid
