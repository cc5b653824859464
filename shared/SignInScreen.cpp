/*
 * Draws and runs the signed-out prompt over a plug-in's face. A timer asks four times a second
 * whether the user is signed in, shows or hides the screen to match and reports changes to the
 * owner. The face state picks a row of fixed geometry, from which layout() derives the boxes that
 * painting and mouse handling both use, so what is drawn and what can be clicked stay together.
 * Clicks and a pasted code go out through the callbacks; their outcome comes back only through the
 * timer's polling.
 */
#include "SignInScreen.h"

#include "FaceArt.h"
#include "ListenLaterClient.h"
#include "Wordmark.h"

namespace korvid
{
namespace
{
const juce::Colour background (238, 238, 236);
const juce::Colour plate (223, 222, 215);
const juce::Colour ink (29, 29, 27);
const juce::Colour promptFill (20, 20, 19);
const juce::Colour promptOutline (40, 40, 38);
const juce::Colour promptInk (226, 224, 216);
const juce::Colour linkInk (150, 149, 145);
const juce::Colour orange (228, 111, 64);

constexpr auto openPrompt = "sign in to use orvo (it's free)";
constexpr auto collapsedPrompt = "sign in to use orvo\n(it's free)";
constexpr auto receiverPrompt = "sign in to use\norvo (it's free)";
constexpr auto buttonLabel = "sign in";
constexpr auto pasteLink = "browser didn't open? paste a code";
constexpr auto pasteHint = "paste the code from your account, then press return";
constexpr auto backLink = "back to the browser sign-in: press esc";

// The password character of the code field: the pasted code is the account token itself.
constexpr juce::juce_wchar codeMask = 0x2022;

// The table below fills these fields by position, so reordering members of the same type would
// swap their values without a compile error.
struct StateLayout
{
    juce::Rectangle<float> promptBox, button, wordmarkBox;
    float promptSize, labelSize, linkSize, plateInset;
};

// One row for each face state, in the order open, collapsed, receiver. Positions and sizes are in
// the units of that state's design size.
const StateLayout layouts[] = {
    { { 268.2f, 72.7f, 422.7f, 154.6f },
      { 404.5f, 236.5f, 109.0f, 109.0f },
      { 29.1f, 23.6f, 136.4f, 35.1f },
      22.0f,
      12.0f,
      9.6f,
      11.4f },
    { { 20.0f, 81.8f, 260.0f, 172.7f },
      { 72.7f, 263.6f, 100.0f, 100.0f },
      { 27.3f, 23.6f, 100.0f, 25.8f },
      18.0f,
      12.0f,
      9.6f,
      6.4f },
    { { 20.0f, 68.2f, 240.0f, 104.5f },
      { 70.4f, 168.1f, 91.0f, 91.0f },
      { 25.5f, 20.9f, 90.9f, 23.4f },
      18.0f,
      11.0f,
      8.8f,
      6.4f },
};

const StateLayout& layoutOf (int state)
{
    // A state outside the table takes the nearest row: 5 gives the receiver's, -1 the open one.
    return layouts[juce::jlimit (0, 2, state)];
}

juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height)
{
    return (typeface != nullptr ? juce::Font (typeface) : juce::Font()).withHeight (height);
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, juce::Font font,
               juce::Colour colour, juce::Justification justification = juce::Justification::centred)
{
    g.setColour (colour);
    g.setFont (font);
    // At most three lines, and a horizontal scale of 1.0 keeps JUCE from squeezing the letters to
    // make them fit.
    g.drawFittedText (text, box.toNearestInt(), justification, 3, 1.0f);
}
} // namespace

SignInCallbacks accountSignInCallbacks (ListenLaterClient& client, std::function<bool()> isSignedIn,
                                        std::function<void (bool shown)> signInShowing)
{
    SignInCallbacks callbacks;
    callbacks.isSignedIn = std::move (isSignedIn);
    callbacks.startSignIn = [&client] { client.startBrowserSignIn(); };
    callbacks.signInWithCode = [&client] (const juce::String& code) { client.signInWithCode (code); };
    callbacks.statusText = [&client] { return client.getStatus(); };
    callbacks.signInShowing = std::move (signInShowing);
    return callbacks;
}

