#pragma once
// The uploader's only window, made hidden at start and shown, placed and hidden by the
// application; closing it only hides it.

#include "WindowPlacement.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HelperWindow final : public juce::DocumentWindow
{
public:
    HelperWindow() : juce::DocumentWindow ("orvo Uploader", juce::Colours::black, 0, true)
    {
        setSize (helperWindowWidth, helperWindowHeight);
    }

    void closeButtonPressed() override { setVisible (false); }

private:
    JUCE_DECLARE_NON_COPYABLE (HelperWindow)
};
