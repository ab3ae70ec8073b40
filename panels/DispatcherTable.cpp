/*
 * Builds the splitter face's layout table on the first call and returns it by reference. It holds
 * an input jack bound to io record 0 and output jacks bound to records 1 to 4, each with a
 * 69-pixel caption from the left edge below it.
 */
#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::dispatcher()
{
    // Each caption reaches 4 pixels up over its jack's lower edge.
    constexpr float captionFont = 50.0f / 3.0f;
    // The input sits 75 pixels above the first output, and the outputs follow each other 51 pixels
    // apart.
    static const Table t {
        "Dispatcher", 1, "face_dispatcher_png", 0xfff0f0f0, false,
        {
            jack ("in", 0, { centreX (-16), top (30) }),
            caption ("in", { left (0), top (59), 69, 17 }, captionFont),
            jack ("out1", 1, { centreX (-16), top (105) }),
            caption ("out1", { left (0), top (134), 69, 17 }, captionFont),
            jack ("out2", 2, { centreX (-16), top (156) }),
            caption ("out2", { left (0), top (185), 69, 17 }, captionFont),
            jack ("out3", 3, { centreX (-16), top (207) }),
            caption ("out3", { left (0), top (236), 69, 17 }, captionFont),
            jack ("out4", 4, { centreX (-16), top (258) }),
            caption ("out4", { left (0), top (287), 69, 17 }, captionFont),
        }
    };
    return t;
}
