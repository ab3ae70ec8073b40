#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

class BoardView;
class QLPanel;

/** Maps a module type string to the panel the board builds for it. Types without a panel give
    none (the board then shows nothing for that module). */
namespace PanelFactory
{
using Maker = std::function<std::unique_ptr<QLPanel> (BoardView&)>;

/** One row of the type table: a module type, how its panel is made, on a board or, with
    none, bound to nothing (the module's picture), and the height its picture is drawn at. */
struct Row
{
    const char* typeName;
    std::unique_ptr<QLPanel> (*make) (BoardView*);
    int pictureHeight;
};

/** The type table, the one place where module types meet their panels, in the order the types
    are compared (the exact type string selects the row). It lives with the panels
    (panels/PanelRows.cpp): the board only reads it. */
const std::vector<Row>& rows();

/** A new panel for the type, or nullptr when the type has none. */
std::unique_ptr<QLPanel> create (const juce::String& typeName, BoardView& board);

/** A new panel for the type on no board, bound to nothing (what the module's picture is drawn
    from), or nullptr when the type has none in the type table. */
std::unique_ptr<QLPanel> createUnbound (const juce::String& typeName);

/** The height of the type's picture, or 0 when the type has no row in the type table. */
int pictureHeightOf (const juce::String& typeName);

/** Whether the type has a panel. */
bool hasPanel (const juce::String& typeName);

/** Puts a stand-in panel in place of a type's row (tests and tools), or, with an empty maker,
    takes it away again. */
void setMaker (const juce::String& typeName, Maker maker);
} // namespace PanelFactory
