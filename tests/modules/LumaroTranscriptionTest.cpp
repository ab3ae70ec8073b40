#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "modules/LumaroNode.h"
#include "support/BoardFixture.h"

namespace LumaroTranscriptionTests
{

// The reverb written out once more, from nothing but its description: one sample at a time, in
// the order the reverb is defined to run, with its own delay lines, combs, all-passes,
// reverberators and reverse buffers (only the band-limiting filters are the framework's). None
// of the module's DSP code is used, so a changed constant, delay or weight in the module shows
// up here even where every other test reuses that code.

namespace
{
/** Circular delay line with a fractional read head that may glide; one step per sample: read,
    advance the read head, write, advance the write head. */
struct Line
{
    explicit Line (int n) : size (n), samples ((size_t) n, 0.0f) {}

    float wrap (float p) const
    {
        while (p < 0.0f)
            p += (float) size;
        while (p >= (float) size)
            p -= (float) size;
        return p;
    }

    float read() const
    {
        float p = readPosition;
        while (p >= (float) size)
            p -= (float) size;
        const int i = (int) p;
        const float f = p - (float) i;
        return (1.0f - f) * samples[(size_t) (i % size)] + f * samples[(size_t) ((i + 1) % size)];
    }

    float step (float x)
    {
        const float v = read();
        readPosition = wrap (readPosition + (1.0f - glide));
        samples[(size_t) (int) writePosition] = x;
        writePosition = wrap (writePosition + 1.0f);
        return v;
    }

    /** Distance from the read head to the write head. */
    float lag() const
    {
        return readPosition > writePosition ? (float) size - std::abs (readPosition - writePosition) : writePosition - readPosition;
    }

    int size;
    float readPosition = 0.0f, writePosition = 0.0f, glide = 0.0f;
    std::vector<float> samples;
};

/** A comb's or an all-pass's line of 500 ms, emptied and set to a delay. */
struct Stage
{
    void prepare (float rate)
    {
        sampleRate = rate;
        capacity = (int) (500.0f * rate * 0.001f);
        line = std::make_unique<Line> (capacity);
    }

    void setDelay (float ms)
    {
        std::fill (line->samples.begin(), line->samples.end(), 0.0f);
        line->glide = 0.0f;
        line->writePosition = 0.0f;
        line->readPosition = line->wrap ((float) capacity - ms * sampleRate * 0.001f);
    }

    float sampleRate = 44100.0f;
    int capacity = 0;
    std::unique_ptr<Line> line;
};

struct CombStage : Stage
{
    float process (float x)
    {
        const float d = line->read();
        line->readPosition = line->wrap (line->readPosition + 1.0f);
        state = gain * d * (1.0f - b) + state * b;
        line->samples[(size_t) (int) line->writePosition] = state + x;
        line->writePosition = line->wrap (line->writePosition + 1.0f);
        return d;
    }

    float gain = 0.707f, b = 0.5f, state = 0.0f;
};

struct AllPassStage : Stage
{
    float process (float x)
    {
        const float d = line->read();
        line->readPosition = line->wrap (line->readPosition + 1.0f);
        const float v = gain * d + x;
        line->samples[(size_t) (int) line->writePosition] = 0.23f * v;
        line->writePosition = line->wrap (line->writePosition + 1.0f);
        return d - gain * v;
    }

    float gain = 0.707f;
};

/** Moorer's reverberator: nine panned taps, two parallel all-passes, six low-passed combs fed
    0.6 of the all-pass sum, two more all-passes and a 30 ms late line. */
struct Reverberator
{
    static constexpr float tapTimes[9] { 0.0043f, 0.0225f, 0.027f, 0.0458f, 0.0572f, 0.0595f, 0.0708f, 0.0741f, 0.0797f };
    static constexpr float tapGains[9] { 0.841f, 0.491f, 0.38f, 0.289f, 0.192f, 0.18f, 0.181f, 0.142f, 0.134f };
    static constexpr float tapPans[9] { 0.0f, -0.3f, 0.2f, -0.45f, 0.51f, -0.58f, 0.59f, -0.82f, 0.81f };
    static constexpr float combBase[6] { 50.0f, 59.0f, 67.0f, 79.0f, 83.0f, 97.0f };
    static constexpr float combCutoffs[6] { 4442.0f, 4363.0f, 4312.0f, 4274.0f, 3981.0f, 3200.0f };
    static constexpr float allPassBase[4] { 320.0f, 299.0f, 181.0f, 169.0f };
    static constexpr float allPassGains[4] { 1.0f, 0.95f, 0.89f, 0.82f };

