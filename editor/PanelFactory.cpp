#include "editor/PanelFactory.h"

#include "editor/QLPanel.h"

#include <map>

namespace
{
/** The panel of each module type. Every module panel class adds its line here. */
std::map<juce::String, PanelFactory::Maker>& makers()
{
    static std::map<juce::String, PanelFactory::Maker> table {};
    return table;
}
} // namespace

namespace PanelFactory
{
std::unique_ptr<QLPanel> create (const juce::String& typeName, BoardView& board)
{
    const auto found = makers().find (typeName);
    return found != makers().end() && found->second ? found->second (board) : nullptr;
}

bool hasPanel (const juce::String& typeName)
{
    const auto found = makers().find (typeName);
    return found != makers().end() && found->second;
}

void setMaker (const juce::String& typeName, Maker maker)
{
    if (maker)
        makers()[typeName] = std::move (maker);
    else
        makers().erase (typeName);
}
} // namespace PanelFactory