SignInScreen::SignInScreen (int state, juce::Typeface::Ptr words, juce::Typeface::Ptr numbers,
                            SignInCallbacks callbacksToUse)
    : faceState (state), wordsTypeface (std::move (words)), numbersTypeface (std::move (numbers)),
      callbacks (std::move (callbacksToUse))
{
    // Holds because paint() fills the whole area first; JUCE then need not draw what lies behind.
    setOpaque (true);

    codeEditor.setJustification (juce::Justification::centred);
    codeEditor.setBorder ({});
    codeEditor.setIndents (0, 0);
    codeEditor.setPasswordCharacter (codeMask);
    codeEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    codeEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    codeEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    codeEditor.setColour (juce::TextEditor::textColourId, promptInk);
    codeEditor.setColour (juce::CaretComponent::caretColourId, promptInk);
    codeEditor.setColour (juce::TextEditor::highlightColourId, orange.withAlpha (0.35f));
    codeEditor.onReturnKey = [this] { returnPressed(); };
    codeEditor.onEscapeKey = [this]
    {
        setPasteMode (false);
        repaint();
    };
    // The hint is painted by the screen, not by the editor, so it has to go or come back as the
    // text changes.
    codeEditor.onTextChange = [this] { repaint(); };
    addChildComponent (codeEditor);

    setFaceState (state);

    startTimerHz (4);
    // The first tick would come only after 250 ms. Calling it here settles the visibility now,
    // which means signInShowing can run before the constructor has returned.
    timerCallback();
}

SignInScreen::~SignInScreen()
{
    stopTimer();
}

void SignInScreen::setFaceState (int state)
{
    faceState = state;
    const auto size = faceDesignSize (state);
    setSize (juce::roundToInt (size.x), juce::roundToInt (size.y));
    // setSize() calls resized() only when the size really changes, so the new state's boxes are
    // set here in any case.
    layout();
    repaint();
}

void SignInScreen::setPasteMode (bool on)
{
    pasteMode = on;
    // Emptied both ways, so that a code typed and left behind does not stay in the field.
    codeEditor.clear();
    codeEditor.setVisible (on);

    // Comes after setVisible(), since a hidden component cannot take the keyboard focus.
    if (on)
        codeEditor.grabKeyboardFocus();

    repaint();
}

void SignInScreen::layout()
{
    const auto& l = layoutOf (faceState);
    boxes.promptBox = l.promptBox;
    boxes.button = l.button;
    boxes.wordmarkBox = l.wordmarkBox;
    boxes.promptSize = l.promptSize;
    boxes.labelSize = l.labelSize;
    boxes.linkSize = l.linkSize;
    boxes.plateInset = l.plateInset;

    const auto& b = l.button;
    const auto& p = l.promptBox;
    // The label starts at 80% of the button's width and is centred on its middle. Open face: x =
    // 404.5 + 87.2 = 491.7, y = 236.5 + 54.5 - 12 = 279, height 24, so its centre is at 291, the
    // button's own.
    boxes.buttonLabelBox = { b.getX() + 0.8f * b.getWidth(), b.getY() + 0.5f * b.getHeight() - l.labelSize, 160.0f,
                             2.0f * l.labelSize };
    // Sits just under the button, across the prompt's width. Open face: 291 + 49.05 - 3.84 puts
    // its top at 336.21.
    boxes.linkBox = { p.getX(), b.getY() + 0.5f * b.getHeight() + 0.45f * b.getWidth() - 0.4f * l.linkSize,
                      p.getWidth(), 2.0f * l.linkSize };
    // Only the middle half of the button's box reacts: 54.5 of 109 units in the open face.
    boxes.buttonHitArea = b.reduced (b.getWidth() / 4.0f);
    // 32% above and 36% high leave 32% below, so the field is centred in the prompt box. Open
    // face: x 284, y 122, 391 wide, 56 high.
    boxes.codeField = { juce::roundToInt (p.getX() + 16.0f), juce::roundToInt (p.getY() + 0.32f * p.getHeight()),
                        juce::roundToInt (juce::jmax (0.0f, p.getWidth() - 32.0f)),
                        juce::roundToInt (juce::jmax (0.0f, 0.36f * p.getHeight())) };

    codeEditor.setBounds (boxes.codeField);
    // Restyles text already in the field too, as the face can change state while a code is being
    // typed.
    codeEditor.applyFontToAllText (fontOf (wordsTypeface, l.promptSize * 0.8f));
}

void SignInScreen::resized()
{
    layout();
}

juce::String SignInScreen::promptText() const
{
    return faceState == 0 ? openPrompt : (faceState == 1 ? collapsedPrompt : receiverPrompt);
}

juce::String SignInScreen::linkText() const
{
    if (! pasteMode)
        return pasteLink;

    // In paste mode the client's status takes the place of the way back. It is the copy from the
    // last tick, so it can lag by a quarter of a second.
    return lastStatus.isNotEmpty() ? lastStatus.toLowerCase() : juce::String (backLink);
}

