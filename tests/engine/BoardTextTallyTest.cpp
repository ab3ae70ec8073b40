/*
 * Checks that BoardTextTally's verdict on a tree agrees with what BoardTextReader does with the
 * same tree written as text. The check covers each reader limit (nesting depth, attributes per
 * element, distinct element names) at the limit and one past it. Each row's tree is written to
 * single-line XML and handed to the reader. It is then tallied with the same set of own names, and
 * both answers must equal the row's expected one.
 */
#include <gtest/gtest.h>

#include "engine/BoardTextReader.h"
#include "engine/BoardTextTally.h"

namespace BoardTextTallyTests
{

// Both the reader and the tally get this set, so they agree on which element names belong to
// boards. treeWithForeignNames repeats "own" to show that such names stay outside the
// distinct-name limit.
const std::unordered_set<std::string> ownNames { "Quillet", "own" };

/** A tree nested levels deep, the root included. */
juce::ValueTree nestedTree (int levels)
{
    // The root counts as a level, so nestedTree (1) is the root alone and nestedTree (3) is
    // Quillet holding n holding n.
    juce::ValueTree root ("Quillet");
    auto inner = root;
    for (int level = 1; level < levels; ++level)
    {
        juce::ValueTree child ("n");
        inner.appendChild (child, nullptr);
        // inner is a handle onto the same tree data, so moving it down one child at a time grows
        // the tree under root.
        inner = child;
    }
    return root;
}

/** A root holding properties of distinct names. */
juce::ValueTree treeWithProperties (int count)
{
    juce::ValueTree root ("Quillet");
    for (int i = 0; i < count; ++i)
        root.setProperty ("a" + juce::String (i), i, nullptr);
    return root;
}

/** A root holding children of distinct names besides those boards are written with, and as many
    of a name they are written with. */
juce::ValueTree treeWithForeignNames (size_t count)
{
    juce::ValueTree root ("Quillet");
    for (size_t i = 0; i < count; ++i)
    {
        // With count 2 this gives name_0, own, name_1, own: two names the reader has not been told
        // about, and "own" twice.
        root.appendChild (juce::ValueTree ("name_" + juce::String ((int) i)), nullptr);
        root.appendChild (juce::ValueTree ("own"), nullptr);
    }
    return root;
}

TEST (BoardTextTally, TellsWhatTheReaderTakesAtEachBoundAndOnePast)
{
    struct Row
    {
        const char* what;
        juce::ValueTree tree;
        bool taken;
    };
    const Row rows[] {
        { "nested as deep as may be", nestedTree (BoardTextReader::maxDepth), true },
        { "nested a level deeper", nestedTree (BoardTextReader::maxDepth + 1), false },
        { "as many attributes in one element as may be", treeWithProperties (BoardTextReader::maxAttributesPerElement), true },
        { "an attribute more", treeWithProperties (BoardTextReader::maxAttributesPerElement + 1), false },
        { "as many other names as may be", treeWithForeignNames (BoardTextReader::maxDistinctNames), true },
        { "another name more", treeWithForeignNames (BoardTextReader::maxDistinctNames + 1), false },
    };
    for (const auto& row : rows)
    {
        const auto text = row.tree.toXmlString (juce::XmlElement::TextFormat().singleLine()).toStdString();
        // A null result means the reader refused the text.
        ASSERT_EQ (BoardTextReader::read (text.data(), text.size(), ownNames) != nullptr, row.taken) << row.what;

        BoardTextTally tally (ownNames);
        tally.addTree (row.tree, 1);
        EXPECT_EQ (tally.fitsTheReader(), row.taken) << row.what;
    }
}

} // namespace BoardTextTallyTests
