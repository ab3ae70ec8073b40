/*
 * Draws the patch cables over the board and runs the cable drag between sockets. syncConnections
 * rebuilds the list of jack-identifier pairs from the processor's output records and hands out
 * colours. socketDragged moves a temporary wire through setTempWire, and socketReleased ends it
 * through clearTempWire, which connects the pair with processor.connectJacks. Each change repaints
 * only areas from cableArea: repaintChangedCables compares ends, colours and areas with those last
 * painted, and repaintTempWire joins the wire's old and new areas. followLayout keeps repainting
 * on a 16 ms timer until the 50 ms stop timer has fired and one more step has got the state lock.
 */
#include "editor/PatchSurface.h"

#include "editor/QLPanel.h"
#include "engine/PluginProcessor.h"

#include <algorithm>

namespace
{
// Null for a missing record or a component that is not a KTJack, so callers skip cables with an
// end that has no socket on screen.
KTJack* socketOf (QLJackNode* record)
{
    return record != nullptr ? dynamic_cast<KTJack*> (record->jackComponent) : nullptr;
}

/** Beyond half the stroke: the flattening's error, the rounded caps and the antialiased edge. */
constexpr float cableMargin = 0.5f * PatchSurface::cableThickness + 2.0f;
} // namespace

PatchSurface::PatchSurface (BoardView* b) : board (b)
{
    static constexpr juce::uint32 argb[numColours] = { 0xffe6a46e, 0xffe6de7a, 0xffe66292, 0xff87dae8, 0xff8357e6,
                                                        0xff77e694, 0xff8398e6, 0xffcee66d, 0xffeb7176, 0xffe6c260,
                                                        0xffeb825e, 0xffebd975, 0xffeb5ddc, 0xff69f0d3, 0xff6154eb };
    // A jack's colour index i picks cableColours[i]; the table has numColours entries.
    for (int i = 0; i < numColours; ++i)
        cableColours[i] = juce::Colour (argb[i]);

    // The layer covers the whole board, so it lets every click through to the panels beneath.
    setInterceptsMouseClicks (false, false);
}

PatchSurface::~PatchSurface()
{
    // Both timers are stopped so that no callback reaches a destroyed layer.
    stopTimer (repaintTimerId);
    stopTimer (stopTimerId);
}

int PatchSurface::colourIndexOf (const juce::String& jackId) const
{
    const auto found = jackColours.find (jackId);
    return found != jackColours.end() ? found->second : -1;
}

void PatchSurface::giveColourIfNone (const juce::String& jackId)
{
    if (jackColours.find (jackId) == jackColours.end())
        jackColours[jackId] = takeNextColour();
}

int PatchSurface::takeNextColour() noexcept
{
    const int colour = nextColour;
    // Example: with 15 colours, the call made when nextColour is 14 returns 14 and sets nextColour
    // back to 0.
    nextColour = (nextColour + 1) % numColours;
    return colour;
}

void PatchSurface::syncConnections()
{
    connections.clear();
    auto& processor = board->getProcessor();
    // Held for the whole rebuild, including the repaints at the end, which read the jack records.
    const StateLock::ScopedLockType sl (processor.getStateLock());

    // The jack map's own keys are the identifiers (whatever form a loaded state wrote them in).
    std::unordered_map<const QLJackNode*, juce::String> keyOf;
    // connectedTo points at the peer's record, not its key, so this maps each record's address
    // back to its key.
    for (auto& entry : processor.jacks)
        keyOf[&entry.second] = entry.first;

    for (auto& entry : processor.jacks)
    {
        const auto& record = entry.second;
        // Only output records are walked, so each connected pair is listed once, output first.
        if (record.isInput || record.connectedTo == nullptr)
            continue;
        const auto peerKey = keyOf.find (record.connectedTo);
        if (peerKey == keyOf.end())
            continue;

        // Colours are handed out only when the output has none yet; an output that already has one
        // leaves its peer's colour alone.
        if (jackColours.find (entry.first) == jackColours.end())
        {
            jackColours[entry.first] = takeNextColour();
            // A peer that had a colour takes the next one without moving the count on.
            const bool peerHadOne = jackColours.find (peerKey->second) != jackColours.end();
            // Example: nextColour 3. Output and input both new: the output gets 3 and the input 4,
            // and nextColour becomes 5. A new output with an input that already had a colour: the
            // output gets 3, and the input is set to 4 while nextColour stays 4.
            jackColours[peerKey->second] = peerHadOne ? nextColour : takeNextColour();
        }
        connections.emplace_back (entry.first, peerKey->second);
    }

    // Colours are kept only for jacks that exist: boards loaded one after another leave none behind.
    for (auto it = jackColours.begin(); it != jackColours.end();)
        it = processor.findJack (it->first) == nullptr ? jackColours.erase (it) : std::next (it);

    // Repainting comes after the list and the colours are final, so the compared areas and colours
    // are the new ones.
    repaintChangedCables();
    repaintTempWire();
}

