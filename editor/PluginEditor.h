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

    /** The window's scale and sizes for a display with the given usable area. */
    struct Layout
    {
        float uiScale = 0.75f;
        int browserWidth = 0;
        int width = 0;
        int height = 0;
    };

    static constexpr float defaultScale = 0.75f;

    /** The smallest scale the window takes. The board draws its panels at the window's scale only
        from this scale up (below it they keep defaultScale), so the window never goes lower: a
        display too small for the window at this scale gets the window at this scale. */
    static constexpr float minimumScale = 0.41f;
    static constexpr int designBrowserWidth = 180;
    static constexpr int designBoardWidth = 1626;
    static constexpr int designBoardHeight = 1024;

    /** Room a host's frame around the window takes: the title bar and a host's own toolbar
        above the plug-in's view (Ardour's plug-in window adds about 60 pixels). */
    static constexpr int hostFrameHeight = 100;

    /** The scale rule: the largest scale up to 0.75 at which the window (browser and board)
        takes at most 88 % of the usable area's width and, with a host's frame above it, fits
        its height, but never below minimumScale. Without a display (a headless host) the scale
        stays 0.75. */
    static Layout layoutFor (std::optional<juce::Rectangle<int>> userArea);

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
    /** The user area of the display the window is on, if there is a display. */
    std::optional<juce::Rectangle<int>> monitorArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilletEditor)
};
