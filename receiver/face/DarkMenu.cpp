/*
 * Sets five popup-menu colours once at construction, so that JUCE's own menu drawing finds them in
 * this look, and hands out one stored font to any menu that asks.
 */
#include "DarkMenu.h"

namespace korvid
{
DarkMenu::DarkMenu (const juce::Font& font) : menuFont (font)
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (background));
    setColour (juce::PopupMenu::textColourId, juce::Colour (text));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (headerText));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (highlightedBackground));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (highlightedText));
}

DarkMenu::~DarkMenu() = default;

juce::Font DarkMenu::getPopupMenuFont()
{
    return menuFont;
}
} // namespace korvid