//==============================================================================
QLPanel* PatchSurface::panelOf (KTJack& socket) const
{
    // Null when the socket is not inside a QLPanel.
    return socket.findParentComponentOfClass<QLPanel>();
}

QLPanel* PatchSurface::findPanelUnder (KTJack& socket, juce::Point<int> position, juce::Point<int>& designPoint) const
{
    auto& boardComponent = board->getBoardComponent();
    const auto onBoard = boardComponent.getLocalPoint (&socket, position.toFloat());
    const float scale = board->getUiScale();
    // Board pixels divided by the scale and truncated. Example: at scale 0.75, board point (300,
    // 150) gives design point (400, 200).
    designPoint = { (int) (onBoard.x / scale), (int) (onBoard.y / scale) };

    // Panel bounds are compared in design pixels; the first panel in the list that contains the
    // point wins.
    for (auto* candidate : board->getPanelList())
        if (candidate->getBounds().contains (designPoint))
            return candidate;
    return nullptr;
}

void PatchSurface::socketDragged (KTJack& socket, juce::Point<int> position)
{
    auto* panel = panelOf (socket);
    if (panel == nullptr || panel->isDetached())
        return;
    // The first step of a drag on a new socket forgets any earlier picked-up end. Later steps keep
    // it, because after the first step the socket is no longer connected and its far end could not
    // be found again.
    if (draggedSocket != &socket)
    {
        draggedSocket = &socket;
        replugSource = nullptr;
    }
    auto& processor = board->getProcessor();

    KTJack* start = nullptr;
    {
        const StateLock::ScopedLockType sl (processor.getStateLock());
        if (socket.jackNode == nullptr)
            return; // a socket without a record starts nothing

        // Dragging a connected socket picks the cable up: it leaves both records at once and
        // its other end becomes the start of the dragged cable.
        if (socket.jackNode->connectedTo != nullptr)
        {
            // The far end is read before disconnectJack, which clears connectedTo; syncConnections
            // then drops the cable from the list and repaints where it was.
            replugSource = dynamic_cast<KTJack*> (socket.jackNode->connectedTo->jackComponent);
            processor.disconnectJack (socket.jackId);
            syncConnections();
        }
        // A picked-up cable is dragged from its far end, and a fresh one from the dragged socket
        // itself.
        start = replugSource != nullptr ? replugSource.getComponent() : &socket;
    }

    juce::Point<int> designPoint;
    KTJack* destination = nullptr;
    auto* under = findPanelUnder (socket, position, designPoint);
    // Only a panel other than the start's own is asked for a target, so a cable cannot join two
    // sockets of one panel. Without a target, the wire ends at the design point.
    if (under != nullptr && under != panelOf (*start))
        destination = under->getPatchCableDestination (start, designPoint, false);

    setTempWire (start, destination, designPoint);
}

void PatchSurface::socketReleased (KTJack& socket, juce::Point<int> position)
{
    if (panelOf (socket) == nullptr)
        return;

    // Uses the picked-up end only when this release belongs to the socket whose drag set it.
    KTJack* start = draggedSocket == &socket && replugSource != nullptr ? replugSource.getComponent() : &socket;
    juce::Point<int> designPoint;
    auto* under = findPanelUnder (socket, position, designPoint);
    // The return value is not used: clearTempWire connects to tempTo, the target stored by the
    // last drag step.
    if (under != nullptr && under != panelOf (*start))
        under->getPatchCableDestination (start, designPoint, true);

    // Committed before the drag state is reset.
    clearTempWire();
    draggedSocket = nullptr;
    replugSource = nullptr;
}

//==============================================================================
void PatchSurface::setTempWire (KTJack* from, KTJack* to, juce::Point<int> designEnd)
{
    isDrawingTempWire = true;
    tempFrom = from;
    tempTo = to;
    tempEnd = designEnd;
    repaintTempWire();
}

void PatchSurface::followLayout()
{
    // A second layout within 50 ms restarts both timers, so repainting goes on until 50 ms after
    // the last one.
    layoutSettled = false;
    startTimer (repaintTimerId, repaintIntervalMs);
    startTimer (stopTimerId, stopDelayMs);
    // The first step runs at once, without waiting 16 ms.
    followLayoutStep();
}

