#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class BoardView;
class QLPanel;

/** Maps a module type string to the panel the board builds for it. Types without a panel give
    none (the board then shows nothing for that module). */
namespace PanelFactory
{
using Maker = std::function<std::unique_ptr<QLPanel> (BoardView&)>;

/** A new panel for the type, or nullptr when the type has none. */
std::unique_ptr<QLPanel> create (const juce::String& typeName, BoardView& board);

/** Whether the type has a panel. */
bool hasPanel (const juce::String& typeName);

/** Installs (or, with an empty maker, removes) the panel of a type. */
void setMaker (const juce::String& typeName, Maker maker);
} // namespace PanelFactory
