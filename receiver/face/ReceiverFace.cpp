/*
 * Draws the receiver's face and keeps it current from a 30 Hz timer. Each tick follows the
 * engine's thread and status, keeps the play clock, asks for a live code's sender and title when
 * due, and repaints. Each paint takes one reading of the state and rereads the areas from the art,
 * then draws from the back forwards; the steps share those areas, so their order counts. In
 * snapshot mode fixed texts and made-up levels stand in for the connection's.
 */
#include "ReceiverFace.h"

#include "FaceTexts.h"

#include "shared/FaceArt.h"
#include "shared/FaceTypefaces.h"
#include "shared/Wordmark.h"

#include <cmath>
#include <cstdlib>

namespace korvid
{
namespace
{
namespace colours = faceTexts::colours;

// The heights wanted for a small "x" and for the digits, in the face's own units; the two font
// methods scale their typefaces to them.
constexpr float wordsXHeight = 5.758f;
constexpr float numbersDigitHeight = 7.879f;
constexpr float menuScale = 1.1f; // menus open unscaled beside a face drawn at 1.1
constexpr double lampPeriodMs = 1500.0;
const juce::Rectangle<float> wordmarkBox { 111.18f, 15.91f, 57.64f, 14.85f };
const juce::Rectangle<float> openSettingsPanel { 118.0f, 46.0f, 150.0f, 42.0f };

juce::Colour colourOf (std::uint32_t argb)
{
    return juce::Colour (argb);
}

juce::String textOf (const std::string& text)
{
    // Read as UTF-8 because the texts are not all ASCII: the one for reconnecting ends in an
    // ellipsis.
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// The bounds of the first key of that name, or an empty rectangle when there is none, which paint
// takes as a header that is not there.
juce::Rectangle<float> keyBounds (const FaceState& state, const juce::String& name)
{
    for (const auto& key : state.keys)
        if (key.name == name)
            return key.bounds();

    return {};
}
} // namespace

// The two heights are measured from the typefaces, so those must be set before them, and both are
// needed before wordsFont is first called in the body.
ReceiverFace::ReceiverFace (ReceiverProcessor& owner)
    : processor (owner),
      wordsTypeface (typefaceOf (korvid::wordsFont())),
      numbersTypeface (typefaceOf (korvid::numbersFont())),
      xHeight (unitHeight (wordsTypeface, "x")),
      digitHeight (unitHeight (numbersTypeface, "0123456789"))
{
    setSize (faceSize, faceSize);
    setOpaque (true);

    menuLook = std::make_unique<DarkMenu> (wordsFont().withHeight (wordsFont().getHeight() * menuScale));

    pasteBox = std::make_unique<juce::TextEditor>();
    pasteBox->setFont (wordsFont());
    pasteBox->setJustification (juce::Justification::centredLeft);
    pasteBox->setIndents (0, 0);
    pasteBox->setBorder ({});
    // Background and outlines are transparent, so that the entry area of the art, and the hint
    // drawn by the face, show through the box.
    pasteBox->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    pasteBox->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    pasteBox->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    pasteBox->setColour (juce::TextEditor::textColourId, colourOf (colours::text));
    pasteBox->setColour (juce::CaretComponent::caretColourId, colourOf (colours::text));
    pasteBox->setColour (juce::TextEditor::highlightColourId, colourOf (colours::accent).withAlpha (0.35f));
    pasteBox->onReturnKey = [this] { go(); };
    // The button and the hint both depend on whether the box holds text.
    pasteBox->onTextChange = [this] { repaint(); };
    addAndMakeVisible (*pasteBox);

    startTimerHz (30);
    // Run once by hand, so that the state is current before the first paint rather than one tick
    // later.
    timerCallback();
}

ReceiverFace::~ReceiverFace()
{
    // Open menus close before menuLook goes, since a menu must not outlive the look it draws with.
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
    pasteBox.reset();
    menuLook.reset();
}

juce::Font ReceiverFace::wordsFont() const
{
    // For a measured height of 0.5 this gives 5.758 / 0.5 = 11.516. A height of 0 would divide by
    // zero, so the wanted height then serves as the font height.
    return juce::Font (wordsTypeface).withHeight (xHeight > 0.0f ? wordsXHeight / xHeight : wordsXHeight);
}

juce::Font ReceiverFace::numbersFont() const
{
    return juce::Font (numbersTypeface)
        .withHeight (digitHeight > 0.0f ? numbersDigitHeight / digitHeight : numbersDigitHeight);
}

// Only the presence of each variable counts, so one set to an empty value turns its mode on too.
ReceiverFace::SnapshotMode::SnapshotMode()
    : connected (std::getenv ("KORVID_SNAPSHOT_CONNECTED") != nullptr),
      demo (std::getenv ("KORVID_SNAPSHOT_DEMO") != nullptr)
{
    // A fixed seed gives the same bars in every run, so snapshots can be compared.
    juce::Random random (5);

    for (size_t j = 0; j < bars.size(); ++j)
    {
        const auto at = (float) j / (float) bars.size();
        // The level follows the place in the row, as sections of a song would. From 0.5 to 0.86 of
        // the way f is 0.85, and the random factor of 0.55 to 1 spreads those bars over about 0.47
        // to 0.85.
        const float f = at < 0.1f ? 0.3f : at < 0.42f ? 0.62f : at < 0.5f ? 0.28f : at < 0.86f ? 0.85f : 0.4f;
        bars[j] = (random.nextFloat() * 0.45f + 0.55f) * f;
    }
}

//==============================================================================
void ReceiverFace::timerCallback()
{
    auto& engine = processor.getEngine();
    const bool running = engine.isThreadRunning();

    // Both a start and a stop clear the bars and the clock, so nothing from one connection shows
    // in the next.
    if (running != wasRunning)
    {
        processor.restartLevelHistory();
        playStart = -1.0;
        wasRunning = running;
    }

    // A negative playStart means that nothing has played yet. The first tick that finds the engine
    // playing sets it, and only a change of the thread's running or its being stopped clears it,
    // so the elapsed time runs on through a reconnect.
    if (! running)
        playStart = -1.0;
    else if (engine.getStatus() == ReceiverStatus::playing && playStart < 0.0)
        playStart = juce::Time::getMillisecondCounterHiRes();

    const auto code = processor.getLastCode();

    if (metadata.tick (running, code.toStdString()))
        queueMetadataFetch (code);

    // Repainted at each tick even when no state changed, because the bars, the clock and the lamp
    // move by themselves.
    repaint();
}

void ReceiverFace::queueMetadataFetch (const juce::String& code)
{
    // The face may be closed before the answer comes, and the safe pointer is then null. The code
    // is captured by value so that apply can tell whether the answer still belongs to the current
    // connection.
    processor.fetchLiveMetadata (code,
                                 [face = juce::Component::SafePointer<ReceiverFace> (this), code] (const LiveMetadata& meta)
                                 {
                                     if (face != nullptr
                                         && face->metadata.apply (code.toStdString(), meta.senderName.toStdString(),
                                                                  meta.title.toStdString()))
                                         face->repaint();
                                 });
}

//==============================================================================
ReceiverFace::PaintState ReceiverFace::paintState() const
{
    if (snapshot.connected)
        return { true, true, ReceiverStatus::playing };

    // Read once for the whole paint, so that the glass, the button and the entry line agree even
    // if the engine moves on meanwhile. A status of playing counts only while the thread runs.
    auto& engine = processor.getEngine();
    PaintState s;
    s.connected = engine.isThreadRunning();
    s.status = engine.getStatus();
    s.playing = s.connected && s.status == ReceiverStatus::playing;
    return s;
}

// Must run before anything is placed. Where an area comes out empty, the step that draws in it
// leaves its part out.
void ReceiverFace::readAreas()
{
    auto& art = faceArt();
    areas.glass = art.trimSlot (faceStateIndex, "glass");
    areas.entry = art.trimSlot (faceStateIndex, "entry");
    areas.local = art.trimSlot (faceStateIndex, "local");
    areas.latency = art.trimSlot (faceStateIndex, "latency");
    areas.header = keyBounds (art.state (faceStateIndex), "header");
}

KeyLooks ReceiverFace::keyLooks (bool playing) const
{
    KeyLooks looks;
    // The header key stays down for as long as the settings panel is open, not just while it is
    // pressed.
    looks["header"] = { headerPressed || settingsOpen ? "pressed" : "up", 1.0f, 0.0f, {} };

    if (playing)
    {
        // The phase runs from 0 to 1 every 1.5 s, and the cosine makes it a smooth swell: breath
        // is 1 at the start, 0.5 after 375 ms, 0 after 750 ms and 1 again at the end.
        const auto phase = std::fmod (juce::Time::getMillisecondCounterHiRes(), lampPeriodMs) / lampPeriodMs;
        const auto breath = (float) ((std::cos (juce::MathConstants<double>::twoPi * phase) + 1.0) / 2.0);
        looks["lamp_stream"] = { "bright", breath, 0.0f, "dim" };
    }

    return looks;
}

void ReceiverFace::paint (juce::Graphics& g)
{
    // The art covers the whole face; without its panel the face is the editor's plain colour.
    if (faceArt().panelPicture (faceStateIndex, 0).isNull())
        g.fillAll (colourOf (colours::editorBackground));

    const auto state = paintState();
    readAreas();
    faceArt().drawPanel (g, faceStateIndex, keyLooks (state.playing));
    drawWordmark (g, wordmarkBox, colourOf (colours::wordmark));

    // Cleared first, so that without a header no rectangle is left over from an earlier paint.
    areas.settingsLabel = {};

    if (! areas.header.isEmpty())
    {
        const auto right = areas.header.getX() - 8.9f;
        const auto middle = areas.header.getCentreY();
        const auto width = textWidth ("settings");
        drawLabel (g, "settings", right, middle, colourOf (colours::label), juce::Justification::right, false);
        // The label's right edge stays put and its width is measured, so the area fits the word
        // just drawn, 12 high about the same middle.
        areas.settingsLabel = { right - width, middle - 6.0f, width, 12.0f };
    }

    drawGlass (g, state);
    // The button goes before the paste box and the entry line, since both end where it begins.
    drawButton (g, state.connected);
    placePasteBox (state.connected);
    drawEntryLine (g, state);

    const auto streams = faceTexts::localStreamsRow (
        snapshot.connected ? 2 : processor.getBrowser().getServices().size());
    // The row takes only a flag, so the colour chosen for the text is turned back into dim or not
    // dim.
    drawRow (g, "local streams", textOf (streams.text), streams.colour == colours::dim, hover == "local",
             areas.local);

    const auto nearest = faceTexts::nearestLatencyChoice (processor.getLatencyMs());
    drawRow (g, "latency", faceTexts::latencyChoices[nearest].text, false, hover == "latency", areas.latency);

    // Last, because the open panel lies over what is already drawn.
    drawSettingsPanel (g);
}

void ReceiverFace::drawGlass (juce::Graphics& g, const PaintState& state)
{
    const auto& glass = areas.glass;

    if (glass.isEmpty())
        return;

    // Without playback the glass holds the status line alone, with no name, clock or bars.
    if (! state.playing)
    {
        const auto line = faceTexts::statusLine (state.connected, state.status);
        drawLabel (g, textOf (line.text), glass.getCentreX(), glass.getCentreY(), colourOf (line.colour),
                   juce::Justification::centred, false);
        return;
    }

    const auto name = snapshot.connected ? juce::String (snapshot.demo ? "demo studio" : "studio b")
                                         : textOf (faceTexts::liveFromName (metadata.getSender(),
                                                                            processor.getLastCode().toStdString(),
                                                                            processor.getEngine().getLabel().toStdString()));
    const auto lineY = glass.getY() + 10.0f;
    drawLabel (g, "live from " + name.toLowerCase(), glass.getX() + 6.0f, lineY, colourOf (colours::dim),
               juce::Justification::left, false);

    // A paint can find the engine playing before a tick has set playStart, and the clock then
    // reads 0:00. The snapshot's 192 seconds read 3:12.
    const auto seconds = snapshot.connected ? 192.0
                         : playStart >= 0.0 ? (juce::Time::getMillisecondCounterHiRes() - playStart) / 1000.0
                                            : 0.0;
    drawLabel (g, textOf (faceTexts::elapsedText (seconds)), glass.getRight() - 6.0f, lineY, colourOf (colours::accent),
               juce::Justification::right, true);

    int n = 0;

    if (snapshot.connected)
    {
        n = faceTexts::barSlots;
        // Copied into the member that the level history fills otherwise, so that the drawing below
        // is the same for both.
        std::copy (snapshot.bars.begin(), snapshot.bars.end(), bars.begin());
    }
    else
    {
        n = processor.readLevelHistory (bars.data(), (int) bars.size());
    }

    std::array<faceTexts::BarLine, faceTexts::barSlots> lines;
    // The bars start 17 down, below the line of text at 10, and stop 8 above the bottom, which is
    // why 25 comes off the height: a glass 60 high leaves them 35.
    const faceTexts::BarArea area { glass.getX() + 4.0f, glass.getY() + 17.0f, glass.getWidth() - 8.0f,
                                    glass.getHeight() - 25.0f };
    // Its clamp to barSlots is what keeps lines from being overrun.
    n = faceTexts::levelBars (bars.data(), n, area, lines.data());
    g.setColour (colourOf (colours::bars));

    // Each bar a line 0.9 thick with square ends: a rectangle, far cheaper to fill than a stroke.
    for (int j = 0; j < n; ++j)
    {
        const auto& bar = lines[(size_t) j];

        // A level of 0 has equal ends and draws nothing. Taking 0.45 off x centres the bar on its
        // slot.
        if (bar.bottom > bar.top)
            g.fillRect (juce::Rectangle<float> (bar.x - 0.45f, bar.top, 0.9f, bar.bottom - bar.top));
    }
}

void ReceiverFace::drawButton (juce::Graphics& g, bool connected)
{
    const auto text = textOf (faceTexts::buttonText (connected, pasteBox->getText().toStdString()));
    // Emptied before the early return: an empty tag tells placePasteBox and drawEntryLine that
    // there is no button and that they may use its room.
    areas.tag = {};

    if (text.isEmpty() || areas.entry.isEmpty())
        return;

    // The text gets 3 on either side, and the button's right edge stays 7.5 inside the entry area,
    // so a longer word grows it to the left.
    const auto width = textWidth (text) + 6.0f;
    areas.tag = { areas.entry.getRight() - 7.5f - width, areas.entry.getCentreY() - 6.65f, width, 13.3f };
    const auto fill = colourOf (colours::button);
    g.setColour (hover == "tag" ? fill.brighter (0.15f) : fill);
    g.fillRect (areas.tag);
    drawLabel (g, text, areas.tag.getCentreX(), areas.tag.getCentreY(), colourOf (colours::buttonText),
               juce::Justification::centred, false);
}

// Fits the box between the left edge of the entry area and the button, or the area's own margin
// when there is none. It relies on drawButton having set the tag in the same paint.
void ReceiverFace::placePasteBox (bool connected)
{
    const auto& entry = areas.entry;
    const auto right = areas.tag.isEmpty() ? entry.getRight() - 7.5f : areas.tag.getX() - 4.0f;
    const auto left = entry.getX() + 6.0f;
    // Component bounds are whole numbers, hence the rounding; the lower limit of 0 keeps an empty
    // or very narrow area from giving a negative size.
    pasteBox->setBounds (juce::roundToInt (left), juce::roundToInt (entry.getY() + 2.0f),
                         juce::jmax (0, juce::roundToInt (right - left)),
                         juce::jmax (0, juce::roundToInt (entry.getHeight() - 4.0f)));
    // Hidden while connected, so that the title or sender drawn by the face can be seen in its
    // place.
    pasteBox->setVisible (! connected && ! entry.isEmpty());
}

void ReceiverFace::drawEntryLine (juce::Graphics& g, const PaintState& state)
{
    const auto& entry = areas.entry;

    if (entry.isEmpty())
        return;

    faceTexts::Line line;

    if (snapshot.connected)
        line = { snapshot.demo ? "midnight drive (mix 3)" : "lowlands - rough mix v3", colours::text };
    else
        line = faceTexts::entryLine (state.connected, state.playing, pasteBox->isEmpty(), metadata.getTitle(),
                                     metadata.getSender(), processor.getEngine().getLabel().toStdString());

    if (line.text.empty())
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    // A long title is cut at the button's left edge instead of running beneath it. The clip is a
    // path because its edges are fractions, and the saved state lifts it again on return.
    const auto right = areas.tag.isEmpty() ? entry.getRight() : areas.tag.getX();
    juce::Path clip;
    clip.addRectangle (entry.withRight (right));
    g.reduceClipRegion (clip);
    drawLabel (g, textOf (line.text), entry.getX() + 6.0f, entry.getCentreY(), colourOf (line.colour),
               juce::Justification::left, false);
}

void ReceiverFace::drawRow (juce::Graphics& g, const juce::String& label, const juce::String& value, bool dim,
                            bool hovered, juce::Rectangle<float> r)
{
    if (r.isEmpty())
        return;

    const auto middle = r.getCentreY();
    // Row labels line up with the left edge of the glass, not with their own slot, so they share
    // one column.
    drawLabel (g, label, areas.glass.getX(), middle, colourOf (colours::label), juce::Justification::left, false);
    drawLabel (g, value, r.getX() + 6.0f, middle, colourOf (dim ? colours::dim : colours::text),
               juce::Justification::left, false);

    // The chevron is centred 9 inside the right edge and spans 7.15 by 3.65 about the row's
    // middle.
    const auto cx = r.getRight() - 9.0f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 3.575f, middle - 1.825f);
    chevron.lineTo (cx, middle + 1.825f);
    chevron.lineTo (cx + 3.575f, middle - 1.825f);
    g.setColour (colourOf (hovered ? colours::hoveredChevron : colours::text));
    g.strokePath (chevron, juce::PathStrokeType (0.85f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void ReceiverFace::drawSettingsPanel (juce::Graphics& g)
{
    // Set on both paths, so that a closed panel leaves an empty rectangle behind.
    areas.settingsPanel = settingsOpen ? openSettingsPanel : juce::Rectangle<float>();

    if (! settingsOpen)
        return;

    const auto& panel = areas.settingsPanel;
    g.setColour (colourOf (colours::settingsPanel));
    g.fillRoundedRectangle (panel, 6.0f);

    const juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    // Keeps 10 clear on both sides, so a long version text is cut within the panel: 130 of its 150
    // remain.
    clip.addRectangle (panel.reduced (10.0f, 0.0f));
    g.reduceClipRegion (clip);
    drawLabel (g, versionText(), panel.getX() + 10.0f, panel.getY() + 21.0f, colourOf (colours::dim),
               juce::Justification::left, false);
}

// The meaning of x follows the alignment: the text's right edge, its centre or its left edge. Any
// alignment other than right or centred counts as left.
void ReceiverFace::drawLabel (juce::Graphics& g, const juce::String& text, float x, float centreY, juce::Colour colour,
                              juce::Justification alignment, bool useNumbers) const
{
    if (text.isEmpty())
        return;

    const auto font = useNumbers ? numbersFont() : wordsFont();
    const auto width = font.getStringWidthFloat (text);
    const auto left = alignment == juce::Justification::right      ? x - width
                      : alignment == juce::Justification::centred ? x - width / 2.0f
                                                                  : x;
    juce::GlyphArrangement glyphs;
    // Glyphs are placed by their baseline, so it is moved down from the centre. With an ascent of
    // 9 and a descent of 3 it lies 3 below, and the text then reaches 6 to either side of centreY.
    glyphs.addLineOfText (font, text, left, centreY + (font.getAscent() - font.getDescent()) / 2.0f);
    g.setColour (colour);
    glyphs.draw (g);
}

float ReceiverFace::textWidth (const juce::String& text) const
{
    // Measures in the words font only, as drawLabel does for words, so areas sized with it match
    // what is drawn; numbers need their own font.
    return wordsFont().getStringWidthFloat (text);
}
} // namespace korvid
