#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/BoardFixture.h"

namespace CallbackLockConcurrentTests
{

namespace
{
/** Stands in for the editor's board, for the host and for whatever watches the processor's
    tree, all at once: at every call-back it has another thread try the callback lock without
    waiting, as the audio thread would need it, and notes each call-back that found it taken. */
class CallbackLockProbe : public QuilletAudioProcessor::Listener,
                          public juce::AudioProcessorListener,
                          public juce::ValueTree::Listener
{
public:
    explicit CallbackLockProbe (QuilletAudioProcessor& p) : processor (p)
    {
        processor.listener = this;
        processor.addListener (this);
        processor.parameterState.state.addListener (this);
    }

    ~CallbackLockProbe() override
    {
        processor.parameterState.state.removeListener (this);
        processor.removeListener (this);
        processor.listener = nullptr;
    }

    void shouldRefresh() override { probe ("board refresh"); }
    void shouldDetachAll() override { probe ("board detach"); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { probe ("host parameter change"); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { probe ("host display update"); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { probe ("tree write"); }

    int calls = 0;
    juce::StringArray blocked;

private:
    void probe (const char* callBack)
    {
        bool free = false;
        std::thread audio ([this, &free]
        {
            free = processor.getCallbackLock().tryEnter();
            if (free)
                processor.getCallbackLock().exit();
        });
        audio.join();
        ++calls;
        if (! free)
            blocked.addIfNotAlreadyThere (callBack);
    }

    QuilletAudioProcessor& processor;
};
} // namespace

TEST (CallbackLockConcurrent, FreeAtEveryCallBackOfADropASaveALoadAndARemoval)
{
    // The audio thread waits on the callback lock: while the board changes, the processor
    // holds it for nothing but the swaps, never across a call-back into the editor or the host.
    BoardFixture source;
    source.place ("LFO", 2);
    source.place ("Lumaro", 7);
    const auto blob = source.save();

    BoardFixture board;
    auto& p = board.processor;
    board.place ("Gain", 4);
    CallbackLockProbe probe (p);

    const std::vector<std::pair<const char*, std::function<void()>>> operations {
        { "drop", [&] { board.place ("Tarrow", 9); } },
        { "save", [&]
          {
              p.masterBypass->setValueNotifyingHost (0.25f); // written into the tree by the save
              probe.calls = 0;
              board.save();
          } },
        { "load", [&] { ASSERT_TRUE (p.loadState (blob.getData(), (int) blob.getSize())); } },
        { "removal", [&] { p.removeNode (7, 0); } },
    };

    for (const auto& [name, run] : operations)
    {
        probe.calls = 0;
        probe.blocked.clear();
        run();
        EXPECT_GT (probe.calls, 0) << name;
        EXPECT_TRUE (probe.blocked.isEmpty()) << name << ": " << probe.blocked.joinIntoString (", ");
    }

    EXPECT_EQ (p.getNodeAtSlot (2)->typeName, "LFO");
    EXPECT_EQ (p.getNodeAtSlot (7), nullptr);
    EXPECT_EQ (p.getNodeAtSlot (9), nullptr);
}
} // namespace CallbackLockConcurrentTests
