#pragma once
// The receiver's one drawn panel: the face art's receiver state with the connection's texts, the
// level bars, the paste box, the sender and latency menus and the settings panel over it, in
// 280 × 280 face units. A 30 Hz timer follows the engine and asks the service for a live code's
// names. Message thread only; ReceiverFaceMouse.cpp holds the mouse, the menus and the actions.

#include "DarkMenu.h"
#include "MetadataSchedule.h"

#include "receiver/ReceiverProcessor.h"
#include "shared/FaceArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace korvid
{
class ReceiverFace final : public juce::Component, private juce::Timer
{
public:
    static constexpr int faceSize = 280;
    static constexpr int faceStateIndex = 2; // the face art's receiver state

    explicit ReceiverFace (ReceiverProcessor& processor);
    /** Closes every open menu of the process first: they draw with this face's look. */
    ~ReceiverFace() override;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The go action: what the paste box holds connects, opens the sender menu, or does nothing. */
    void go();
    /** The stop action: the connection ends and the paste box is emptied. */
    void stop();

    //==============================================================================
    // Read by the editor, the tests and the tools
    struct Areas
    {
        juce::Rectangle<float> glass, entry, local, latency, header, tag, settingsLabel, settingsPanel;
    };

    const Areas& getAreas() const noexcept { return areas; }
    const juce::String& getHover() const noexcept { return hover; }
    bool isSettingsOpen() const noexcept { return settingsOpen; }
    juce::TextEditor& getPasteBox() noexcept { return *pasteBox; }
    DarkMenu& getMenuLook() noexcept { return *menuLook; }
    const MetadataSchedule& getMetadata() const noexcept { return metadata; }
    juce::Typeface::Ptr getWordsTypeface() const { return wordsTypeface; }
    juce::Typeface::Ptr getNumbersTypeface() const { return numbersTypeface; }
    juce::Font wordsFont() const;
    juce::Font numbersFont() const;

private:
    void timerCallback() override;
    void queueMetadataFetch (const juce::String& code);

    /** A made-up playing connection for pictures of the face, read from the environment once. */
    struct SnapshotMode
    {
        SnapshotMode();

        bool connected = false, demo = false;
        std::array<float, 109> bars{};
    };

    struct PaintState
    {
        bool connected = false, playing = false;
        ReceiverStatus status = ReceiverStatus::idle;
    };

    PaintState paintState() const;
    void readAreas();
    KeyLooks keyLooks (bool playing) const;
    void drawGlass (juce::Graphics&, const PaintState&);
    void drawButton (juce::Graphics&, bool connected);
    void placePasteBox (bool connected);
    void drawEntryLine (juce::Graphics&, const PaintState&);
    void drawRow (juce::Graphics&, const juce::String& label, const juce::String& value, bool dim, bool hovered,
                  juce::Rectangle<float> r);
    void drawSettingsPanel (juce::Graphics&);
    void drawLabel (juce::Graphics&, const juce::String& text, float x, float centreY, juce::Colour colour,
                    juce::Justification alignment, bool useNumbers) const;
    float textWidth (const juce::String& text) const;

    // ReceiverFaceMouse.cpp
    juce::String areaAt (juce::Point<float> p) const;
    bool onHeader (juce::Point<float> p) const;
    void showSenderMenu();
    void showLatencyMenu();
    void showMenu (juce::PopupMenu& menu, juce::Rectangle<float> area, std::function<void (int)> chosen);

    ReceiverProcessor& processor;
    const SnapshotMode snapshot;
    juce::Typeface::Ptr wordsTypeface, numbersTypeface;
    float xHeight = 0, digitHeight = 0;
    std::unique_ptr<DarkMenu> menuLook;
    std::unique_ptr<juce::TextEditor> pasteBox;
    std::array<float, 109> bars{};

    Areas areas;
    juce::String hover;
    bool headerPressed = false, settingsOpen = false;
    bool wasRunning = false;
    double playStart = -1.0;
    MetadataSchedule metadata;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReceiverFace)
};
} // namespace korvid