// Painted from back to front. The code field is a child and is drawn afterwards; its transparent
// background lets the prompt box show through.
void SignInScreen::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.fillAll (background);

    auto& art = faceArt();

    if (const auto panel = art.panelPicture (faceState, 1); panel.isValid())
        g.drawImage (panel, bounds);

    g.setColour (plate);
    g.fillRoundedRectangle (bounds.reduced (boxes.plateInset), boxes.plateInset);

    drawWordmark (g, boxes.wordmarkBox, ink);

    g.setColour (promptFill);
    g.fillRoundedRectangle (boxes.promptBox, 10.0f);
    g.setColour (promptOutline);
    // The stroke is centred on its path, so half a unit of inset keeps the whole line inside the
    // box.
    g.drawRoundedRectangle (boxes.promptBox.reduced (0.5f), 10.0f, 1.0f);

    if (! pasteMode)
        drawText (g, promptText(), boxes.promptBox.reduced (12.0f), fontOf (numbersTypeface, boxes.promptSize),
                  promptInk);
    else if (codeEditor.isEmpty())
        drawText (g, pasteHint, boxes.promptBox.reduced (16.0f), fontOf (wordsTypeface, boxes.promptSize * 0.62f),
                  promptInk.withAlpha (0.55f));

    // The button always comes from the open face's pictures.
    if (const auto key = art.keyImage (0, "copy_key", pressed ? "pressed" : "up", 1); key.isValid())
    {
        g.drawImage (key, boxes.button);
    }
    else
    {
        // Stands in when the picture is missing: a circle 28% of the button's width, about 30.5
        // units in the open face.
        g.setColour (orange);
        g.fillEllipse (boxes.button.reduced (0.36f * boxes.button.getWidth()));
    }

    drawText (g, buttonLabel, boxes.buttonLabelBox, fontOf (wordsTypeface, boxes.labelSize), ink,
              juce::Justification::centredLeft);
    drawText (g, linkText(), boxes.linkBox, fontOf (wordsTypeface, boxes.linkSize), linkHover ? ink : linkInk);
}

void SignInScreen::timerCallback()
{
    // Without a callback the user counts as signed out and the screen shows.
    const bool signedIn = callbacks.isSignedIn ? callbacks.isSignedIn() : false;
    const auto status = pasteMode && callbacks.statusText ? callbacks.statusText() : juce::String();
    const bool shown = ! signedIn;
    bool reported = false;

    // primed forces the first report. A user who is already signed in gives shown = false, which
    // equals the initial lastShown, and the owner would otherwise hear nothing.
    if (! primed || shown != lastShown)
    {
        primed = true;
        lastShown = shown;
        setVisible (shown);
        reported = true;

        if (callbacks.signInShowing)
            callbacks.signInShowing (shown);
    }
    else
    {
        // Puts the visibility back should something else have changed it, without reporting again.
        setVisible (shown);
    }

    if (signedIn)
    {
        // Empties the code field as well, and lets the next sign-out begin with the plain prompt.
        setPasteMode (false);
        return;
    }

    // repaint() only asks for a later paint, so linkText() already sees the status stored below.
    if (reported || status != lastStatus)
        repaint();

    lastStatus = status;
}

bool SignInScreen::onButton (juce::Point<float> p) const
{
    return boxes.buttonHitArea.contains (p) || boxes.buttonLabelBox.contains (p);
}

// The link acts on the press, the button only on release.
void SignInScreen::mouseDown (const juce::MouseEvent& e)
{
    if (onButton (e.position))
    {
        pressed = true;
        repaint();
    }
    else if (boxes.linkBox.contains (e.position))
    {
        setPasteMode (! pasteMode);
    }
}

void SignInScreen::mouseUp (const juce::MouseEvent& e)
{
    if (! pressed)
        return;

    pressed = false;
    repaint();

    // Dragging off before letting go calls the sign-in off; picture and label count as one target,
    // so moving between them does not.
    if (onButton (e.position) && callbacks.startSignIn)
        callbacks.startSignIn();
}

void SignInScreen::mouseMove (const juce::MouseEvent& e)
{
    const bool overLink = boxes.linkBox.contains (e.position);

    if (overLink != linkHover)
    {
        linkHover = overLink;
        repaint();
    }

    setMouseCursor (overLink || onButton (e.position) ? juce::MouseCursor::PointingHandCursor
                                                      : juce::MouseCursor::NormalCursor);
}

void SignInScreen::mouseExit (const juce::MouseEvent&)
{
    linkHover = false;
    repaint();
}

// An empty field is handed over as "" too. What came of the code shows up in the link line once
// the timer reads the status.
void SignInScreen::returnPressed()
{
    const auto code = codeEditor.getText().trim();
    // Handed over, then gone from the field: it is the account token itself.
    codeEditor.clear();

    if (callbacks.signInWithCode)
        callbacks.signInWithCode (code);

    repaint();
}
} // namespace korvid
