#pragma once
// The receiver plug-in's editor: the face at a scale of 1.1 with the sign-in screen over it while
// nobody is signed in, wired to the processor's account client. Message thread only.

#include "ReceiverFace.h"

#include "shared/SignInScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvid
{
class ReceiverEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr float scale = 1.1f;
    static constexpr int editorSize = 308;

    explicit ReceiverEditor (ReceiverProcessor& processor);
    /** The sign-in screen goes first, then the face. */
    ~ReceiverEditor() override;

    void paint (juce::Graphics&) override;

    ReceiverFace& getFace() noexcept { return face; }
    SignInScreen& getSignInScreen() noexcept { return *signIn; }

private:
    ReceiverFace face;
    std::unique_ptr<SignInScreen> signIn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceiverEditor)
};
} // namespace korvid
