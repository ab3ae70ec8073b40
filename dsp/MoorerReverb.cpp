#include "dsp/MoorerReverb.h"

#include <algorithm>
#include <cmath>

#include "dsp/UsableSampleRate.h"

MoorerReverb::MoorerReverb()
{
    updateCombGains();
    for (int k = 0; k < numAllPasses; ++k)
        allPasses[(size_t) k].setGain (allPassBaseGains[(size_t) k] * allPassGainScale);
    updateTapTargets();
}

MoorerReverb::~MoorerReverb() = default;

void MoorerReverb::prepare (float newSampleRate, bool left)
{
    sampleRate = usableSampleRate (newSampleRate);
    isLeft = left;

    for (int k = 0; k < numCombs; ++k)
    {
        auto& comb = combs[(size_t) k];
        comb.prepare (sampleRate, stageCapacityMs);
        comb.setLowPassCutoff (combCutoffs[(size_t) k]);
        comb.setDelay (combDelays[(size_t) k]);
    }
    updateCombGains();

    for (int k = 0; k < numAllPasses; ++k)
    {
        auto& allPass = allPasses[(size_t) k];
        allPass.prepare (sampleRate, stageCapacityMs);
        allPass.setDelay (allPassDelays[(size_t) k]);
        allPass.setGain (allPassBaseGains[(size_t) k] * allPassGainScale);
    }

    // One second per tap; each starts at its own tap time, without pre-delay.
    tapLines.clear();
    for (int i = 0; i < numTaps; ++i)
    {
        auto line = std::make_unique<DelayLine> ((int) sampleRate);
        line->setWritePosition (0.0f);
        line->setReadPosition (sampleRate - tapTimes[(size_t) i] * sampleRate);
        tapLines.push_back (std::move (line));
    }

    lateLine = std::make_unique<DelayLine> ((int) (0.5f * sampleRate));
    lateLine->setWritePosition (lateDelay / 1000.0f * sampleRate);
    lateLine->setReadPosition (0.0f);

    for (int i = 0; i < numTaps; ++i)
        tapWeights[(size_t) i] = tapGains[(size_t) i] * (isLeft ? tapPans[(size_t) i] : -tapPans[(size_t) i]);
    updateTapTargets();
}

void MoorerReverb::setPreDelay (float milliseconds) noexcept
{
    if (! std::isfinite (milliseconds))
        return;
    preDelay = std::clamp (milliseconds, 0.0f, maxPreDelayMs);
    updateTapTargets();

    // Each tap's delay grows toward its new value; a shorter pre-delay is reached by growing
    // past the end of the line, since the delay is taken modulo the line's length.
    for (int i = 0; i < (int) tapLines.size(); ++i)
    {
        const float remaining = sampleRate - (tapTimes[(size_t) i] + preDelay * 0.001f) * sampleRate;
        tapLines[(size_t) i]->setGlide ((float) ((double) remaining / (0.3 * (double) sampleRate)));
    }
}

void MoorerReverb::setDecayFactor (float seconds) noexcept
{
    if (! std::isfinite (seconds))
        return;
    decayFactor = std::clamp (seconds, minDecaySeconds, maxDecaySeconds);
    updateCombGains();
}

void MoorerReverb::setDamping (float amount) noexcept
{
    if (! std::isfinite (amount))
        return;
    damping = std::clamp (amount, 0.0f, 1.0f);
    updateCombGains();
}

void MoorerReverb::setVibe (float scale) noexcept
{
    if (! std::isfinite (scale))
        return;
    scale = std::clamp (scale, minVibe, maxVibe);

    for (int k = 0; k < numAllPasses; ++k)
    {
        allPassDelays[(size_t) k] = allPassBaseDelays[(size_t) k] * scale;
        allPasses[(size_t) k].setDelay (allPassDelays[(size_t) k]);
    }

    for (int k = 0; k < numCombs; ++k)
        combDelays[(size_t) k] = combBaseDelays[(size_t) k] * scale;
    updateCombGains();
    for (int k = 0; k < numCombs; ++k)
        combs[(size_t) k].setDelay (combDelays[(size_t) k]);
}

void MoorerReverb::updateCombGains() noexcept
{
    // Each comb loses 60 dB over decayFactor seconds: its feedback per round trip of
    // combDelays[k] ms is 10^(-3 * delay / T60). Damping only scales the feedback down.
    const float keep = 1.0f - std::min (damping, 0.8f);
    for (int k = 0; k < numCombs; ++k)
        combs[(size_t) k].setGain (keep * std::pow (10.0f, -3.0f * combDelays[(size_t) k] / (1000.0f * decayFactor)));
}

