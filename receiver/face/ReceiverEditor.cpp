/*
 * Puts two layers of the same scale in one window and lets the sign-in screen decide which is
 * seen. The face is built and added first, because the screen borrows its typefaces and its
 * callback hides or shows it.
 */
#include "ReceiverEditor.h"

#include "FaceTexts.h"

namespace korvid
{
juce::AudioProcessorEditor* ReceiverProcessor::createEditor()
{
    return new ReceiverEditor (*this);
}

ReceiverEditor::ReceiverEditor (ReceiverProcessor& owner) : juce::AudioProcessorEditor (owner), face (owner)
{
    setSize (editorSize, editorSize);
    setOpaque (true);

    const auto transform = juce::AffineTransform::scale (scale);
    face.setTopLeftPosition (0, 0);
    face.setTransform (transform);
    addAndMakeVisible (face);

    auto callbacks = accountSignInCallbacks (
        owner.getAccount(), [&owner] { return owner.isSignedIn(); }, [this] (bool shown) { face.setVisible (! shown); });

    // Its first check runs at once and shows it while signed out.
    signIn = std::make_unique<SignInScreen> (ReceiverFace::faceStateIndex, face.getWordsTypeface(),
                                             face.getNumbersTypeface(), std::move (callbacks));
    signIn->setTopLeftPosition (0, 0);
    signIn->setTransform (transform);
    addChildComponent (*signIn);
}

ReceiverEditor::~ReceiverEditor()
{
    // Destroyed while the face still exists, since its callback reaches into the face.
    signIn.reset();
}

void ReceiverEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (faceTexts::colours::editorBackground));
}
} // namespace korvid
