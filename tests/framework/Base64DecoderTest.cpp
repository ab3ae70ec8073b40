// The framework's base-64 decoder as the product builds it (framework-patches/): it reads a
// host's and a settings file's text, so the size written before the dot may ask only for what the
// characters after it fill.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <random>

namespace Base64DecoderTest
{
TEST (Base64Decoder, ReadsBackWhatItsEncoderWrote)
{
    std::mt19937 random (17);
    for (size_t size : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 1000, 65537 })
    {
        juce::MemoryBlock original (size);
        for (size_t i = 0; i < size; ++i)
            original[i] = (char) random();

        juce::MemoryBlock decoded;
        ASSERT_TRUE (decoded.fromBase64Encoding (original.toBase64Encoding())) << size << " bytes";
        EXPECT_EQ (decoded, original) << size << " bytes";
    }
}

TEST (Base64Decoder, TakesASizeItsCharactersFillAndRefusesAnyOther)
{
    const struct
    {
        const char* text;
        bool taken;
        size_t size;
    } cases[] {
        { "0.", true, 0 },
        { "3.ABCD", true, 3 },   // 4 characters, 24 bits
        { "2.ABC", true, 2 },    // 18 bits: two whole bytes
        { "1.AB", true, 1 },
        { "3.AB CD", true, 3 },  // characters outside the alphabet are skipped, as before
        { "003.ABCD", true, 3 }, // leading zeros are still digits
        { "3.ABC", false, 0 },   // 18 bits cannot fill three bytes
        { "4.ABCDE", false, 0 },
        { "-1.ABCD", false, 0 },
        { "+1.ABCD", false, 0 },
        { "2000000000.ABCD", false, 0 },
        { "100000000.", false, 0 },
        { "18446744073709551617.ABCD", false, 0 }, // past 64 bits
        { "99999999999999999999999999999999.ABCD", false, 0 },
        { ".ABCD", false, 0 },
        { " 1.AB", false, 0 },
        { "1 .AB", false, 0 },
        { "0x1.AB", false, 0 },
        { "1e3.ABCD", false, 0 },
        { "no dot here", false, 0 },
        { "", false, 0 },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock block ("before", 6);
        EXPECT_EQ (block.fromBase64Encoding (c.text), c.taken) << "\"" << c.text << "\"";
        if (c.taken)
            EXPECT_EQ (block.getSize(), c.size) << "\"" << c.text << "\"";
        else
            EXPECT_EQ (block, juce::MemoryBlock ("before", 6)) << "\"" << c.text << "\" changed the block";
    }
}

TEST (Base64Decoder, AnEncodedAttributeTakesOnlyTheBytesItHolds)
{
    // The tree reader decodes attributes named "base64:..." with it: a size its value cannot
    // fill leaves the attribute as the text it is.
    for (const char* value : { "-1.", "100000000.", "2000000000.ABCD" })
    {
        juce::XmlElement xml ("T");
        xml.setAttribute ("base64:x", value);
        const auto tree = juce::ValueTree::fromXml (xml);
        EXPECT_EQ (tree.getProperty ("base64:x").toString(), value);
        EXPECT_FALSE (tree.hasProperty ("x")) << value;
    }

    juce::XmlElement xml ("T");
    xml.setAttribute ("base64:x", "3.ABCD");
    const auto* bytes = juce::ValueTree::fromXml (xml).getProperty ("x").getBinaryData();
    ASSERT_NE (bytes, nullptr);
    EXPECT_EQ (bytes->getSize(), 3u);
}
} // namespace Base64DecoderTest
