#pragma once

#include <vector>

#include "engine/PluginProcessor.h"

/** Stands in for the editor's board: on refresh it "attaches" to every module with assigned
    parameters, and on detach it touches each module it holds, as a panel does when it lets go.
    Run under AddressSanitizer, a module destroyed before the detach shows up at once. */
class RecordingListener : public QuilletAudioProcessor::Listener
{
public:
    explicit RecordingListener (QuilletAudioProcessor& p) : processor (p) { processor.listener = this; }
    ~RecordingListener() override { processor.listener = nullptr; }

    void shouldRefresh() override
    {
        ++refreshes;
        attached.clear();
        for (auto& node : processor.nodes)
            if (node->paramsAssigned)
                attached.push_back (node.get());
    }

    void shouldDetachAll() override
    {
        ++detaches;
        for (auto* node : attached)
        {
            touchedTypes.add (node->typeName);
            node->visualizer = nullptr;
        }
        attached.clear();
    }

    QuilletAudioProcessor& processor;
    std::vector<NodeBase*> attached;
    juce::StringArray touchedTypes;
    int refreshes = 0, detaches = 0;
};