void PatchSurface::clearTempWire()
{
    isDrawingTempWire = false;

    KTJack* from = tempFrom.getComponent();
    KTJack* to = tempTo.getComponent();
    // Without a start socket there is nothing to connect; only the area the wire covered is
    // repainted.
    if (from == nullptr)
    {
        tempFrom = nullptr;
        tempTo = nullptr;
        repaintTempWire();
        return;
    }

    auto& processor = board->getProcessor();
    {
        const StateLock::ScopedLockType sl (processor.getStateLock());

        // A socket whose panel has let go of its record (a graph update during the drag) has
        // nothing to give a colour to or to connect.
        if (from->jackNode != nullptr && from->jackId.isNotEmpty())
        {
            // The start jack takes a colour even when there is no target or the connection fails.
            giveColourIfNone (from->jackId);

            if (to != nullptr && to->jackNode != nullptr && to->jackId.isNotEmpty())
            {
                // connectJacks takes the input first; the start may be either kind, so the start's
                // direction orders the pair.
                const bool fromIsInput = from->jackNode->isInput;
                auto* input = fromIsInput ? from : to;
                auto* output = fromIsInput ? to : from;

                // The processor checks the pair again (directions, kinds, owners) and writes both
                // records and both states; it tells the input's module and its socket's listener.
                if (processor.connectJacks (input->jackId, output->jackId))
                {
                    giveColourIfNone (to->jackId);
                    // Appended directly in drag order, which can be input first, until the next
                    // syncConnections rebuilds the list output first.
                    connections.emplace_back (from->jackId, to->jackId);
                    repaintChangedCables();
                }
            }
        }
    }

    tempFrom = nullptr;
    tempTo = nullptr;
    // With isDrawingTempWire false, the new area is empty, so only the wire's old area is
    // repainted.
    repaintTempWire();
}

//==============================================================================
juce::Path PatchSurface::cablePath (juce::Point<int> start, juce::Point<int> end) const
{
    const int x1 = start.x, y1 = start.y, x2 = end.x, y2 = end.y;
    // The control points sit a quarter of the horizontal distance to the side, toward the end, or
    // the other way when the start is right of the end or level with it.
    int d = std::abs (x1 - x2) / 4;
    if (x1 >= x2)
        d = -d;
    // Each control point is pushed down by its end's distance from the layer's middle row, so the
    // cable always sags. Example: height 800 gives h 400; start (100, 300) and end (500, 600) give
    // d 100 and control points (200, 400) and (600, 800).
    const int h = getHeight() / 2;

    juce::Path path;
    path.startNewSubPath ((float) x1, (float) y1);
    path.cubicTo ((float) (x1 + d), (float) (y1 + std::abs (y1 - h)), (float) (x2 + d), (float) (y2 + std::abs (y2 - h)),
                  (float) x2, (float) y2);
    return path;
}

juce::Rectangle<int> PatchSurface::cableArea (KTJack* from, KTJack* to) const
{
    if (from == nullptr)
        return {};

    const auto a = getLocalArea (from, from->getLocalBounds());
    auto area = a;
    juce::Point<int> end = tempEnd;
    if (to != nullptr)
    {
        const auto b = getLocalArea (to, to->getLocalBounds());
        // A cable to a socket ends at that socket's centre; otherwise it ends at tempEnd.
        end = { b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2 };
        area = area.getUnion (b);
    }

    // The curve's own extent (its control points can lie far outside it).
    const juce::Point<int> start { a.getX() + a.getWidth() / 2, a.getY() + a.getHeight() / 2 };
    float left = (float) start.x, right = left, top = (float) start.y, bottom = top;
    const auto path = cablePath (start, end);
    // The flattened curve's points give its real extent; the bounds start at the start point,
    // since the iterator reports segment ends.
    for (juce::PathFlatteningIterator it (path); it.next();)
    {
        left = juce::jmin (left, it.x2);
        right = juce::jmax (right, it.x2);
        top = juce::jmin (top, it.y2);
        bottom = juce::jmax (bottom, it.y2);
    }
    // The margin is 0.5 × 7 + 2 = 5.5 pixels.
    const auto curve = juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom).expanded (cableMargin);
    return area.getUnion (curve.getSmallestIntegerContainer());
}

int PatchSurface::colourIndexFor (const juce::String& fromJack, int index) const
{
    const auto known = jackColours.find (fromJack);
    // Example: a start jack without a colour at list index 17 gets 17 % 15 = 2.
    return juce::jlimit (0, numColours - 1, known != jackColours.end() ? known->second : index % numColours);
}

