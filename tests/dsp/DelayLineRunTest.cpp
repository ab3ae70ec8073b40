#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/DelayLine.h"

namespace DelayLineRunTests
{

namespace
{
/** The line's block run as it was before the heads could be counted in integers: float heads,
    wrapped after every step. Kept here as the reference the faster paths must reproduce. */
struct ReferenceLine
{
    explicit ReferenceLine (int numSamples) : size (numSamples), sizeF ((float) numSamples), samples ((size_t) numSamples, 0.0f) {}

    float wrap (float position) const
    {
        if (position >= sizeF)
            position -= sizeF;
        else if (position < 0.0f)
            position += sizeF;
        if (position >= 0.0f && position < sizeF)
            return position;
        if (! std::isfinite (position))
            return 0.0f;
        auto r = std::fmod ((double) position, (double) size);
        if (r < 0.0)
            r += (double) size;
        const auto wrapped = (float) r;
        return (wrapped >= 0.0f && wrapped < sizeF) ? wrapped : 0.0f;
    }

    int index (float position) const
    {
        const int i = (int) position;
        return i < size ? i : size - 1;
    }

    template <typename PerSample>
    void run (int numSamples, PerSample&& perSample)
    {
        float r = readPosition, w = writePosition;
        const float readStep = 1.0f - glide;
        for (int j = 0; j < numSamples; ++j)
        {
            const auto i = index (r);
            const float f = r - (float) i;
            const int next = i + 1 < size ? i + 1 : 0;
            const float v = (1.0f - f) * samples[(size_t) i] + f * samples[(size_t) next];
            r = wrap (r + readStep);
            samples[(size_t) index (w)] = perSample (j, v);
            w = wrap (w + 1.0f);
        }
        readPosition = r;
        writePosition = w;
    }

    int size;
    float sizeF;
    float readPosition = 0.0f, writePosition = 0.0f, glide = 0.0f;
    std::vector<float> samples;
};

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}
} // namespace

/** The block run must give the float heads' result bit for bit (signed zeros included), on
    and off the integer grid, for plain delays and glides of either sign, whatever the block
    lengths, with feedback through short lags, and across every wrap of both heads. */
TEST (DelayLine, BlockRunMatchesTheFloatHeadsBitForBit)
{
    struct Case { int size; float readPosition, writePosition, glide; };
    const Case cases[] = {
        // Whole-sample heads without glide (plain delays, the comb and all-pass lines).
        { 48000, 33600.0f, 0.0f, 0.0f }, { 24000, 21120.0f, 0.0f, 0.0f }, { 1000, 997.0f, 0.0f, 0.0f },
        { 4, 1.0f, 3.0f, 0.0f }, { 1, 0.0f, 0.0f, 0.0f }, { 2, 1.0f, 0.0f, 0.0f }, { 3, 0.0f, 0.0f, 0.0f },
        // Fractional heads on the grid, and a lag of two samples (feedback right behind the writer).
        { 48000, 47999.5f, 0.0f, 0.0f }, { 24000, 21119.25f, 0.0f, 0.0f }, { 24000, 0.0f, 1440.0078125f, 0.0f },
        { 1000, 998.0f, 0.0f, 0.0f }, { 1000, 10.5f, 12.5f, 0.0f },
        // Lines at and around powers of two.
        { 32768, 100.125f, 0.0f, 0.0f }, { 32767, 32766.5f, 0.0f, 0.0f }, { 65536, 65535.0f, 65535.0f, 0.0f },
        { 1 << 23, 8388607.5f, 0.0f, 0.0f }, { (1 << 24) - 1, 16777214.0f, 0.0f, 0.0f },
        { 1 << 24, 16777000.0f, 0.0f, 0.0f },
        // Fractions finer than the grid: the float path, which rounds them onto it in time.
        { 48000, 0.1f, 0.0f, 0.0f }, { 1000, 3.3f, 0.0f, 0.0f }, { 48000, 17.000001f, 0.3f, 0.0f },
        // Glides on the grid (the echo lines' 0.5 and -1), and ones that reach the binade's end.
        { 96000, 10.0f, 0.0f, 0.5f }, { 96000, 95999.0f, 0.0f, -1.0f }, { 1000, 500.25f, 700.0f, 0.75f },
        { 1000, 500.0f, 700.0f, -3.0f }, { 1000, 500.0f, 700.0f, 4.5f }, { 1023, 1020.0f, 0.0f, -1.0f },
        { 1024, 1020.0f, 0.0f, -1.0f }, { 1000, 999.5f, 0.0f, -23.0f }, { 1000, 1.0f, 0.0f, 999.5f },
        // Glides off the grid (gliding taps) and ones too small to move a float step.
        { 48000, 33600.0f, 0.0f, 1.4037f }, { 44100, 100.0f, 0.0f, -0.37f }, { 1000, 2.0f, 0.0f, 1e-9f },
        { 1000, 2.0f, 0.0f, 3.2f },
        // A head on negative zero keeps its sign into the first fraction.
        { 1000, -0.0f, -0.0f, 0.0f }, { 1000, -0.0f, 5.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << ", read " << c.readPosition << ", write "
                                         << c.writePosition << ", glide " << c.glide);
        DelayLine line (c.size);
        line.setReadPosition (c.readPosition);
        line.setWritePosition (c.writePosition);
        line.setGlide (c.glide);

        ReferenceLine reference (c.size);
        reference.readPosition = line.getReadPosition();
        reference.writePosition = line.getWritePosition();
        reference.glide = line.getGlide();
        ASSERT_EQ (bitsOf (reference.readPosition), bitsOf (c.readPosition));

        juce::Random random (31);
        std::vector<float> input, actual, expected;
        const int total = std::min (3 * c.size + 2000, 150000);
        for (int done = 0; done < total;)
        {
            const int n = std::min (total - done, random.nextInt ({ 0, 1200 }));
            input.resize ((size_t) n);
            for (auto& x : input)
                x = random.nextFloat() * 2.0f - 1.0f;
            if (random.nextInt (20) == 0 && n > 0)
                input[0] = random.nextBool() ? -0.0f : 0.0f;

            // The written sample depends on the one read, as in a feedback stage.
            actual.assign ((size_t) n, 0.0f);
            expected.assign ((size_t) n, 0.0f);
            line.run (n, [&] (int j, float v) { actual[(size_t) j] = v; return input[(size_t) j] - 0.5f * v; });
            reference.run (n, [&] (int j, float v) { expected[(size_t) j] = v; return input[(size_t) j] - 0.5f * v; });

            for (int j = 0; j < n; ++j)
                ASSERT_EQ (bitsOf (actual[(size_t) j]), bitsOf (expected[(size_t) j])) << "sample " << done + j;
            ASSERT_EQ (bitsOf (line.getReadPosition()), bitsOf (reference.readPosition)) << "after " << done + n;
            ASSERT_EQ (bitsOf (line.getWritePosition()), bitsOf (reference.writePosition)) << "after " << done + n;
            done += n;
        }
    }
}

