#pragma once
// The sender plug-in's editor: a thin frame that holds the face at a scale of 1.1 and the sign-in
// screen on top of it, wired to the processor's account client. Message thread only.

#include "KorvidEditor.h"

#include "shared/SignInScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace korvid
{
class KorvidProcessor;

class FaceWindow final : public juce::AudioProcessorEditor
{
public:
    static constexpr float scale = 1.1f;

    explicit FaceWindow (KorvidProcessor& processor);
    /** The sign-in screen goes first, then the face. */
    ~FaceWindow() override;

    void paint (juce::Graphics&) override;
    void childBoundsChanged (juce::Component* child) override;

    KorvidEditor& getFace() noexcept { return editor; }
    SignInScreen& getSignInScreen() noexcept { return *signIn; }

private:
    void sizeToFace();

    KorvidEditor editor;
    std::unique_ptr<SignInScreen> signIn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaceWindow)
};
} // namespace korvid
