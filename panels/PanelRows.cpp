#include "editor/PanelFactory.h"

#include "panels/AdsrPanel.h"
#include "panels/EnvFollowerPanel.h"
#include "panels/FendraPanel.h"
#include "panels/GainPanel.h"
#include "panels/QuindlePanel.h"
#include "panels/RegulatorPanel.h"
#include "panels/VantorPanel.h"

namespace
{
template <typename Panel>
std::unique_ptr<QLPanel> make (BoardView& board)
{
    return std::make_unique<Panel> (&board);
}
} // namespace

const std::vector<PanelFactory::Row>& PanelFactory::rows()
{
    static const std::vector<Row> table {
        { "Gain", make<GainPanel> },
        { "Fendra", make<FendraPanel> },
        { "Vantor", make<VantorPanel> },
        { "Quindle", make<QuindlePanel> },
        { "EnvFollower", make<EnvFollowerPanel> },
        { "Adsr", make<AdsrPanel> },
        { "Regulator", make<RegulatorPanel> },
    };
    return table;
}
