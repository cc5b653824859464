#pragma once
// The sign-in prompt that covers a plug-in's face while the user is signed out: the wordmark, the
// prompt, a round sign-in button from the face art and a link to a paste-a-code mode. It knows no
// account client: its owner hands it the callbacks below. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace korvid
{
/** What a face connects its sign-in screen to; an empty callback is skipped. */
struct SignInCallbacks
{
    std::function<bool()> isSignedIn;
    std::function<void()> startSignIn;
    std::function<void (const juce::String& code)> signInWithCode;
    std::function<juce::String()> statusText;
    std::function<void (bool shown)> signInShowing;
};

class ListenLaterClient;

/** The callbacks of a plug-in's screen: signing in through client, the signed-in check and the
    visibility handed over as they are. client outlives the screen. */
SignInCallbacks accountSignInCallbacks (ListenLaterClient& client, std::function<bool()> isSignedIn,
                                        std::function<void (bool shown)> signInShowing);

class SignInScreen final : public juce::Component, private juce::Timer
{
public:
    /** faceState: 0 open, 1 collapsed, 2 receiver (the face art's states). Checks at once whether
        the user is signed in and reports the visibility through signInShowing. */
    SignInScreen (int faceState, juce::Typeface::Ptr wordsTypeface, juce::Typeface::Ptr numbersTypeface,
                  SignInCallbacks callbacks);
    ~SignInScreen() override;

    /** The owner's face changed state: the screen takes that state's size and layout. */
    void setFaceState (int state);
    /** Shows or hides the code field; it is emptied both ways, and focused when shown. */
    void setPasteMode (bool on);
    void layout();

    //==============================================================================
    // Read by the owner's tests and tools
    struct Boxes
    {
        juce::Rectangle<float> promptBox, button, buttonLabelBox, linkBox, wordmarkBox, buttonHitArea;
        juce::Rectangle<int> codeField;
        float promptSize = 0, labelSize = 0, linkSize = 0, plateInset = 0;
    };

    const Boxes& getBoxes() const noexcept { return boxes; }
    bool isPasteMode() const noexcept { return pasteMode; }
    /** What the link line says now. */
    juce::String linkText() const;
    juce::TextEditor& getCodeField() noexcept { return codeEditor; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    bool onButton (juce::Point<float> p) const;
    juce::String promptText() const;
    void returnPressed();

    int faceState = 0;
    juce::Typeface::Ptr wordsTypeface, numbersTypeface;
    SignInCallbacks callbacks;
    Boxes boxes;
    bool pressed = false;
    bool linkHover = false;
    bool pasteMode = false;
    bool primed = false;
    bool lastShown = false;
    juce::String lastStatus;
    juce::TextEditor codeEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignInScreen)
};
} // namespace korvid
