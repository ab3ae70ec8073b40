#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** A state blob (also the bytes of a board patch file) holding a board's text as it stands:
    the framework's magic, the text's length, the UTF-8 text and its terminator. For text that
    the framework's own writer would never produce. */
inline juce::MemoryBlock stateBlobOfText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** The state blob of a board holding these module records, in this order. */
inline juce::MemoryBlock boardOf (const std::vector<juce::ValueTree>& records)
{
    juce::ValueTree root ("Quillet"), nodes ("nodes");
    root.appendChild (nodes, nullptr);
    for (const auto& record : records)
        nodes.appendChild (record, nullptr);
    return stateBlobOfText (root.toXmlString (juce::XmlElement::TextFormat().singleLine()));
}