    void prepare (float rate, bool left)
    {
        sampleRate = rate;
        isLeft = left;
        for (int k = 0; k < 6; ++k)
        {
            combs[k].prepare (rate);
            combs[k].b = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * (double) combCutoffs[k] / (double) (int) rate);
            combs[k].gain = combGain (k);
            combs[k].setDelay (combDelays[k]);
        }
        for (int k = 0; k < 4; ++k)
        {
            allPasses[k].prepare (rate);
            allPasses[k].setDelay (allPassDelays[k]);
            allPasses[k].gain = allPassGains[k] * 0.807f;
        }
        for (int i = 0; i < 9; ++i)
        {
            taps[i] = std::make_unique<Line> ((int) rate);
            taps[i]->readPosition = taps[i]->wrap (rate - tapTimes[i] * rate);
        }
        late = std::make_unique<Line> ((int) (0.5f * rate));
        late->writePosition = late->wrap (30.0f / 1000.0f * rate);
    }

    float combGain (int k) const
    {
        return (1.0f - std::min (damping, 0.8f)) * std::pow (10.0f, -3.0f * combDelays[k] / (1000.0f * decay));
    }

    void setPreDelay (float ms)
    {
        preDelay = ms;
        for (int i = 0; i < 9; ++i)
            missed[i] = false;
        for (int i = 0; i < 9; ++i)
            taps[i]->glide = (float) ((double) (sampleRate - (tapTimes[i] + ms * 0.001f) * sampleRate) / (0.3 * (double) sampleRate));
    }

    void setDecay (float seconds)
    {
        decay = seconds;
        for (int k = 0; k < 6; ++k)
            combs[k].gain = combGain (k);
    }

    void setDamping (float amount)
    {
        damping = amount;
        for (int k = 0; k < 6; ++k)
            combs[k].gain = combGain (k);
    }

    void setVibe (float scale)
    {
        for (int k = 0; k < 4; ++k)
        {
            allPassDelays[k] = allPassBase[k] * scale;
            allPasses[k].setDelay (allPassDelays[k]);
        }
        for (int k = 0; k < 6; ++k)
        {
            combDelays[k] = combBase[k] * scale;
            combs[k].gain = combGain (k);
            combs[k].setDelay (combDelays[k]);
        }
    }

    float process (float x)
    {
        float e = 0.0f;
        for (int i = 0; i < 9; ++i)
        {
            auto& tap = *taps[i];
            const float target = (preDelay * 0.001f + tapTimes[i]) * sampleRate;
            if (std::abs (tap.lag() - target) < 1.0f)
            {
                tap.glide = 0.0f;
            }
            else if (tap.glide >= 2.0f)
            {
                // A step this long can carry the lag over the stop window; the tap then goes
                // round the line once more, and should it miss again it stops on its target.
                float ahead = target - tap.lag();
                if (ahead < 0.0f)
                    ahead += (float) tap.size;
                if (ahead <= tap.glide - 1.0f)
                {
                    if (missed[i])
                    {
                        tap.readPosition = tap.wrap (tap.writePosition - target);
                        tap.glide = 0.0f;
                    }
                    missed[i] = true;
                }
            }
            const float v = tap.step (x);
            e += v * tapGains[i] * (isLeft ? tapPans[i] : -tapPans[i]);
        }
        const float s = 0.6f * e;
        float c = allPasses[0].process (s);
        c += allPasses[1].process (s);
        const float d = 0.6f * c;
        float sum = c;
        for (auto& comb : combs)
            sum += comb.process (d);
        float w = allPasses[2].process (sum);
        w += allPasses[3].process (sum);
        const float o = late->step (w);
        return 0.8f * c + o;
    }

