#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The alert window of the editor's dialogs: the framework's alert window, shown with the shared
    look and feel by whoever builds it. The look and feel is let go of before the window goes, so
    the window never outlives the reference its owner holds. */
class KTAlertWindow : public juce::AlertWindow
{
public:
    using juce::AlertWindow::AlertWindow;
    ~KTAlertWindow() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTAlertWindow)
};
