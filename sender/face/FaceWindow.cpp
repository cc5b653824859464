/*
 * Frames the face and the sign-in screen under one scale and lets the window's size follow the
 * face's. When the face changes its bounds, childBoundsChanged passes the open or closed state to
 * the sign-in screen and then resizes the window.
 */
#include "FaceWindow.h"

#include "sender/engine/KorvidProcessor.h"
#include "shared/FaceTypefaces.h"

namespace korvid
{
juce::AudioProcessorEditor* KorvidProcessor::createEditor()
{
    return new FaceWindow (*this);
}

FaceWindow::FaceWindow (KorvidProcessor& owner) : juce::AudioProcessorEditor (owner), editor (owner)
{
    setOpaque (true);

    // The children keep laying themselves out in unscaled units; only the transform enlarges them.
    const auto transform = juce::AffineTransform::scale (scale);
    editor.setTopLeftPosition (0, 0);
    editor.setTransform (transform);
    addAndMakeVisible (editor);

    // The last callback hides the face while the sign-in screen shows.
    auto callbacks = accountSignInCallbacks (
        owner.getAccount(), [&owner] { return owner.isSignedIn(); }, [this] (bool shown) { editor.setVisible (! shown); });

    // Its first check runs at once and shows it while signed out.
    signIn = std::make_unique<SignInScreen> (editor.isFaceOpen() ? 0 : 1, orvoType::wordsTypeface(),
                                             orvoType::numbersTypeface(), std::move (callbacks));
    signIn->setTopLeftPosition (0, 0);
    signIn->setTransform (transform);
    // Unlike addAndMakeVisible, this leaves the visibility as the screen has set it.
    addChildComponent (*signIn);

    sizeToFace();
}

FaceWindow::~FaceWindow()
{
    // Its callback uses editor, which must therefore still exist.
    signIn.reset();
}

void FaceWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (238, 238, 236));
}

void FaceWindow::childBoundsChanged (juce::Component* child)
{
    if (child != &editor)
        return;

    // signIn is null until the constructor has made it.
    if (signIn != nullptr)
        signIn->setFaceState (editor.isFaceOpen() ? 0 : 1);

    sizeToFace();
}

void FaceWindow::sizeToFace()
{
    // getWidth and getHeight ignore the transform, so the scale is applied here: 500 becomes 550.
    setSize (juce::roundToInt ((float) editor.getWidth() * scale),
             juce::roundToInt ((float) editor.getHeight() * scale));
}
} // namespace korvid