/** Lines stepped side by side give each line's own float-head result bit for bit, through the
    wraps of lines of different lengths; a line off the grid or gliding leaves all untouched. */
TEST (DelayLine, LinesSteppedTogetherMatchTheFloatHeadsBitForBit)
{
    struct Head { int size; float readPosition, writePosition; };
    const Head heads[] = { { 7, 4.0f, 0.0f }, { 1000, 998.0f, 3.0f }, { 24000, 21119.25f, 0.0f }, { 3, 2.5f, 1.0f } };

    DelayLine a (heads[0].size), b (heads[1].size), c (heads[2].size), d (heads[3].size);
    DelayLine* const lines[] = { &a, &b, &c, &d };
    std::vector<ReferenceLine> references;
    for (size_t l = 0; l < 4; ++l)
    {
        lines[l]->setReadPosition (heads[l].readPosition);
        lines[l]->setWritePosition (heads[l].writePosition);
        references.emplace_back (heads[l].size);
        references.back().readPosition = heads[l].readPosition;
        references.back().writePosition = heads[l].writePosition;
    }

    juce::Random random (12);
    std::vector<float> input;
    for (int block = 0; block < 150; ++block)
    {
        const int n = random.nextInt ({ 0, 700 });
        input.resize ((size_t) n);
        for (auto& x : input)
            x = random.nextFloat() * 2.0f - 1.0f;

        std::vector<float> actual ((size_t) (4 * n)), expected ((size_t) (4 * n));
        ASSERT_TRUE (DelayLine::runTogether (lines, n, [&] (int j, const float* v, float* toWrite)
        {
            for (size_t l = 0; l < 4; ++l)
            {
                actual[(size_t) (4 * j) + l] = v[l];
                toWrite[l] = input[(size_t) j] - 0.5f * v[l];
            }
        }));
        for (size_t l = 0; l < 4; ++l)
            references[l].run (n, [&] (int j, float v)
            {
                expected[(size_t) (4 * j) + l] = v;
                return input[(size_t) j] - 0.5f * v;
            });

        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_EQ (bitsOf (actual[i]), bitsOf (expected[i])) << "block " << block << ", value " << i;
        for (size_t l = 0; l < 4; ++l)
        {
            ASSERT_EQ (bitsOf (lines[l]->getReadPosition()), bitsOf (references[l].readPosition)) << "line " << l;
            ASSERT_EQ (bitsOf (lines[l]->getWritePosition()), bitsOf (references[l].writePosition)) << "line " << l;
        }
    }

    // One line that cannot step on whole samples: nothing moves.
    for (auto spoil : { 0, 1 })
    {
        DelayLine plain (100), other (100);
        if (spoil == 0)
            other.setGlide (0.5f);
        else
            other.setReadPosition (3.3f);
        const float before = other.getReadPosition();
        DelayLine* const pair[] = { &plain, &other };
        EXPECT_FALSE (DelayLine::runTogether (pair, 10, [] (int, const float*, float* w) { w[0] = w[1] = 1.0f; }));
        EXPECT_EQ (plain.getReadPosition(), 0.0f);
        EXPECT_EQ (other.getReadPosition(), before);
    }
}
} // namespace DelayLineRunTests
