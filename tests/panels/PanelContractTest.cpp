#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "editor/PanelFactory.h"

#include <set>

namespace PanelContractTests
{

using namespace PanelTestKit;
using PanelLayout::Kind;

namespace
{
/** Where a control takes room: a knob its round cap (64 pixels across at most: a larger knob
    only has room for its tick captions or icons around it), anything else its bounds. */
bool overlaps (const ModulePanel::Built& a, const ModulePanel::Built& b)
{
    const auto ra = a.component->getBounds(), rb = b.component->getBounds();
    if (! ra.intersects (rb))
        return false;
    const auto capRadius = [] (juce::Rectangle<int> knob) { return (float) juce::jmin (knob.getWidth(), 64) / 2.0f; };
    const auto roundAgainst = [&] (juce::Rectangle<int> knob, juce::Rectangle<int> other)
    {
        const auto c = knob.toFloat().getCentre();
        const auto nearest = other.toFloat().getConstrainedPoint (c);
        return nearest.getDistanceFrom (c) < capRadius (knob);
    };
    if (a.row.kind == Kind::knob && b.row.kind == Kind::knob)
        return ra.toFloat().getCentre().getDistanceFrom (rb.toFloat().getCentre()) < capRadius (ra) + capRadius (rb);
    if (a.row.kind == Kind::knob)
        return roundAgainst (ra, rb);
    if (b.row.kind == Kind::knob)
        return roundAgainst (rb, ra);
    return true;
}

bool isControl (Kind kind)
{
    return kind == Kind::knob || kind == Kind::jack || kind == Kind::lever || kind == Kind::shapeToggle;
}

juce::AudioProcessorParameter* parameterOf (const ModulePanel::Built& b)
{
    switch (b.row.kind)
    {
        case Kind::knob: return static_cast<KTKnob*> (b.component)->parameter;
        case Kind::lever: return static_cast<KTStateButton*> (b.component)->parameter;
        case Kind::shapeToggle: return static_cast<KTDrawableButton*> (b.component)->parameter;
        case Kind::jack:
        case Kind::caption:
        case Kind::icon:
        case Kind::scope: return nullptr;
    }
    return nullptr;
}
} // namespace

// The contract every panel in the type table keeps, in the top row and in the bottom row.
TEST (PanelContract, EveryRegisteredTypeKeepsTheContract)
{
    ASSERT_FALSE (PanelFactory::rows().empty());
    for (const auto& row : PanelFactory::rows())
        for (const int slot : { 0, 22 })
        {
            SCOPED_TRACE (juce::String (row.typeName) + " in slot " + juce::String (slot));
            EditorFixture ef;
            ef.fixture.place ("Gain", slot == 0 ? 10 : 0); // another module first: indices are not positions
            auto* node = ef.fixture.place (row.typeName, slot);
            ef.board().refresh();
            auto* panel = panelAt (ef, slot);
            ASSERT_NE (panel, nullptr);
            auto& processor = ef.processor();

            EXPECT_EQ (panel->getName(), juce::String (row.typeName));
            const int width = (int) ((float) Quillet::getUnitWidth (row.typeName) * 69.5f);
            EXPECT_EQ (panel->pixelWidth, width);
            EXPECT_TRUE (panel->getWidth() == width || panel->getWidth() == width + 1) << panel->getWidth();
            EXPECT_EQ (panel->getHeight(), slot < 21 ? 372 : 370);

            std::vector<KTJack*> sockets;
            {
                const StateLock::ScopedLockType sl (processor.getStateLock());

                // Every io record is shown by exactly one jack, bound both ways.
                const auto io = node->state.getChildWithName (NodeBase::IO);
                for (const auto& rec : io)
                {
                    auto* record = processor.findJack (rec[NodeBase::IO_ID].toString());
                    ASSERT_NE (record, nullptr);
                    int shown = 0;
                    for (const auto& b : panel->getWidgets())
                        if (b.row.kind == Kind::jack && static_cast<KTJack*> (b.component)->jackNode == record)
                            ++shown;
                    EXPECT_EQ (shown, 1) << rec.getType().toString();
                    EXPECT_NE (dynamic_cast<KTJack*> (record->jackComponent), nullptr);
                }
                for (const auto& b : panel->getWidgets())
                    if (b.row.kind == Kind::jack)
                    {
                        sockets.push_back (static_cast<KTJack*> (b.component));
                        EXPECT_NE (sockets.back()->jackNode, nullptr) << b.row.name;
                    }
                EXPECT_EQ ((int) sockets.size(), io.getNumChildren());

                // Every parameter but bypass has exactly one control bound to its host parameter;
                // none where the module writes its parameters itself.
                for (const auto& rec : node->state.getChildWithName (NodeBase::PARAMS))
                {
                    const auto name = rec.getType().toString();
                    auto* host = ModulePanel::findParameter (processor, *node, name);
                    ASSERT_NE (host, nullptr) << name;
                    int bound = 0;
                    for (const auto& b : panel->getWidgets())
                        bound += parameterOf (b) == host ? 1 : 0;
                    if (! panel->getTable().parametersHaveControls)
                    {
                        EXPECT_EQ (bound, 0) << name;
                    }
                    else if (name == "bypass")
                    {
                        EXPECT_LE (bound, 1);
                    }
                    else
                    {
                        EXPECT_EQ (bound, 1) << name;
                    }
                }
            }

            // Everything inside the face; no two controls on top of each other.
            const auto face = panel->getLocalBounds();
            const auto& widgets = panel->getWidgets();
            for (size_t i = 0; i < widgets.size(); ++i)
            {
                EXPECT_TRUE (face.contains (widgets[i].component->getBounds())) << widgets[i].row.name << " " << widgets[i].row.text;
                if (! isControl (widgets[i].row.kind))
                    continue;
                for (size_t j = i + 1; j < widgets.size(); ++j)
                {
                    const bool clash = isControl (widgets[j].row.kind) && overlaps (widgets[i], widgets[j]);
                    EXPECT_FALSE (clash) << widgets[i].row.name << " / " << widgets[j].row.name;
                }
            }

            // Detached: nothing of the engine points at its sockets, no control at a parameter.
            detachAll (ef);
            {
                const StateLock::ScopedLockType sl (processor.getStateLock());
                const std::set<QLJackWidget*> own (sockets.begin(), sockets.end());
                for (auto* record : processor.getAllJacks())
                    EXPECT_EQ (own.count (record->jackComponent), 0u);
            }
            for (const auto& b : widgets)
                EXPECT_EQ (parameterOf (b), nullptr) << b.row.name;
            for (auto* socket : sockets)
                EXPECT_EQ (socket->jackNode, nullptr);
        }
}
} // namespace PanelContractTests
