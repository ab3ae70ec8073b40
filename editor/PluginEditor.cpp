#include "editor/PluginEditor.h"

#include "engine/EditorFactory.h"
#include "engine/PluginProcessor.h"
#include "engine/QLConfig.h"
#include "widgets/KTArt.h"

QuilletEditor::ShadowLayer::ShadowLayer()
{
    shadowImage = KTArt::image ("shadow_png");
    setInterceptsMouseClicks (false, false);
}

void QuilletEditor::ShadowLayer::paint (juce::Graphics& g)
{
    if (! shadowImage.isValid() || getLocalBounds().isEmpty())
        return;
    // Stretched to the layer's size once per size rather than per paint.
    if (scaledShadow.getBounds() != getLocalBounds())
        scaledShadow = shadowImage.rescaled (getWidth(), getHeight(), juce::Graphics::highResamplingQuality);
    g.drawImageAt (scaledShadow, 0, 0);
}

//==============================================================================
QuilletEditor::Layout QuilletEditor::layoutFor (std::optional<juce::Rectangle<int>> userArea)
{
    Layout layout;
    layout.uiScale = defaultScale;
    if (userArea.has_value())
    {
        // Each limit is met in double precision and stored as float; a display that reports no
        // room in one direction leaves that direction's limit out.
        double scale = defaultScale;
        if (userArea->getWidth() > 0)
            scale = juce::jmin (scale, 0.88 * userArea->getWidth() / (double) (designBrowserWidth + designBoardWidth));
        if (userArea->getHeight() > hostFrameHeight)
            scale = juce::jmin (scale, (double) (userArea->getHeight() - hostFrameHeight) / designBoardHeight);
        layout.uiScale = juce::jmax (minimumScale, (float) scale);
    }

    const float s = layout.uiScale;
    layout.browserWidth = (int) ((float) designBrowserWidth * s);
    layout.width = (int) ((float) layout.browserWidth + (float) designBoardWidth * s);
    layout.height = (int) ((float) designBoardHeight * s);
    return layout;
}

void QuilletEditor::createModuleFolders (const juce::File& presetRoot, const juce::File& screenshotRoot)
{
    for (const auto& type : Quillet::orderedUnitNames)
    {
        for (const auto& folder : { presetRoot.getChildFile (type).getChildFile ("User"),
                                    presetRoot.getChildFile (type).getChildFile ("Factory"),
                                    screenshotRoot.getChildFile (type) })
        {
            // Made with the user's own permissions: presets and screenshots are loaded back
            // later, so nobody else gets to write into these folders.
            if (! folder.isDirectory())
                folder.createDirectory(); // a folder that cannot be made only fails a later save
        }
    }
}

std::optional<juce::Rectangle<int>> QuilletEditor::monitorArea() const
{
    // The framework's own parent monitor look-up assumes a display exists; a headless host has
    // none.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        return display->userArea;
    return std::nullopt;
}

QuilletEditor::QuilletEditor (QuilletAudioProcessor& p)
    : juce::AudioProcessorEditor (p), quilletProcessor (p), board (p, *this),
      aboutComponent (KTArt::named ("logo_png").data, KTArt::named ("logo_png").size)
{
    setLookAndFeel (&lookAndFeel.get());

    createModuleFolders (juce::File (Quillet::PRESET_DIR_PATH), juce::File (Quillet::SCREENSHOT_DIR_PATH));

    setOpaque (true);

    const auto layout = layoutFor (monitorArea());
    uiScale = layout.uiScale;
    setSize (layout.width, layout.height);

    addAndMakeVisible (board);
    addAndMakeVisible (unitListWrapper);
    addAndMakeVisible (shadowLayer);

    unitListWrapper.setBounds (0, 0, layout.browserWidth, layout.height);
    board.setBounds (layout.browserWidth, 0, layout.width - layout.browserWidth, layout.height);
    shadowLayer.setBounds (board.getBounds());
    aboutComponent.setBounds (0, 0, layout.width, layout.height);
}

QuilletEditor::~QuilletEditor()
{
    setLookAndFeel (nullptr);
}

void QuilletEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e1e));
    g.setColour (juce::Colour (0xaa505050));
    g.fillRect (3, 3, juce::jmax (0, getWidth() - 6), juce::jmax (0, getHeight() - 6));
}

juce::AudioProcessorEditor* createQuilletEditor (QuilletAudioProcessor& processor)
{
    return new QuilletEditor (processor);
}
