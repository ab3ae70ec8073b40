#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <string>
#include <unordered_set>

/** Counts what the text written from trees holds, as the board text reader counts it when it
    reads that text back: elements, attributes in all and in each element, how deep elements
    nest and how many names besides those boards are written with. It tells, without writing
    the text, whether the reader takes it.

    Trees are added where they stand in the text, the root at depth 1; a tree's properties are
    its element's attributes. */
class BoardTextTally
{
public:
    /** ownNames are the names boards are written with, as the reader is given them. */
    explicit BoardTextTally (const std::unordered_set<std::string>& ownNames) noexcept;

    /** The element of a tree (its children not), with attributesAdded more attributes of names
        boards are written with beside the tree's properties. */
    void addElement (const juce::ValueTree& tree, int depth, int attributesAdded = 0);

    /** Elements of a name boards are written with, each with attributes of such names. */
    void addOwnElements (int number, int depth, int attributesEach) noexcept;

    /** A tree and everything below it. */
    void addTree (const juce::ValueTree& tree, int depth);

    /** Whether the board text reader takes a text holding all that was added. */
    bool fitsTheReader() const noexcept;

private:
    void count (int number, int depth, int attributesEach) noexcept;
    void addName (const juce::Identifier& name);

    const std::unordered_set<std::string>& ownNames;
    std::unordered_set<const void*> namesSeen; // names are pooled: one address per name
    size_t otherNames = 0;
    size_t elements = 0;
    size_t attributes = 0;
    int widestElement = 0;
    int deepest = 0;
};
