#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>

#include "engine/NodeBase.h"
#include "engine/QLJackNode.h"

/** Small pieces the module tests share: states with chosen values, a CV feed plugged straight into
    a bare module's input, and the check of a module type's default records. */
namespace ModuleTestKit
{
/** A state with some "p_value" entries replaced (parameter index, value). */
inline juce::ValueTree withValues (juce::ValueTree state, std::initializer_list<std::pair<int, float>> values)
{
    auto params = state.getChildWithName (NodeBase::PARAMS);
    for (const auto& [k, v] : values)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);
    return state;
}

/** A CV output record with its own one-block buffer, plugged straight into a bare module's input. */
struct CVFeed
{
    CVFeed (NodeBase& node, int input, int blockSize) : buffer (1, blockSize)
    {
        buffer.clear();
        record.isInput = false;
        record.readPointer = buffer.getArrayOfWritePointers();
        node.inputJacks[(size_t) input].store (&record);
    }

    /** Writes the next `length` samples of a signal given by its running sample index. */
    void fill (int length, const std::function<float (int64_t)>& f)
    {
        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, f (position++));
    }

    juce::AudioBuffer<float> buffer;
    QLJackNode record;
    int64_t position = 0;
};

/** One parameter record as a default state must hold it; `jack` names the CV input whose
    identifier the record's modifier id holds (empty for none). */
struct ExpectedParam
{
    const char* id;
    double min, max, def, value, skewFactor, skewMag;
    const char* jack;
};

/** Checks a default state: type, unplaced slot, the CV input jacks (in order, unconnected, fresh
    32-character ids) and every parameter record against the rows. */
inline void expectDefaultState (const juce::ValueTree& s, const char* type, std::initializer_list<const char*> cvInputs,
                                std::initializer_list<ExpectedParam> rows)
{
    EXPECT_EQ (s.getType().toString(), type);
    EXPECT_EQ ((int) s.getProperty (NodeBase::NODE_SLOT), -1);

    const auto io = s.getChildWithName (NodeBase::IO);
    ASSERT_EQ (io.getNumChildren(), (int) cvInputs.size());
    int n = 0;
    for (const auto* name : cvInputs)
    {
        const auto jack = io.getChild (n++);
        EXPECT_EQ (jack.getType().toString(), name);
        EXPECT_TRUE ((bool) jack.getProperty (NodeBase::IO_IS_INPUT));
        EXPECT_FALSE ((bool) jack.getProperty (NodeBase::IO_IS_AUDIO));
        EXPECT_EQ (jack.getProperty (NodeBase::IO_CONNECTED_TO).toString(), "-1");
        EXPECT_EQ (jack.getProperty (NodeBase::IO_ID).toString().length(), 32);
    }

    const auto params = s.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), (int) rows.size());
    int k = 0;
    for (const auto& r : rows)
    {
        const auto rec = params.getChild (k++);
        SCOPED_TRACE (r.id);
        EXPECT_EQ (rec.getType().toString(), r.id);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MIN), r.min);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MAX), r.max);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_DEFAULT), r.def);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_CURRENT_VALUE), r.value);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_SKEW_FACTOR), r.skewFactor);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_SKEW_MAG), r.skewMag);
        EXPECT_EQ ((int) rec.getProperty (NodeBase::PARAM_ID), -1);
        const juce::String jack (r.jack);
        EXPECT_EQ (rec.getProperty (NodeBase::PARAM_MODIFIER_ID).toString(),
                   jack.isEmpty() ? juce::String() : io.getChildWithName (jack).getProperty (NodeBase::IO_ID).toString());
    }
}
} // namespace ModuleTestKit
