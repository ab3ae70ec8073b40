#include "editor/PanelFactory.h"

#include "editor/QLPanel.h"

#include <map>

namespace
{
std::map<juce::String, PanelFactory::Maker>& standIns()
{
    static std::map<juce::String, PanelFactory::Maker> table {};
    return table;
}

const PanelFactory::Row* rowOf (const juce::String& typeName)
{
    for (const auto& row : PanelFactory::rows())
        if (typeName == row.typeName)
            return &row;
    return nullptr;
}
} // namespace

namespace PanelFactory
{
std::unique_ptr<QLPanel> create (const juce::String& typeName, BoardView& board)
{
    const auto standIn = standIns().find (typeName);
    if (standIn != standIns().end())
        return standIn->second (board);
    const auto* row = rowOf (typeName);
    return row != nullptr && row->make != nullptr ? row->make (&board) : nullptr;
}

std::unique_ptr<QLPanel> createUnbound (const juce::String& typeName)
{
    const auto* row = rowOf (typeName);
    return row != nullptr && row->make != nullptr ? row->make (nullptr) : nullptr;
}

int pictureHeightOf (const juce::String& typeName)
{
    const auto* row = rowOf (typeName);
    return row != nullptr ? row->pictureHeight : 0;
}

bool hasPanel (const juce::String& typeName)
{
    return standIns().count (typeName) != 0 || rowOf (typeName) != nullptr;
}

void setMaker (const juce::String& typeName, Maker maker)
{
    if (maker)
        standIns()[typeName] = std::move (maker);
    else
        standIns().erase (typeName);
}
} // namespace PanelFactory
