#include "editor/PanelFactory.h"

#include "panels/CVWriterPanel.h"
#include "panels/GainPanel.h"
#include "panels/TablePanel.h"
#include "panels/QuindlePanel.h"
#include "panels/VantorPanel.h"

namespace
{
template <typename Panel>
std::unique_ptr<QLPanel> make (BoardView* board)
{
    return std::make_unique<Panel> (board);
}
} // namespace

const std::vector<PanelFactory::Row>& PanelFactory::rows()
{
    static const std::vector<Row> table {
        { "Kelvo", make<KelvoPanel> },
        { "Morvex", make<MorvexPanel> },
        { "Tarrow", make<TarrowPanel> },
        { "LFO", make<LFOPanel> },
        { "Gain", make<GainPanel> },
        { "Lumaro", make<LumaroPanel> },
        { "Fendra", make<FendraPanel> },
        { "Vantor", make<VantorPanel> },
        { "Quindle", make<QuindlePanel> },
        { "Dispatcher", make<DispatcherPanel> },
        { "EnvFollower", make<EnvFollowerPanel> },
        { "Adsr", make<AdsrPanel> },
        { "Regulator", make<RegulatorPanel> },
        { "CVWriter", make<CVWriterPanel> },
    };
    return table;
}
