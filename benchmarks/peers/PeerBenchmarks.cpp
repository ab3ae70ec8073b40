#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "HostedEffect.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

/* Every effect module against its open-source peer, measured the same way on both sides: the
   built plug-in holding one module in slot 0 at its defaults, and the peer's LV2 at its defaults,
   loaded into this process, fed the same stereo pink noise at -12 dBFS RMS at 48 kHz in blocks of
   512, one after the other in every iteration. Each side's time is the CPU time of this thread
   (see HostedEffect::process) and the ratio is of the two medians over the iterations, so it
   holds on a busy machine where the absolute figures do not. A module joins with one line in
   the table below. */

namespace
{
struct PeerPair
{
    const char* module;      // what the table calls it
    const char* moduleType;  // the module's type string in a saved board
    const char* peerURI;     // the peer's LV2 URI
};

const PeerPair pairs[] {
    { "Equaliser", "Quindle", "http://calf.sourceforge.net/plugins/Equalizer8Band" },
    { "Compressor", "Vantor", "http://calf.sourceforge.net/plugins/Compressor" },
    { "Saturator", "Fendra", "http://calf.sourceforge.net/plugins/Saturator" },
    { "Reverb", "Lumaro", "http://calf.sourceforge.net/plugins/Reverb" },
    { "Vocoder", "Morvex", "http://calf.sourceforge.net/plugins/Vocoder" },
    { "Filter", "Kelvo", "http://calf.sourceforge.net/plugins/Filter" },
    { "Delay", "Tarrow", "http://calf.sourceforge.net/plugins/VintageDelay" },
};

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerIteration = 16;

/** A board of one module in slot 0 at its defaults, in the plug-in's own blob format: magic
    number and length (little-endian), the XML text, a terminating zero. */
juce::MemoryBlock boardOfOne (const char* moduleType)
{
    juce::XmlElement root ("Quillet");
    root.createNewChildElement ("nodes")->createNewChildElement (moduleType)->setAttribute ("node_slot", 0);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    return blob;
}

/** Stereo pink noise (Paul Kellet's refined filter over white noise), each channel scaled to
    the given RMS level. */
juce::AudioBuffer<float> pinkNoise (int numSamples, float rmsDb, int seed)
{
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
    {
        juce::Random rng (seed + c);
        double p[7] {};
        auto* d = b.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const double w = rng.nextDouble() * 2.0 - 1.0;
            p[0] = 0.99886 * p[0] + w * 0.0555179;
            p[1] = 0.99332 * p[1] + w * 0.0750759;
            p[2] = 0.96900 * p[2] + w * 0.1538520;
            p[3] = 0.86650 * p[3] + w * 0.3104856;
            p[4] = 0.55000 * p[4] + w * 0.5329522;
            p[5] = -0.7616 * p[5] - w * 0.0168980;
            d[i] = (float) (p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + w * 0.5362);
            p[6] = w * 0.115926;
        }
        const auto rms = b.getRMSLevel (c, 0, numSamples);
        if (rms > 0.0f)
            b.applyGain (c, 0, numSamples, juce::Decibels::decibelsToGain (rmsDb) / rms);
    }
    return b;
}

/** Both sides of a pair, loaded once and kept for every run of its benchmark. */
struct LoadedPair
{
    std::unique_ptr<HostedEffect> quillet, peer;
    juce::String error;
    std::vector<double> quilletNs, peerNs; // ns per stereo sample, one entry per iteration
};

std::map<const PeerPair*, LoadedPair> loaded;

LoadedPair& load (const PeerPair& pair)
{
    auto found = loaded.find (&pair);
    if (found != loaded.end())
        return found->second;

    auto& l = loaded[&pair];
    l.quillet = HostedEffect::loadQuillet (boardOfOne (pair.moduleType), rate, blockSize, l.error);
    if (l.quillet != nullptr)
        l.peer = HostedEffect::loadLV2 (pair.peerURI, rate, blockSize, l.error);
    if (l.error.isEmpty() && (l.quillet == nullptr || l.peer == nullptr))
        l.error = "could not load the pair";
    if (l.error.isNotEmpty())
        return l;

    // Let the plug-in finish what loading the board queued, then warm both up for a second.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto warm = pinkNoise ((int) rate / blockSize * blockSize, -12.0f, 7);
    l.quillet->process (warm);
    l.peer->process (warm);
    if (! l.quillet->hasModuleIn (0, pair.moduleType))
        l.error = juce::String ("the plug-in did not take the board with ") + pair.moduleType;
    return l;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const auto m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

void runPair (benchmark::State& state, const PeerPair* pair)
{
    auto& l = load (*pair);
    if (l.error.isNotEmpty())
    {
        state.SkipWithError (l.error.toRawUTF8());
        return;
    }

    const auto noise = pinkNoise (blocksPerIteration * blockSize, -12.0f, 12345);
    const double samples = (double) noise.getNumSamples();
    for (auto _ : state)
    {
        const double a = l.quillet->process (noise);
        const double b = l.peer->process (noise);
        l.quilletNs.push_back (a / samples);
        l.peerNs.push_back (b / samples);
        state.SetIterationTime ((a + b) * 1.0e-9);
    }

    const double qa = median (l.quilletNs), pb = median (l.peerNs);
    state.counters["quillet_ns"] = qa;
    state.counters["peer_ns"] = pb;
    state.counters["ratio"] = pb > 0.0 ? qa / pb : 0.0;
}

void printTable()
{
    std::printf ("\n%-12s %12s %-36s %10s %7s\n", "Module", "Quillet ns", "Peer", "Peer ns", "Ratio");
    for (const auto& pair : pairs)
    {
        const auto found = loaded.find (&pair);
        if (found == loaded.end() || found->second.error.isNotEmpty() || found->second.quilletNs.empty())
            continue;
        const auto& l = found->second;
        const double qa = median (l.quilletNs), pb = median (l.peerNs);
        std::printf ("%-12s %12.1f %-36s %10.1f %7.2f\n", pair.module, qa, l.peer->getName().toRawUTF8(), pb,
                     pb > 0.0 ? qa / pb : 0.0);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The plug-in makes folders under the user's documents, and JUCE's LV2 host looks in ~/.lv2
    // first: run with a home of our own so that nothing lands in a real user's folders.
    juce::TemporaryFile ownHome;
    const auto home = ownHome.getFile();
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        // This thread is the host's message thread: VST3 and LV2 hosting calls belong on it.
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;

        int registered = 0;
        for (const auto& pair : pairs)
        {
            if (! HostedEffect::isLV2Installed (pair.peerURI))
            {
                std::printf ("Peer %s is not installed (Debian's calf-plugins): %s skipped\n", pair.peerURI, pair.module);
                continue;
            }
            benchmark::RegisterBenchmark ((juce::String ("BM_VersusPeer/") + pair.module).toRawUTF8(), runPair, &pair)
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond);
            ++registered;
        }

        if (registered > 0)
        {
            benchmark::RunSpecifiedBenchmarks();
            printTable();
        }
        benchmark::Shutdown();
        loaded.clear();
    }

    home.deleteRecursively();
    return result;
}
