#include "editor/PanelFactory.h"

#include "panels/CVWriterPanel.h"
#include "panels/FendraPanel.h"
#include "panels/GainPanel.h"
#include "panels/QuindlePanel.h"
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
        { "CVWriter", make<CVWriterPanel> },
    };
    return table;
}
