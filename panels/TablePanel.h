#pragma once

#include "panels/ModulePanel.h"
#include "panels/PanelLayout.h"

/** The widget tables of the panels that are their table and nothing more: ModulePanel builds,
    lays out and binds each of them whole. A panel with parts of its own (a meter, a switch it
    drives) has its own class and keeps its table there. */
namespace PanelTables
{
/** The envelope's panel: threshold, curve, attack, decay, sustain and release knobs, the gate
    input and envelope output, and a scope of the output marked with the ADSR picture. */
const PanelLayout::Table& adsr();

/** The CV splitter's panel: its input at the top and, after a gap, the four outputs that all
    carry the input's signal, each jack captioned with its name. */
const PanelLayout::Table& dispatcher();

/** The envelope follower's panel: attack, release, low-cut, high-cut and amp knobs, the
    side-chain lever, the CV output and a scope of the output across the top. */
const PanelLayout::Table& envFollower();

/** The saturator's panel: drive, warmth, sag, volume and mix knobs drawn dark on a light face,
    CV inputs for drive, warmth and sag, and the bypass switch. */
const PanelLayout::Table& fendra();

/** The ladder filter's panel: cutoff, resonance, drive and gain knobs, CV inputs for cutoff,
    resonance and drive, the three-way filter type lever, the slope lever and the bypass
    switch. */
const PanelLayout::Table& kelvo();

/** The LFO's panel: a stepped waveform knob with the five shapes at its ticks, a rate knob that
    offers note rates at the host's tempo on a right click, an amp knob, and the three outputs at
    half, normal and double rate. */
const PanelLayout::Table& lfo();

/** The reverb's panel: large pre-delay, decay and plate-to-hall knobs with tick captions, the
    reverse, damping, low-cut, high-cut and mix knobs, all drawn dark on a light face, and the
    bypass switch. No jacks, no display. */
const PanelLayout::Table& lumaro();

/** The vocoder's panel: a stepped band-count knob with its five counts, the clarity, nasal,
    formant and mix knobs under it, attack and release on the left, carrier and band gains on
    the right; CV inputs for nasal and formant, the retro and source lever switches and the
    bypass switch. */
const PanelLayout::Table& morvex();

/** The CV regulator's panel: the input at the top, a scope of the output, the dim, remap
    (rectify, through, bipolar) and invert levers, quantize and gain knobs, the output at the
    bottom. */
const PanelLayout::Table& regulator();

/** The delay's panel: a large delay-time knob that offers note lengths at the host's tempo on a
    right click, feedback, focus, mix and gain knobs, CV inputs for delay, feedback and mix, and
    the bypass switch. */
const PanelLayout::Table& tarrow();
} // namespace PanelTables

/** The panel of a module type whose panel is its table alone. */
template <const PanelLayout::Table& (*tableOfType)()>
class TablePanel : public ModulePanel
{
public:
    explicit TablePanel (BoardView* b) : ModulePanel (b, tableOfType()) {}

    static const PanelLayout::Table& table() { return tableOfType(); }
};

using AdsrPanel = TablePanel<PanelTables::adsr>;
using DispatcherPanel = TablePanel<PanelTables::dispatcher>;
using EnvFollowerPanel = TablePanel<PanelTables::envFollower>;
using FendraPanel = TablePanel<PanelTables::fendra>;
using KelvoPanel = TablePanel<PanelTables::kelvo>;
using LFOPanel = TablePanel<PanelTables::lfo>;
using LumaroPanel = TablePanel<PanelTables::lumaro>;
using MorvexPanel = TablePanel<PanelTables::morvex>;
using RegulatorPanel = TablePanel<PanelTables::regulator>;
using TarrowPanel = TablePanel<PanelTables::tarrow>;
