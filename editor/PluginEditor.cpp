#include "editor/PluginEditor.h"

#include "engine/PluginProcessor.h"

QuilletEditor::QuilletEditor (QuilletAudioProcessor& p) : juce::AudioProcessorEditor (p)
{
    setLookAndFeel (&lookAndFeel.get());
    addAndMakeVisible (power);
    power.setClickingTogglesState (true);
    power.setToggleState (p.masterBypass->getValue() <= 0.5f, juce::dontSendNotification);
    power.onClick = [this, &p]
    {
        p.masterBypass->beginChangeGesture();
        p.masterBypass->setValueNotifyingHost (power.getToggleState() ? 0.0f : 1.0f);
        p.masterBypass->endChangeGesture();
    };
    setSize ((int) (1626 * 0.75f), (int) (1024 * 0.75f));
}

QuilletEditor::~QuilletEditor()
{
    setLookAndFeel (nullptr);
}

void QuilletEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e2126));
    g.setColour (juce::Colours::white);
    g.setFont (28.0f);
    g.drawText ("Quillet", getLocalBounds().removeFromTop (80), juce::Justification::centred);
}

void QuilletEditor::resized()
{
    power.setBounds (20, 20, 100, 28);
}
