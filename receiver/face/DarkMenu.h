#pragma once
// The look of the family's popup menus: JUCE's own drawing in fixed dark colours, with the menu
// font its owner chooses. The receiver's face uses it, and the uploader's panel too.

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvid
{
class DarkMenu : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 background = 0xff1b1b1a;
    static constexpr juce::uint32 text = 0xffe2e1db;
    static constexpr juce::uint32 headerText = 0xff969591;
    static constexpr juce::uint32 highlightedBackground = 0xff3a3937;
    static constexpr juce::uint32 highlightedText = 0xffffffff;

    explicit DarkMenu (const juce::Font& menuFont);
    ~DarkMenu() override;

    /** The font given at construction, at its height. Section headers draw its bold form. */
    juce::Font getPopupMenuFont() override;

private:
    juce::Font menuFont;
};
} // namespace korvid
