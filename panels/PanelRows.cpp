/*
 * Gathers every panel type the factory can build into one table, each row pairing a type name with
 * a function that builds that panel for a board and the height its picture is drawn at. The table
 * is built on the first call and the same vector is returned after that.
 */
#include "editor/PanelFactory.h"

#include "panels/CVWriterPanel.h"
#include "panels/GainPanel.h"
#include "panels/TablePanel.h"
#include "panels/QuindlePanel.h"
#include "panels/VantorPanel.h"

namespace
{
// One template serves every row: each instantiation is a plain function taking the board, so each
// row stores a function address instead of its own lambda.
template <typename Panel>
std::unique_ptr<QLPanel> make (BoardView* board)
{
    // The caller gets ownership of the new panel, held through its QLPanel base.
    return std::make_unique<Panel> (board);
}
} // namespace

const std::vector<PanelFactory::Row>& PanelFactory::rows()
{
    // Pictures are drawn at the panel's height, the control modules' and the vocoder's at the
    // board's top row (one pixel more).
    static const std::vector<Row> table {
        { "Kelvo", make<KelvoPanel>, QLPanel::panelHeight },
        { "Morvex", make<MorvexPanel>, QLPanel::panelHeight + 1 },
        { "Tarrow", make<TarrowPanel>, QLPanel::panelHeight },
        { "LFO", make<LFOPanel>, QLPanel::panelHeight },
        { "Gain", make<GainPanel>, QLPanel::panelHeight },
        { "Lumaro", make<LumaroPanel>, QLPanel::panelHeight },
        { "Fendra", make<FendraPanel>, QLPanel::panelHeight },
        { "Vantor", make<VantorPanel>, QLPanel::panelHeight },
        { "Quindle", make<QuindlePanel>, QLPanel::panelHeight },
        { "Dispatcher", make<DispatcherPanel>, QLPanel::panelHeight + 1 },
        { "EnvFollower", make<EnvFollowerPanel>, QLPanel::panelHeight + 1 },
        { "Adsr", make<AdsrPanel>, QLPanel::panelHeight + 1 },
        { "Regulator", make<RegulatorPanel>, QLPanel::panelHeight + 1 },
        { "CVWriter", make<CVWriterPanel>, QLPanel::panelHeight + 1 },
    };
    // A function-local static, so it is built once, even under concurrent first calls, and the
    // returned reference stays valid until the program exits.
    return table;
}