    float sampleRate = 44100.0f;
    bool isLeft = true;
    float decay = 3.0f, damping = 0.0f, preDelay = 0.0f;
    float combDelays[6] { 50.0f, 59.0f, 67.0f, 79.0f, 83.0f, 97.0f };
    float allPassDelays[4] { 320.0f, 299.0f, 181.0f, 169.0f };
    CombStage combs[6];
    AllPassStage allPasses[4];
    std::unique_ptr<Line> taps[9];
    bool missed[9] {};
    std::unique_ptr<Line> late;
};

/** Writes forwards and reads backwards through a window, with a 128-point Hann fade where the
    read head wraps. */
struct Reverser
{
    Reverser (int capacity, int halfWindow)
        : length (capacity), window (2.0f * (float) halfWindow), readPosition (2.0f * (float) halfWindow - 1.0f),
          data ((size_t) capacity, 0.0f)
    {
        for (int i = 0; i < 128; ++i)
            fade[i] = (float) (0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / 128.0)));
        fade[128] = 0.0f;
    }

    float wrapIntoWindow (float p) const
    {
        while (p < 0.0f)
            p += window;
        while (p >= window)
            p -= window;
        return p;
    }

    float process (float x)
    {
        const float p = std::fmod (readPosition, (float) length);
        const int i = (int) p;
        const float f = p - (float) i;
        float v = (1.0f - f) * data[(size_t) (i % length)] + f * data[(size_t) ((i + 1) % length)];
        if (p < 64.0f)
            v *= fade[(int) p];
        if (p > window - 1.0f - 64.0f)
            v *= fade[(int) (p - (window - 1.0f) + 128.0f)];
        readPosition = wrapIntoWindow (readPosition - 1.0f);
        data[(size_t) (int) writePosition] = x;
        writePosition = wrapIntoWindow (writePosition + 1.0f);
        return v;
    }

    int length;
    float window, readPosition, writePosition = 0.0f;
    float fade[129] {};
    std::vector<float> data;
};

/** The reverb module: split by "reverse", the reverse part played backwards with two echoes per
    channel, each part through its own reverberator, band-limited and added to the scaled dry
    signal. The host tempo is 120 bpm. */
struct ReverbModule
{
    using P = LumaroNode::Param;

    ReverbModule (float rate, int blockSize, const std::array<float, LumaroNode::numParams>& values) : v (values)
    {
        const juce::dsp::ProcessSpec spec { (double) rate, (juce::uint32) blockSize, 2 };
        highCut.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highCut.prepare (spec);
        lowCut.prepare (spec);
        highCut.setCutoffFrequency (v[P::highCut]);
        lowCut.setCutoffFrequency (v[P::lowCut]);

        for (int c = 0; c < 2; ++c)
        {
            for (auto* r : { &forward[c], &backward[c] })
            {
                r->prepare (rate, c == 0);
                r->setDamping (v[P::damping]);
            }
            forward[c].setDecay (v[P::decay]);
            backward[c].setDecay (0.9f * v[P::decay]);
            reversers[c] = std::make_unique<Reverser> ((int) (3.0f * rate), (int) rate);
        }
        for (int c = 0; c < 2; ++c)
            for (auto* r : { &forward[c], &backward[c] })
            {
                r->setPreDelay (v[P::preDelay]);
                r->setVibe (v[P::vibe]);
            }

        // Tempo set-up at 120 bpm: two beats are one second.
        const float twoBeats = 120.0f / 120.0f * rate;
        for (auto& r : reversers)
            r->window = 2.0f * std::trunc (twoBeats);
        for (int k = 0; k < 4; ++k)
        {
            echoes[k] = std::make_unique<Line> ((int) (2.0f * rate));
            echoes[k]->glide = echoGlides[k];
            echoes[k]->readPosition = echoes[k]->wrap (10.0f * rate - echoFactors[k] * twoBeats);
        }
    }

