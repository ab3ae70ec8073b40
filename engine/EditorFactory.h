#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuilletAudioProcessor;

/** Makes the plug-in's window for a processor. Declared here so that the processor can open its
    window without knowing the editor; the editor defines it. */
juce::AudioProcessorEditor* createQuilletEditor (QuilletAudioProcessor& processor);
