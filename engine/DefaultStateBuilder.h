#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Builds a module's default state tree: parameter records and jack records in the schema every
    module shares. Numbers given as float are stored as the float widened to double. */
class DefaultStateBuilder
{
public:
    explicit DefaultStateBuilder (const juce::String& typeName);

    /** Adds a parameter record; modId names the CV input paired with it ("" for none). */
    DefaultStateBuilder& param (const juce::String& id, juce::var min, juce::var max, float defaultValue,
                                const juce::String& modId = {}, float skewFactor = 0.0f, float skewMag = 1.0f);

    /** Adds a jack record with a fresh identifier and returns that identifier. */
    juce::String jack (const juce::String& name, bool isInput);

    /** Sets the "p_value" of an existing record where it differs from its default. */
    DefaultStateBuilder& value (const juce::String& id, float currentValue);

    /** Ensures an "io" child exists even without jacks. */
    DefaultStateBuilder& withEmptyIO();

    juce::ValueTree build() const { return tree; }

    /** A number as the state stores it: the single-precision value widened to double. */
    static juce::var number (float v) { return (double) v; }

private:
    juce::ValueTree tree;
};