std::vector<PatchSurface::PaintedCable> PatchSurface::listedCables() const
{
    auto& processor = board->getProcessor();
    std::vector<PaintedCable> cables;
    cables.reserve (connections.size());
    for (size_t i = 0; i < connections.size(); ++i)
    {
        auto* from = socketOf (processor.findJack (connections[i].first));
        auto* to = socketOf (processor.findJack (connections[i].second));
        // Cables with an end that has no socket on screen are left out, just as paint skips them.
        if (from != nullptr && to != nullptr)
            cables.push_back ({ connections[i].first, connections[i].second, colourIndexFor (from->jackId, (int) i), cableArea (from, to) });
    }
    return cables;
}

void PatchSurface::repaintChangedCables()
{
    auto cables = listedCables();
    const auto isIn = [] (const PaintedCable& cable, const std::vector<PaintedCable>& list)
    { return std::find (list.begin(), list.end(), cable) != list.end(); };

    // A cable that is unchanged in ends, colour and area is in both lists and is not repainted;
    // one that moved differs in area, so both its old and its new area are repainted.
    for (const auto& before : paintedCables)
        if (! isIn (before, cables))
            repaint (before.area);
    for (const auto& after : cables)
        if (! isIn (after, paintedCables))
            repaint (after.area);
    paintedCables = std::move (cables);
}

bool PatchSurface::followLayoutStep()
{
    // A timer: a graph update holding the lock only delays the step.
    const StateLock::ScopedTryLockType sl (board->getProcessor().getStateLock());
    if (! sl.isLocked())
        return false;
    repaintChangedCables();
    repaintTempWire();
    return true;
}

void PatchSurface::repaintTempWire()
{
    // An empty area when no wire is drawn, so the union is just the old area.
    const auto area = isDrawingTempWire ? cableArea (tempFrom.getComponent(), tempTo.getComponent()) : juce::Rectangle<int>();
    const auto dirty = paintedTempWireArea.getUnion (area);
    paintedTempWireArea = area;
    repaint (dirty);
}

//==============================================================================
void PatchSurface::drawCable (juce::Graphics& g, KTJack* from, KTJack* to, int index)
{
    if (from == nullptr)
        return;

    // The dragged wire is passed nextColour as its index: a start jack without a colour shows the
    // colour it will get when the drag ends.
    const auto colour = cableColours[colourIndexFor (from->jackId, index)];

    const auto a = getLocalArea (from, from->getLocalBounds());
    const juce::Point<int> start { a.getX() + a.getWidth() / 2, a.getY() + a.getHeight() / 2 };
    juce::Point<int> end = tempEnd;
    juce::Rectangle<int> b;
    if (to != nullptr)
    {
        b = getLocalArea (to, to->getLocalBounds());
        end = { b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2 };
    }

    // Translucent stroke; the end dots below are drawn opaque.
    g.setColour (colour.withAlpha ((juce::uint8) 0x99));
    g.strokePath (cablePath (start, end), juce::PathStrokeType (cableThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (colour);
    // The dots are 10 pixels smaller than the socket on each side.
    g.fillEllipse (a.reduced (10).toFloat());
    if (to != nullptr)
        g.fillEllipse (b.reduced (10).toFloat());
}

void PatchSurface::paint (juce::Graphics& g)
{
    auto& processor = board->getProcessor();
    // Held for the whole paint, so no graph update changes the records while cables are drawn.
    const StateLock::ScopedLockType sl (processor.getStateLock());

    for (size_t i = 0; i < connections.size(); ++i)
    {
        auto* from = socketOf (processor.findJack (connections[i].first));
        auto* to = socketOf (processor.findJack (connections[i].second));
        // A cable is drawn only between two sockets on screen (a module without a panel yet has
        // none), and only when it reaches into the area being repainted.
        if (from != nullptr && to != nullptr && g.clipRegionIntersects (cableArea (from, to)))
            drawCable (g, from, to, (int) i);
    }

    if (isDrawingTempWire)
        drawCable (g, tempFrom.getComponent(), tempTo.getComponent(), nextColour);
}

// Example: followLayout at 0 ms; steps at 16, 32 and 48 ms; the stop timer at 50 ms only marks the
// layout settled; the step at 64 ms stops the repaint timer if it gets the lock, otherwise a later
// step does.
void PatchSurface::timerCallback (int timerID)
{
    if (timerID == stopTimerId)
    {
        stopTimer (stopTimerId);
        layoutSettled = true;
        return;
    }

    // The last step runs after the stop time, and only once it got the lock.
    if (followLayoutStep() && layoutSettled)
        stopTimer (repaintTimerId);
}
