/*
 * Counts what a board's text would hold, without writing it, so fitsTheReader can compare the
 * totals with BoardTextReader's limits. Callers add single elements, batches of own-named elements
 * or whole trees; count keeps the element and attribute totals, the widest element and the deepest
 * level, while addName counts each distinct name outside ownNames once.
 */
#include "engine/BoardTextTally.h"

#include "engine/BoardTextReader.h"

#include <algorithm>
#include <utility>
#include <vector>

BoardTextTally::BoardTextTally (const std::unordered_set<std::string>& names) noexcept : ownNames (names)
{
}

void BoardTextTally::addElement (const juce::ValueTree& tree, int depth, int attributesAdded)
{
    // The added attributes carry own names, so only the tree's type and property names go through
    // addName below.
    count (1, depth, tree.getNumProperties() + attributesAdded);
    addName (tree.getType());
    for (int i = 0; i < tree.getNumProperties(); ++i)
        addName (tree.getPropertyName (i));
}

void BoardTextTally::addOwnElements (int number, int depth, int attributesEach) noexcept
{
    count (number, depth, attributesEach);
}

void BoardTextTally::count (int number, int depth, int attributesEach) noexcept
{
    if (number <= 0)
        return;
    elements += (size_t) number;
    attributes += (size_t) number * (size_t) attributesEach;
    widestElement = std::max (widestElement, attributesEach);
    deepest = std::max (deepest, depth);
}

void BoardTextTally::addTree (const juce::ValueTree& tree, int depth)
{
    // An explicit stack instead of recursion; the visiting order differs from the text's, but none
    // of the totals depend on order.
    std::vector<std::pair<juce::ValueTree, int>> pending { { tree, depth } };
    while (! pending.empty())
    {
        const auto [next, level] = pending.back();
        pending.pop_back();
        addElement (next, level);
        for (const auto& child : next)
            pending.emplace_back (child, level + 1);
    }
}

bool BoardTextTally::fitsTheReader() const noexcept
{
    return deepest <= BoardTextReader::maxDepth && elements <= (size_t) BoardTextReader::maxElements
        && attributes <= (size_t) BoardTextReader::maxAttributes && widestElement <= BoardTextReader::maxAttributesPerElement
        && otherNames <= BoardTextReader::maxDistinctNames;
}

void BoardTextTally::addName (const juce::Identifier& name)
{
    // Identifiers are pooled, so the address stands for the name; a name counts only the first
    // time it is seen, and only when ownNames lacks it.
    if (namesSeen.insert (name.getCharPointer().getAddress()).second && ownNames.count (name.toString().toStdString()) == 0)
        ++otherNames;
}
