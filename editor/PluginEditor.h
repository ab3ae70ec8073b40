#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

#include "editor/Board.h"
#include "editor/QLLookAndFeel.h"
#include "editor/UnitListWrapper.h"
#include "widgets/KTAboutComponent.h"

class QuilletAudioProcessor;

/** The plug-in window: the module browser column on the left, the board on the right with a
    shadow drawn over it, and the about box that the board's logo opens. Its scale, uiScale,
    turns the board's 1626 by 1024 design pixels into screen pixels; it is 0.75 unless the
    monitor is too narrow, and fixed for the window's life. The window is not resizable. */
class QuilletEditor : public juce::AudioProcessorEditor,
                      public juce::DragAndDropContainer
{
public:
    /** The shadow that falls from the rack's walls over the panels; it takes no clicks. */
    class ShadowLayer : public juce::Component
    {
    public:
        ShadowLayer();
        void paint (juce::Graphics&) override;

        juce::Image shadowImage;

    private:
        juce::Image scaledShadow;
    };

    /** The window's scale and sizes for a monitor of the given width. */
    struct Layout
    {
        float uiScale = 0.75f;
        int browserWidth = 0;
        int width = 0;
        int height = 0;
    };

    static constexpr float defaultScale = 0.75f;
    static constexpr int designBrowserWidth = 180;
    static constexpr int designBoardWidth = 1626;
    static constexpr int designBoardHeight = 1024;

    /** The scale rule: the window (browser and board) may take 88 % of the monitor's width.
        Without a monitor (no display, as in a headless host) the scale stays 0.75. */
    static Layout layoutFor (std::optional<int> monitorWidth);

    /** Makes every module type's preset folders (User, Factory) and screenshot folder that do
        not exist yet, with the user's default permissions. */
    static void createModuleFolders (const juce::File& presetRoot, const juce::File& screenshotRoot);

    explicit QuilletEditor (QuilletAudioProcessor& processor);
    ~QuilletEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    QuilletAudioProcessor& quilletProcessor;
    QLLookAndFeel::Ref lookAndFeel = QLLookAndFeel::getDefault();
    float uiScale = defaultScale;
    Board board;
    ShadowLayer shadowLayer;
    UnitListWrapper unitListWrapper;
    KTAboutComponent aboutComponent;

private:
    /** Width of the user area of the display the window is on, if there is a display. */
    std::optional<int> monitorWidth() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilletEditor)
};