    /** One sample of both channels, in place. */
    void process (float* x)
    {
        const float mix = v[P::mix], reverse = v[P::reverse];
        float forwardPart[2], reversePart[2], wet[2], dry[2];
        for (int c = 0; c < 2; ++c)
        {
            forwardPart[c] = x[c] * mix * (1.0f - reverse);
            const float r = reversers[c]->process (x[c] * reverse * mix);
            reversePart[c] = r;
            if (c == 0)
            {
                reversePart[c] += 0.8f * echoes[0]->step (r);
                reversePart[c] += 0.25f * echoes[2]->step (r);
            }
            else
            {
                reversePart[c] += 0.5f * echoes[1]->step (r);
                reversePart[c] += 0.125f * echoes[3]->step (r);
            }
            dry[c] = x[c] * (1.0f - mix);
        }
        for (int c = 0; c < 2; ++c)
        {
            const float f = 0.9f * forward[c].process (forwardPart[c]) + 0.1f * forwardPart[c];
            const float r = 0.4f * backward[c].process (reversePart[c]) + 0.6f * reversePart[c];
            wet[c] = r + f;
        }
        for (int c = 0; c < 2; ++c)
            x[c] = dry[c] + lowCut.processSample (c, highCut.processSample (c, wet[c]));
    }

    std::array<float, LumaroNode::numParams> v;
    const float echoFactors[4] { 0.5f, 1.0f, 0.5f, 0.2f };
    const float echoGlides[4] { 0.0f, 0.0f, 0.5f, -1.0f };
    Reverberator forward[2], backward[2];
    std::unique_ptr<Reverser> reversers[2];
    std::unique_ptr<Line> echoes[4];
    juce::dsp::StateVariableTPTFilter<float> highCut, lowCut;
};
} // namespace

// Three seconds (half a second of noise, then the tail) through the real module on the board,
// sample by sample against the transcription. The two round differently in places (a weight
// applied in another order), so they are compared to a small fraction of the level, separately
// over the tail, where a wrong feedback or decay would show.
TEST (LumaroTranscription, ModuleOnTheBoardMatchesTheTranscription)
{
    struct Setting
    {
        const char* name;
        std::vector<std::pair<int, float>> values;
    };
    using P = LumaroNode::Param;
    const Setting settings[] = {
        { "defaults", {} },
        { "mixed", { { P::preDelay, 0.0f }, { P::decay, 2.5f }, { P::reverse, 0.4f }, { P::vibe, 0.9f }, { P::damping, 0.2f },
                     { P::lowCut, 80.0f }, { P::highCut, 9000.0f }, { P::mix, 0.6f } } },
    };
    const double rate = 48000.0;
    const int blockSize = 512;
    const int total = 3 * (int) rate, burst = (int) rate / 2;

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.name);
        BoardFixture board (rate, blockSize);
        auto* node = board.place ("Lumaro", 0);
        ASSERT_NE (node, nullptr);
        for (const auto& [k, value] : setting.values)
            board.setParam (node, k, value);

        std::array<float, LumaroNode::numParams> values {};
        for (int k = 0; k < LumaroNode::numParams; ++k)
            values[(size_t) k] = node->getParamValue (k);
        ReverbModule transcription ((float) rate, blockSize, values);

        juce::Random random (3);
        juce::AudioBuffer<float> buffer (4, blockSize); // main and side chain, the side chain silent
        double peak = 0.0, tailPeak = 0.0, tailEnergy = 0.0, tailErrorEnergy = 0.0, worst = 0.0;
        for (int start = 0; start < total; start += blockSize)
        {
            buffer.clear();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, start + i < burst ? 0.3f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f);
            juce::AudioBuffer<float> expected;
            expected.makeCopyOf (buffer);
            board.process (buffer);

            for (int i = 0; i < blockSize; ++i)
            {
                float frame[2] = { expected.getSample (0, i), expected.getSample (1, i) };
                transcription.process (frame);
                for (int c = 0; c < 2; ++c)
                {
                    const double a = buffer.getSample (c, i), b = frame[c];
                    ASSERT_TRUE (std::isfinite (a));
                    const double error = std::abs (a - b);
                    peak = std::max (peak, std::abs (b));
                    worst = std::max (worst, error);
                    if (start + i >= burst)
                    {
                        tailPeak = std::max (tailPeak, std::abs (b));
                        tailEnergy += b * b;
                        tailErrorEnergy += error * error;
                    }
                }
            }
        }
        ASSERT_GT (tailPeak, 1.0e-3); // there is a tail to compare
        EXPECT_LT (worst, 1.0e-4 * peak);
        EXPECT_LT (tailErrorEnergy, 1.0e-8 * tailEnergy);
        RecordProperty (std::string (setting.name) + " worst", juce::String (worst / peak, 3, true).toStdString());
    }
}
} // namespace LumaroTranscriptionTests
