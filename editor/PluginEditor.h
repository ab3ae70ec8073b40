#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/QLLookAndFeel.h"

class QuilletAudioProcessor;

/** The plug-in window. For now it shows the product's name and the master bypass; the board and
    its panels come with the editor. */
class QuilletEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuilletEditor (QuilletAudioProcessor& processor);
    ~QuilletEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    QLLookAndFeel::Ref lookAndFeel = QLLookAndFeel::getDefault();
    juce::ToggleButton power { "Power" };
};
