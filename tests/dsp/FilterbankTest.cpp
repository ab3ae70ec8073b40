/*
 * Tests the eight-band Filterbank, which is configured by writing a band record, calling
 * updateBand to design it, and installing the result through applyPendingCoefficients, prepare or
 * process. Local helpers build a pass-through bank, install one band at once, measure steady-state
 * gain by correlating with a sine, and compute the expected analytic magnitude of each band type.
 * The tests check the soft clipper's shape, the default bands, how band order and invalid types
 * map onto the three stored sections, and measured against analytic responses in a table. They
 * also check the makeup gain and clipper chain, stability for extreme settings, filter memory kept
 * across updates, fixed coefficient storage, whole-band installs under a concurrent writer, and
 * untouched extra channels.
 */
#include <gtest/gtest.h>

#include "dsp/Filterbank.h"
#include "dsp/WaveShaperFunctions.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace FilterbankTests
{

namespace
{
using Band = Filterbank::Band;
// Used both for the test-tone phase and for the tan pre-warp in the analytic response.
constexpr double pi = juce::MathConstants<double>::pi;

// Converts a linear magnitude to decibels, so 0.5 gives about -6.02 dB; zero gives negative
// infinity.
float toDb (double magnitude) { return (float) (20.0 * std::log10 (magnitude)); }

/** A bank whose bands all pass the signal through, prepared for two channels, no clipper. */
std::unique_ptr<Filterbank> makeFlatBank (double sr, int blockSize = 512)
{
    auto fb = std::make_unique<Filterbank>();
    // The sample rate is set before updateBand because a bank with rate 0 installs nothing, as
    // UpdateBeforePreparationInstallsNothing shows.
    fb->sampleRate = sr;
    for (int b = 0; b < (int) Filterbank::numBands; ++b)
    {
        // Fields are type, frequency, q, order and gain factor; type None with gain 1 makes every
        // band pass the signal unchanged.
        fb->bands.getReference (b) = { FilterType::None, 1000.0f, 0.707f, 2, 1.0f };
        fb->updateBand ((size_t) b);
    }
    // Prepared for exactly two channels, so any further channels are left unprocessed.
    fb->prepare ({ sr, (juce::uint32) blockSize, 2 });
    return fb;
}

void setBand (Filterbank& fb, size_t index, const Band& band)
{
    fb.bands.getReference ((int) index) = band;
    fb.updateBand (index);
    // Installs the new design at once, so getInstalledCoefficients reflects it without waiting for
    // a processed block.
    fb.applyPendingCoefficients();
}

/** Steady-state gain of the bank for a sine: settles, then correlates an integer number of periods. */
double measureGain (Filterbank& fb, double sr, double freq, float amplitude = 0.25f)
{
    const int blockSize = 512;
    // 0.4 s of settling lets the transient after the filter's start-up decay before any samples
    // are correlated.
    const int settle = (int) (0.4 * sr);
    // Measures about half a second, rounded to whole periods and at least one, so that a frequency
    // below 1 Hz still gets one period.
    const int periods = juce::jmax (1, (int) std::round (0.5 * freq));
    // At 1 kHz and 48 kHz this is 500 periods and exactly 24000 samples; whole periods cancel the
    // cross terms between sine and cosine.
    const int measure = (int) std::round (periods * sr / freq);
    juce::AudioBuffer<float> buffer (2, blockSize);
    double sinSum = 0.0, cosSum = 0.0;
    long long n = 0;
    const long long total = settle + measure;
    while (n < total)
    {
        // The final block is shortened so the run ends at exactly settle + measure samples.
        const int len = (int) juce::jmin ((long long) blockSize, total - n);
        // Wraps the first len samples of the existing buffer without allocating, so block lengths
        // can vary.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, len);
        for (int i = 0; i < len; ++i)
        {
            // The phase comes from the absolute sample index in double precision, so the sine
            // stays continuous across block boundaries.
            const auto x = amplitude * (float) std::sin (2.0 * pi * freq * (double) (n + i) / sr);
            block.setSample (0, i, x);
            block.setSample (1, i, x);
        }
        fb.process (juce::dsp::AudioBlock<float> (block));
        for (int i = 0; i < len; ++i)
        {
            const auto t = n + i;
            // Samples still in the settling period are processed but left out of the sums.
            if (t < settle)
                continue;
            const double phase = 2.0 * pi * freq * (double) t / sr;
            sinSum += block.getSample (0, i) * std::sin (phase);
            cosSum += block.getSample (0, i) * std::cos (phase);
        }
        n += len;
    }
    // For an output G·a·sin(phase+φ), the two sums together have magnitude G·a·measure/2, so
    // scaling by 2/measure/amplitude leaves G.
    return 2.0 * std::sqrt (sinSum * sinSum + cosSum * cosSum) / (double) measure / amplitude;
}

/** Magnitude of the analogue prototype that JUCE's designs map onto by the pre-warped bilinear
    transform, at the normalised analogue frequency w = tan(pi f / sr) / tan(pi f0 / sr). */
double prototypeMagnitude (FilterType type, double w, double q, double g)
{
    // The gain factor is linear and A is its square root: a Peak at w = 1 gives sqrt(A^4) = g, and
    // a shelf's corner gives A = sqrt(g).
    const double A = std::sqrt (g);
    const double w2 = w * w;
    auto mag2 = [] (double re, double im) { return re * re + im * im; };
    switch (type)
    {
        case FilterType::None: return 1.0;
        // At w = 1 the real part vanishes and this reduces to q, so a high-pass at its corner has
        // gain q.
        case FilterType::HighPass: return w2 / std::sqrt (mag2 (1.0 - w2, w / q));
        case FilterType::LowPass: return 1.0 / std::sqrt (mag2 (1.0 - w2, w / q));
        case FilterType::BandPass: return (w / q) / std::sqrt (mag2 (1.0 - w2, w / q));
        case FilterType::Notch: return std::abs (1.0 - w2) / std::sqrt (mag2 (1.0 - w2, w / q));
        case FilterType::AllPass:
        case FilterType::FirstOrderAllPass: return 1.0;
        case FilterType::FirstOrderLowPass: return 1.0 / std::sqrt (1.0 + w2);
        case FilterType::FirstOrderHighPass: return w / std::sqrt (1.0 + w2);
        case FilterType::Peak: return std::sqrt (mag2 (1.0 - w2, w * A / q) / mag2 (1.0 - w2, w / (A * q)));
        case FilterType::LowShelf:
            return A * std::sqrt (mag2 (A - w2, std::sqrt (A) * w / q) / mag2 (1.0 - A * w2, std::sqrt (A) * w / q));
        case FilterType::HighShelf:
            return A * std::sqrt (mag2 (1.0 - A * w2, std::sqrt (A) * w / q) / mag2 (A - w2, std::sqrt (A) * w / q));
    }
    // Reached only for enum values outside the switch.
    return 1.0;
}

/** The analytic response of a whole band: its sections by order, secondary sections at q 0.707
    and gain 1, the design frequency clamped as the bank clamps it. */
double analyticBandMagnitude (const Band& band, double sr, double freq)
{
    // Uses the same clamp as the bank, so the analytic curve describes the design actually
    // installed for cut-offs at or above Nyquist.
    const double f0 = Filterbank::safeFrequency (band.frequency, sr);
    // Bilinear pre-warp: the probe frequency equal to the clamped f0 gives w = 1.
    const double w = std::tan (pi * freq / sr) / std::tan (pi * f0 / sr);
    const bool hasSecondary = band.type != FilterType::AllPass;
    // Orders up to 2 give one section, 3 and 4 give two, and above 4 give three; zero and negative
    // orders fall into the first case.
    const int secondaries = band.order <= 2 ? 0 : (band.order <= 4 ? 1 : 2);
    double m = prototypeMagnitude (band.type, w, band.q, band.gainFactor);
    for (int i = 0; i < secondaries && hasSecondary; ++i)
        m *= prototypeMagnitude (band.type, w, 0.707f, 1.0);
    return m;
}

/** Both poles strictly inside the unit circle (Jury's conditions, evaluated exactly). */
bool isStable (const Filterbank::Biquad& s)
{
    // Indices 3 and 4 are a1 and a2 of a section normalised to a0 = 1; the pass-through
    // {1,0,0,0,0} meets all three strict tests.
    const double a1 = s[3], a2 = s[4];
    return std::abs (a2) < 1.0 && 1.0 + a1 + a2 > 0.0 && 1.0 - a1 + a2 > 0.0;
}

// Fails on any NaN or infinity in any coefficient of any section.
bool allFinite (const Filterbank::BandCoefficients& c)
{
    for (const auto& s : c)
        for (auto v : s)
            if (! std::isfinite (v))
                return false;
    return true;
}
} // namespace

//==============================================================================
TEST (Clipper, AsymptoticClipper60PercentTable)
{
    struct Row { float x, y; };
    // Spot values of the clipper, including its odd counterpart at -1; the curve still rises past
    // 1 at x = 10.
    const Row rows[] = { { 0.0f, 0.0f }, { 0.5f, 0.4f }, { 1.0f, 0.7f }, { -1.0f, -0.7f }, { 2.0f, 1.2f }, { 10.0f, 4.5454545f } };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (WaveShaperFunctions::AsymptoticClipper60Percent<float> (r.x), r.y) << "x = " << r.x;

    // Odd, rising, unbounded with slope tending to 0.4.
    float previous = -1.0e9f;
    for (float x = -50.0f; x <= 50.0f; x += 0.37f)
    {
        const auto y = WaveShaperFunctions::AsymptoticClipper60Percent<float> (x);
        EXPECT_GT (y, previous);
        EXPECT_FLOAT_EQ (y, -WaveShaperFunctions::AsymptoticClipper60Percent<float> (-x));
        previous = y;
    }
}

TEST (Filterbank, ConstructionGivesEightFlatPeakBands)
{
    // A default-built bank is flat, since every Peak band has gain 1.
    Filterbank fb;
    ASSERT_EQ (fb.bands.size(), 8);
    // Geometric spacing from 20 Hz to 3200 Hz with ratio 160^(1/7) ≈ 2.065, so the second band is
    // 20 · 2.065 ≈ 41.30 Hz.
    const float expected[] = { 20.0f, 41.30f, 85.27f, 176.06f, 363.52f, 750.59f, 1549.80f, 3200.0f };
    for (int i = 0; i < 8; ++i)
    {
        const auto& b = fb.bands.getReference (i);
        EXPECT_EQ (b.type, FilterType::Peak);
        EXPECT_NEAR (b.frequency, expected[i], 0.01f);
        EXPECT_FLOAT_EQ (b.q, 0.707f);
        EXPECT_EQ (b.order, 2);
        EXPECT_FLOAT_EQ (b.gainFactor, 1.0f);
    }
    // A sample rate of 0 marks a bank that has not yet been prepared.
    EXPECT_EQ (fb.sampleRate.load(), 0.0);
}

TEST (Filterbank, UpdateBeforePreparationInstallsNothing)
{
    Filterbank fb;
    const auto before = fb.getInstalledCoefficients (0);
    fb.bands.getReference (0) = { FilterType::HighPass, 100.0f, 2.05f, 6, 1.0f };
    // With the sample rate still 0, neither updateBand nor applyPendingCoefficients changes the
    // installed sections.
    fb.updateBand (0);
    fb.applyPendingCoefficients();
    EXPECT_EQ (fb.getInstalledCoefficients (0), before);

    // The record takes effect once the owner prepares the bank.
    fb.sampleRate = 48000.0;
    // Once the rate is set, the design is queued by updateBand and installed by prepare.
    fb.updateBand (0);
    fb.prepare ({ 48000.0, 64, 2 });
    EXPECT_EQ (fb.getInstalledCoefficients (0), *Filterbank::makeBandCoefficients (fb.bands[0], 48000.0));
}

TEST (Filterbank, TypeAboveElevenKeepsPreviousCoefficients)
{
    auto fb = makeFlatBank (48000.0);
    setBand (*fb, 2, { FilterType::Peak, 500.0f, 1.0f, 6, 2.0f });
    const auto installed = fb->getInstalledCoefficients (2);
    // Values outside the known types are rejected, and the band keeps its last valid design rather
    // than becoming flat.
    for (int t : { 12, 13, 1000, -1 })
    {
        setBand (*fb, 2, { static_cast<FilterType> (t), 900.0f, 3.0f, 2, 0.5f });
        EXPECT_EQ (fb->getInstalledCoefficients (2), installed) << "type " << t;
    }
}

TEST (Filterbank, OrderZeroOrNegativeBehavesAsOrderTwo)
{
    auto fb = makeFlatBank (48000.0);
    setBand (*fb, 0, { FilterType::LowPass, 3000.0f, 1.3f, 2, 1.0f });
    const auto two = fb->getInstalledCoefficients (0);
    // Order 1 and orders at or below zero all give the order-2 design: only the first section
    // filters.
    for (int order : { 0, -1, -100, 1 })
    {
        setBand (*fb, 0, { FilterType::LowPass, 3000.0f, 1.3f, order, 1.0f });
        EXPECT_EQ (fb->getInstalledCoefficients (0), two) << "order " << order;
    }
    // The unused sections hold the identity biquad, b0 = 1 with every other coefficient 0.
    const Filterbank::Biquad pass { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    EXPECT_EQ (two[1], pass);
    EXPECT_EQ (two[2], pass);
}

TEST (Filterbank, HighPassOrderSixIsTwoButterworthSectionsThenTheBandQ)
{
    auto fb = makeFlatBank (48000.0);
    setBand (*fb, 0, { FilterType::HighPass, 100.0f, 2.05f, 6, 1.0f });

    // Builds the reference design with JUCE's own high-pass and copies its five raw normalised
    // coefficients.
    auto juceSet = [] (float q)
    {
        auto c = juce::dsp::IIR::Coefficients<float>::makeHighPass (48000.0, 100.0f, q);
        const auto* r = c->getRawCoefficients();
        return Filterbank::Biquad { r[0], r[1], r[2], r[3], r[4] };
    };
    const auto installed = fb->getInstalledCoefficients (0);
    EXPECT_EQ (installed[0], juceSet (0.707f));
    EXPECT_EQ (installed[1], juceSet (0.707f));
    EXPECT_EQ (installed[2], juceSet (2.05f));
    // The third section is designed at the band's q, not at a Butterworth q.
    EXPECT_NE (installed[2], juceSet (0.70710678f));
}

TEST (Filterbank, FirstOrderLowPassOrderFourIsTwoIdenticalFirstOrderSections)
{
    auto fb = makeFlatBank (44100.0);
    setBand (*fb, 1, { FilterType::FirstOrderLowPass, 2000.0f, 0.5f, 4, 1.0f });
    auto c = juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (44100.0, 2000.0f);
    const auto* r = c->getRawCoefficients();
    // JUCE's first-order design has three raw values, b0, b1 and a1, which are placed into biquad
    // slots with b2 and a2 set to zero.
    const Filterbank::Biquad expected { r[0], r[1], 0.0f, r[2], 0.0f };
    const auto installed = fb->getInstalledCoefficients (1);
    EXPECT_EQ (installed[0], expected);
    EXPECT_EQ (installed[1], expected);
    EXPECT_EQ (installed[2], (Filterbank::Biquad { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }));
}

// With gain 1, A = 1 makes each numerator equal its denominator, so these types stay flat for any
// q or order, to within 1e-5 linear.
TEST (Filterbank, UnityGainPeakAndShelvesAreFlatForEveryQAndOrder)
{
    const double sr = 48000.0;
    for (auto type : { FilterType::Peak, FilterType::LowShelf, FilterType::HighShelf })
        for (float q : { 0.3f, 0.707f, 1.7f, 4.0f })
            for (int order : { 2, 4, 6 })
            {
                const auto c = *Filterbank::makeBandCoefficients ({ type, 700.0f, q, order, 1.0f }, sr);
                for (double f : { 20.0, 200.0, 700.0, 3000.0, 15000.0 })
                    EXPECT_NEAR (Filterbank::magnitudeOf (c, f, sr), 1.0, 1.0e-5)
                        << (int) type << " q " << q << " order " << order << " at " << f;
            }
}

//==============================================================================
// Measured responses against the analytic prototype (table-driven).
struct ResponseRow
{
    // Shown in failure messages and turned into the test name by responseName.
    const char* name;
    double sr;
    Band band;
    double freq;
    double anchor; ///< closed-form magnitude at this frequency, 0 when none is stated
    // Allowed dB gap between the stored sections and the analytic prototype; measured gain gets a
    // further 0.05 dB.
    double prototypeToleranceDb = 0.02;
};

// Each row of responseRows becomes one test instance.
class FilterbankResponse : public ::testing::TestWithParam<ResponseRow> {};

TEST_P (FilterbankResponse, MeasuredMatchesAnalytic)
{
    const auto& row = GetParam();
    auto fb = makeFlatBank (row.sr);
    // Band 3 is set to the row's design while the other bands stay pass-through, so the whole
    // bank's response is that one band's.
    setBand (*fb, 3, row.band);

    // The band's response is found three ways: analytic prototype, stored coefficients and a sine
    // measurement, and each pair is compared.
    const double analytic = analyticBandMagnitude (row.band, row.sr, row.freq);
    const double fromCoefficients = Filterbank::magnitudeOf (fb->getInstalledCoefficients (3), row.freq, row.sr);
    const double measured = measureGain (*fb, row.sr, row.freq);

    EXPECT_NEAR (toDb (fromCoefficients), toDb (analytic), row.prototypeToleranceDb) << row.name;
    EXPECT_NEAR (toDb (measured), toDb (fromCoefficients), 0.05) << row.name;
    EXPECT_NEAR (toDb (measured), toDb (analytic), row.prototypeToleranceDb + 0.05) << row.name;
    // An anchor of 0 means no closed-form value; otherwise the analytic helper must agree with it
    // to within 0.01 dB.
    if (row.anchor > 0.0)
    {
        EXPECT_NEAR (toDb (analytic), toDb (row.anchor), 0.01) << row.name;
    }
}

namespace
{
// Linear gains for ±12 dB, 10^(±12/20); plus12 is about 3.98.
const float plus12 = std::pow (10.0f, 0.6f), minus12 = std::pow (10.0f, -0.6f);
const float plus9 = std::pow (10.0f, 0.45f), minus9 = std::pow (10.0f, -0.45f);
// Two Butterworth sections at 0.707 and the main section at q 2.05 give about 1.0247, roughly
// +0.21 dB at the corner.
const double hp6AtCorner = 0.707 * 0.707 * 2.05;

// The low-shelf corner anchor is 10^0.225 = sqrt(g) for +9 dB, and two first-order low-passes at
// their corner give (1/√2)² = 0.5.
const ResponseRow responseRows[] = {
    { "HP6 100Hz at corner", 48000, { FilterType::HighPass, 100.0f, 2.05f, 6, 1 }, 100.0, hp6AtCorner },
    { "HP6 100Hz at 70Hz", 48000, { FilterType::HighPass, 100.0f, 2.05f, 6, 1 }, 70.0, 0 },
    { "HP6 100Hz at 400Hz", 48000, { FilterType::HighPass, 100.0f, 2.05f, 6, 1 }, 400.0, 0 },
    { "LP6 20kHz at 5kHz", 48000, { FilterType::LowPass, 20000.0f, 2.05f, 6, 1 }, 5000.0, 0 },
    { "LP6 5kHz at corner", 48000, { FilterType::LowPass, 5000.0f, 2.05f, 6, 1 }, 5000.0, hp6AtCorner },
    { "LP6 5kHz at 7kHz", 48000, { FilterType::LowPass, 5000.0f, 2.05f, 6, 1 }, 7000.0, 0 },
    { "Peak +12 at centre", 48000, { FilterType::Peak, 1000.0f, 1.7f, 4, plus12 }, 1000.0, plus12 },
    { "Peak +12 an octave down", 48000, { FilterType::Peak, 1000.0f, 1.7f, 4, plus12 }, 500.0, 0 },
    { "Peak -12 at centre", 44100, { FilterType::Peak, 1000.0f, 2.4f, 2, minus12 }, 1000.0, minus12 },
    { "Peak -12 at 700Hz", 44100, { FilterType::Peak, 1000.0f, 2.4f, 2, minus12 }, 700.0, 0 },
    { "LowShelf +9 deep bass", 48000, { FilterType::LowShelf, 200.0f, 1.0f, 4, plus9 }, 25.0, 0 },
    { "LowShelf +9 at corner", 48000, { FilterType::LowShelf, 200.0f, 1.0f, 4, plus9 }, 200.0, std::pow (10.0, 0.225) },
    { "LowShelf +9 above", 48000, { FilterType::LowShelf, 200.0f, 1.0f, 4, plus9 }, 3000.0, 0 },
    { "HighShelf -9 below", 96000, { FilterType::HighShelf, 5000.0f, 1.0f, 2, minus9 }, 500.0, 0 },
    { "HighShelf -9 at corner", 96000, { FilterType::HighShelf, 5000.0f, 1.0f, 2, minus9 }, 5000.0, std::pow (10.0, -0.225) },
    { "HighShelf -9 high", 96000, { FilterType::HighShelf, 5000.0f, 1.0f, 2, minus9 }, 30000.0, 0 },
    { "FirstOrderLP x2 at corner", 48000, { FilterType::FirstOrderLowPass, 1000.0f, 1, 4, 1 }, 1000.0, 0.5 },
    { "FirstOrderHP x3 at 3kHz", 48000, { FilterType::FirstOrderHighPass, 1000.0f, 1, 6, 1 }, 3000.0, 0 },
    { "BandPass at centre", 48000, { FilterType::BandPass, 1000.0f, 2.0f, 2, 1 }, 1000.0, 1.0 },
    { "Notch at 300Hz", 48000, { FilterType::Notch, 1000.0f, 0.707f, 2, 1 }, 300.0, 0 },
    { "AllPass flat", 48000, { FilterType::AllPass, 1000.0f, 0.707f, 6, 1 }, 1300.0, 1.0 },
    // Single precision holds a 12 Hz pole pair at 192 kHz only roughly (1 + a1 + a2 is ~1e-7, a
    // couple of ulps): the sections as stored sit 0.4 dB above the ideal prototype at 50 Hz. The
    // measured response still matches the stored sections closely.
    { "HP6 12Hz at 192kHz", 192000, { FilterType::HighPass, 12.0f, 2.05f, 6, 1 }, 50.0, 0, 0.5 },
    { "HP6 12Hz at 48kHz", 48000, { FilterType::HighPass, 12.0f, 2.05f, 6, 1 }, 50.0, 0, 0.1 },
    // Cut-offs at or above Nyquist on low-rate hosts: clamped, and the response is the clamped design's.
    { "LP6 22kHz at 22.05kHz", 22050, { FilterType::LowPass, 22000.0f, 2.05f, 6, 1 }, 5000.0, 0 },
    { "HighShelf 20kHz +12 at 22.05kHz", 22050, { FilterType::HighShelf, 20000.0f, 1.0f, 2, plus12 }, 4000.0, 0 },
    { "Peak 12kHz -12 at 22.05kHz", 22050, { FilterType::Peak, 12000.0f, 1.7f, 2, minus12 }, 3000.0, 0 },
    { "LP6 22kHz at 32kHz", 32000, { FilterType::LowPass, 22000.0f, 2.05f, 6, 1 }, 9000.0, 0 },
};

// Test names must be alphanumeric or underscore, so '-' becomes 'm', '+' becomes 'p' and anything
// else '_'; the index prefix keeps names unique, as in "6_Peak_p12_at_centre".
std::string responseName (const ::testing::TestParamInfo<ResponseRow>& info)
{
    std::string s = std::to_string (info.index) + "_";
    for (const char* c = info.param.name; *c != 0; ++c)
        s += std::isalnum ((unsigned char) *c) ? *c : (*c == '-' ? 'm' : (*c == '+' ? 'p' : '_'));
    return s;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Table, FilterbankResponse, ::testing::ValuesIn (responseRows), responseName);

//==============================================================================
TEST (Filterbank, MakeupGainThenClipper)
{
    // The bank is flat, so the output must equal clipper(x · gain) exactly, which shows the makeup
    // gain is applied before the clipper.
    auto fb = makeFlatBank (48000.0, 64);
    fb->setClipper (&WaveShaperFunctions::AsymptoticClipper60Percent<float>);

    // Unity, -16 dB and +16 dB makeup gains.
    for (float gain : { 1.0f, std::pow (10.0f, -0.8f), std::pow (10.0f, 0.8f) })
    {
        fb->setMakeupGain (gain);
        juce::AudioBuffer<float> buffer (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, (float) (i - 32) / 16.0f);
        fb->process (juce::dsp::AudioBlock<float> (buffer));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
            {
                const float x = (float) (i - 32) / 16.0f;
                ASSERT_EQ (buffer.getSample (ch, i), WaveShaperFunctions::AsymptoticClipper60Percent<float> (x * gain))
                    << "gain " << gain << " x " << x;
            }
    }

    // The clipper softens without bounding: 0.5 -> 0.4, 1 -> 0.7 at unity makeup.
    fb->setMakeupGain (1.0f);
    // Channel 1 checks the values 2 and -1 independently of channel 0.
    juce::AudioBuffer<float> two (2, 2);
    two.setSample (0, 0, 0.5f);
    two.setSample (0, 1, 1.0f);
    two.setSample (1, 0, 2.0f);
    two.setSample (1, 1, -1.0f);
    fb->process (juce::dsp::AudioBlock<float> (two));
    EXPECT_FLOAT_EQ (two.getSample (0, 0), 0.4f);
    EXPECT_FLOAT_EQ (two.getSample (0, 1), 0.7f);
    EXPECT_FLOAT_EQ (two.getSample (1, 0), 1.2f);
    EXPECT_FLOAT_EQ (two.getSample (1, 1), -0.7f);
}

TEST (Filterbank, CutOffsAtOrAboveNyquistStayStable)
{
    // Every type but None is tried with cut-offs at Nyquist, at and above the sample rate, at
    // zero, negative or NaN, and with q values that are zero, negative, NaN or huge.
    const FilterType types[] = { FilterType::HighPass, FilterType::FirstOrderHighPass, FilterType::LowShelf,
                                 FilterType::BandPass, FilterType::AllPass, FilterType::FirstOrderAllPass,
                                 FilterType::Notch, FilterType::Peak, FilterType::HighShelf,
                                 FilterType::FirstOrderLowPass, FilterType::LowPass };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (double sr : { 22050.0, 32000.0, 44100.0, 192000.0 })
        for (auto type : types)
            for (float f : { (float) (sr * 0.5), (float) sr, 20000.0f, 22000.0f, 1.0e6f, 12.0f, 0.0f, -5.0f, nan })
                for (float q : { 2.05f, 0.0f, -1.0f, nan, 1.0e9f })
                {
                    // Order 6 means all three sections are checked, at +16 dB gain.
                    const Band band { type, f, q, 6, std::pow (10.0f, 0.8f) };
                    const auto c = Filterbank::makeBandCoefficients (band, sr);
                    // Even degenerate input must still yield a design rather than none.
                    ASSERT_TRUE (c.has_value());
                    ASSERT_TRUE (allFinite (*c)) << (int) type << " f " << f << " q " << q << " sr " << sr;
                    for (const auto& s : *c)
                        EXPECT_TRUE (isStable (s)) << (int) type << " f " << f << " q " << q << " sr " << sr;
                }

    // And in use: the equaliser's highest settings on a 22.05 kHz host, driven with noise.
    auto fb = makeFlatBank (22050.0, 64);
    // Two +16 dB bands can stack to about a factor of 40, so a limit of 100 flags runaway output,
    // not normal boost.
    setBand (*fb, 3, { FilterType::HighShelf, 20000.0f, 1.0f, 2, std::pow (10.0f, 0.8f) });
    setBand (*fb, 4, { FilterType::Peak, 12000.0f, 1.7f, 2, std::pow (10.0f, 0.8f) });
    setBand (*fb, 5, { FilterType::LowPass, 22000.0f, 2.05f, 6, 1.0f });
    // A fixed seed makes the noise the same on every run.
    juce::Random rng (7);
    juce::AudioBuffer<float> buffer (2, 64);
    float peak = 0.0f;
    for (int block = 0; block < 2000; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
        fb->process (juce::dsp::AudioBlock<float> (buffer));
        peak = juce::jmax (peak, buffer.getMagnitude (0, 64));
    }
    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_LT (peak, 100.0f);
}

TEST (Filterbank, UpdateKeepsFilterMemories)
{
    // Re-installing the same band mid-stream changes nothing; the filters are not reset.
    auto a = makeFlatBank (48000.0, 64);
    auto b = makeFlatBank (48000.0, 64);
    const Band band { FilterType::LowPass, 800.0f, 2.05f, 6, 1.0f };
    setBand (*a, 0, band);
    setBand (*b, 0, band);

    juce::AudioBuffer<float> x (2, 64), y (2, 64);
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 64; ++i)
            for (int ch = 0; ch < 2; ++ch)
                x.setSample (ch, i, (float) std::sin (0.05 * (block * 64 + i)) + (i == 3 ? 0.5f : 0.0f));
        y.makeCopyOf (x);
        if (block == 10)
            setBand (*b, 0, band);
        a->process (juce::dsp::AudioBlock<float> (x));
        b->process (juce::dsp::AudioBlock<float> (y));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (x.getSample (ch, i), y.getSample (ch, i));
    }
}

TEST (Filterbank, CoefficientStorageIsNeverReallocated)
{
    auto fb = makeFlatBank (48000.0, 64);
    // Records the address of every section's coefficient array before the designs are cycled.
    std::vector<const float*> storage;
    for (size_t b = 0; b < Filterbank::numBands; ++b)
        for (size_t s = 0; s < Filterbank::sectionsPerBand; ++s)
            storage.push_back (fb->getSectionCoefficients (b, s).getRawCoefficients());

    const Band variants[] = { { FilterType::FirstOrderLowPass, 300.0f, 1, 6, 1 },
                              { FilterType::HighPass, 50.0f, 2.05f, 6, 1 },
                              { FilterType::None, 50.0f, 2.05f, 4, 1 },
                              { FilterType::AllPass, 900.0f, 0.5f, 6, 1 },
                              { FilterType::Peak, 2000.0f, 1.7f, 2, 3 } };
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    for (int round = 0; round < 50; ++round)
    {
        for (size_t b = 0; b < Filterbank::numBands; ++b)
        {
            // Each round moves each band to a different design, including first-order, None and
            // all-pass, so section shapes change often.
            fb->bands.getReference ((int) b) = variants[((size_t) round + b) % 5];
            fb->updateBand (b);
        }
        // A unit impulse each round keeps the filters running while designs change.
        buffer.setSample (0, 0, 1.0f);
        fb->process (juce::dsp::AudioBlock<float> (buffer));
    }

    size_t k = 0;
    for (size_t b = 0; b < Filterbank::numBands; ++b)
        for (size_t s = 0; s < Filterbank::sectionsPerBand; ++s)
        {
            EXPECT_EQ (fb->getSectionCoefficients (b, s).getRawCoefficients(), storage[k++]);
            // First-order and pass-through designs are still stored as five biquad coefficients,
            // so the array is never resized.
            EXPECT_EQ (fb->getSectionCoefficients (b, s).coefficients.size(), 5);
            EXPECT_EQ (fb->getSectionCoefficients (b, s).getFilterOrder(), 2u);
        }
}

TEST (Filterbank, ConcurrentUpdatesNeverInstallAHalfBand)
{
    // A writer thread flips band 3 between two designs while this thread processes blocks: every
    // block sees one complete design in all three sections, never a mixture.
    const double sr = 48000.0;
    auto fb = makeFlatBank (sr, 32);
    const Band designA { FilterType::HighPass, 120.0f, 2.05f, 6, 1.0f };
    const Band designB { FilterType::Peak, 4000.0f, 1.3f, 6, 3.0f };
    // Expected designs are computed directly, so each installed band can be compared exactly with
    // one of them.
    const auto coeffA = *Filterbank::makeBandCoefficients (designA, sr);
    const auto coeffB = *Filterbank::makeBandCoefficients (designB, sr);
    setBand (*fb, 3, designA);

    std::atomic<bool> stop { false };
    std::atomic<int> writes { 0 };
    std::thread writer ([&]
    {
        bool flip = false;
        while (! stop.load())
        {
            // The writer only queues designs; installing them is left to process on this thread.
            fb->bands.getReference (3) = flip ? designA : designB;
            fb->updateBand (3);
            flip = ! flip;
            writes.fetch_add (1);
        }
    });

    juce::AudioBuffer<float> buffer (2, 32);
    juce::Random rng (3);
    int sawA = 0, sawB = 0, halfInstalled = -1;
    bool finite = true;
    // Runs at least 2000 blocks and continues, up to 20000, until both designs have been seen
    // installed.
    for (int block = 0; block < 20000 && (block < 2000 || sawA == 0 || sawB == 0); ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 32; ++i)
                buffer.setSample (ch, i, rng.nextFloat() - 0.5f);
        fb->process (juce::dsp::AudioBlock<float> (buffer));
        const auto installed = fb->getInstalledCoefficients (3);
        // A band that equals neither design means a block ran with sections from different
        // designs.
        const bool isA = installed == coeffA, isB = installed == coeffB;
        if (! (isA || isB))
        {
            halfInstalled = block;
            break;
        }
        sawA += isA ? 1 : 0;
        sawB += isB ? 1 : 0;
        finite = finite && std::isfinite (buffer.getMagnitude (0, 32));
    }
    stop = true;
    // The writer is joined before the checks so it stops using fb while fb is still alive.
    writer.join();
    EXPECT_EQ (halfInstalled, -1) << "a block ran with a half-installed band";
    EXPECT_TRUE (finite);
    EXPECT_GT (writes.load(), 0);
    EXPECT_GT (sawA, 0);
    EXPECT_GT (sawB, 0);
}

TEST (Filterbank, ChannelsBeyondThePreparedOnesAreLeftAlone)
{
    auto fb = makeFlatBank (48000.0, 16);
    // Makeup 0.5 halves 0.25 to 0.125 on the two prepared channels, while the third keeps its
    // input.
    fb->setMakeupGain (0.5f);
    juce::AudioBuffer<float> buffer (3, 16);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (ch, i, 0.25f);
    fb->process (juce::dsp::AudioBlock<float> (buffer));
    EXPECT_FLOAT_EQ (buffer.getSample (0, 5), 0.125f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 5), 0.125f);
    EXPECT_FLOAT_EQ (buffer.getSample (2, 5), 0.25f);
}
} // namespace FilterbankTests
