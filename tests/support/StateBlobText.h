#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <vector>

/** A state blob (also the bytes of a board patch file) holding a board's text as it stands:
    the framework's magic, the text's length, the text's bytes and a terminator. For text that
    the framework's own writer would never produce, bytes that are not UTF-8 among them. */
inline juce::MemoryBlock stateBlobOfBytes (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Like stateBlobOfBytes, for text held as a string. */
inline juce::MemoryBlock stateBlobOfText (const juce::String& text)
{
    return stateBlobOfBytes (text.toStdString());
}

/** The text bytes of a state blob as the framework writes it, without its terminator. */
inline std::string bytesOfBlobText (const juce::MemoryBlock& blob)
{
    return blob.getSize() < 9 ? std::string() : std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
}

/** The text of two state blobs around their first difference, for a failure's message. */
inline std::string whereTheyDiffer (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto x = bytesOfBlobText (a), y = bytesOfBlobText (b);
    size_t at = 0;
    while (at < x.size() && at < y.size() && x[at] == y[at])
        ++at;
    const auto around = [at] (const std::string& text) { return text.substr (at > 80 ? at - 80 : 0, 120); };
    return around (x) + "\n" + around (y);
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

/** The identifier of the first jack record in a state blob's text, in the order of the text. */
inline juce::String firstJackIdOf (const juce::MemoryBlock& blob)
{
    const auto bytes = bytesOfBlobText (blob);
    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    std::vector<const juce::XmlElement*> pending;
    if (xml != nullptr)
        pending.push_back (xml.get());
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        if (element->hasAttribute ("i_id"))
            return element->getStringAttribute ("i_id");
        for (int i = element->getNumChildElements(); --i >= 0;)
            pending.push_back (element->getChildElement (i));
    }
    return {};
}