void MoorerReverb::updateTapTargets() noexcept
{
    for (int i = 0; i < numTaps; ++i)
    {
        tapTargets[(size_t) i] = (preDelay * 0.001f + tapTimes[(size_t) i]) * sampleRate;
        tapMissedTarget[(size_t) i] = false;
    }
}

void MoorerReverb::stopGlideNearTarget (int tap, DelayLine& line) noexcept
{
    const float lag = line.getLag();
    const float target = tapTargets[(size_t) tap];
    if (std::abs (lag - target) < 1.0f)
    {
        line.setGlide (0.0f);
        return;
    }

    // A step of 2 samples or more can pass over the stop window. The first time that happens
    // the tap goes round the line once more; should the next pass miss as well (a glide and
    // line length in step with each other could keep missing for ever), it stops on target.
    const float glide = line.getGlide();
    if (glide < 2.0f)
        return;

    float ahead = target - lag;
    if (ahead < 0.0f)
        ahead += (float) line.getSize();
    if (ahead > glide - 1.0f)
        return;

    if (tapMissedTarget[(size_t) tap])
    {
        line.setReadPosition (line.getWritePosition() - target);
        line.setGlide (0.0f);
    }
    else
    {
        tapMissedTarget[(size_t) tap] = true;
    }
}

float MoorerReverb::process (float input) noexcept
{
    if (lateLine == nullptr)
        return 0.0f;

    float early = 0.0f;
    for (int i = 0; i < numTaps; ++i)
    {
        auto& line = *tapLines[(size_t) i];
        if (line.getGlide() != 0.0f)
            stopGlideNearTarget (i, line);
        early += line.step (input) * tapWeights[(size_t) i];
    }

    const float s = 0.6f * early;
    float c = allPasses[0].process (s);
    c += allPasses[1].process (s);

    const float d = 0.6f * c;
    float late = c;
    for (auto& comb : combs)
        late += comb.process (d);

    float w = allPasses[2].process (late);
    w += allPasses[3].process (late);

    const float o = lateLine->step (w);
    return 0.8f * c + o;
}

void MoorerReverb::process (const float* input, float* output, int numSamples) noexcept
{
    if (lateLine == nullptr)
    {
        std::fill (output, output + std::max (0, numSamples), 0.0f);
        return;
    }

    // The stages feed each other only forwards (every loop is inside one stage), so running
    // each stage over a stretch of samples gives exactly the per-sample result.
    constexpr int chunk = 256;
    float early[chunk], c[chunk], late[chunk], scratch[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        const float* x = input + start;
        float* y = output + start;

        std::fill (early, early + n, 0.0f);
        for (int i = 0; i < numTaps; ++i)
        {
            auto& line = *tapLines[(size_t) i];
            const float weight = tapWeights[(size_t) i];
            if (line.getGlide() == 0.0f)
            {
                line.run (n, [&] (int j, float v)
                {
                    early[j] += v * weight;
                    return x[j];
                });
                continue;
            }
            for (int j = 0; j < n; ++j)
            {
                if (line.getGlide() != 0.0f)
                    stopGlideNearTarget (i, line);
                early[j] += line.step (x[j]) * weight;
            }
        }

        float* s = early;
        for (int j = 0; j < n; ++j)
            s[j] = 0.6f * early[j];
        allPasses[0].process (s, c, n);
        allPasses[1].process (s, scratch, n);
        for (int j = 0; j < n; ++j)
            c[j] += scratch[j];

        float* d = early;
        for (int j = 0; j < n; ++j)
        {
            d[j] = 0.6f * c[j];
            late[j] = c[j];
        }
        Comb::processBank (combs, d, late, n);

        float* w = early;
        allPasses[2].process (late, w, n);
        allPasses[3].process (late, scratch, n);
        for (int j = 0; j < n; ++j)
            w[j] += scratch[j];

        lateLine->run (n, [&] (int j, float o)
        {
            y[j] = 0.8f * c[j] + o;
            return w[j];
        });
    }
}

void MoorerReverb::reset() noexcept
{
    for (auto& comb : combs)
        comb.reset();
    for (auto& allPass : allPasses)
        allPass.reset();
    for (auto& line : tapLines)
        line->clear();
    if (lateLine != nullptr)
        lateLine->clear();
}
