#include "editor/PatchSurface.h"

#include "engine/PluginProcessor.h"
#include "widgets/KTJack.h"

namespace
{
KTJack* socketOf (QLJackNode* record)
{
    return record != nullptr ? dynamic_cast<KTJack*> (record->jackComponent) : nullptr;
}
} // namespace

PatchSurface::PatchSurface (BoardView* b) : board (b)
{
    static constexpr juce::uint32 argb[numColours] = { 0xffe6a46e, 0xffe6de7a, 0xffe66292, 0xff87dae8, 0xff8357e6,
                                                        0xff77e694, 0xff8398e6, 0xffcee66d, 0xffeb7176, 0xffe6c260,
                                                        0xffeb825e, 0xffebd975, 0xffeb5ddc, 0xff69f0d3, 0xff6154eb };
    for (int i = 0; i < numColours; ++i)
        cableColours[i] = juce::Colour (argb[i]);

    setInterceptsMouseClicks (false, false);
}

PatchSurface::~PatchSurface()
{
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
    {
        const int n = (int) jackColours.size();
        jackColours[jackId] = n % numColours;
    }
}

void PatchSurface::syncConnections()
{
    connections.clear();
    auto& processor = board->getProcessor();
    const StateLock::ScopedLockType sl (processor.getStateLock());

    // The jack map's own keys are the identifiers (whatever form a loaded state wrote them in).
    std::unordered_map<const QLJackNode*, juce::String> keyOf;
    for (auto& entry : processor.jacks)
        keyOf[&entry.second] = entry.first;

    for (auto& entry : processor.jacks)
    {
        const auto& record = entry.second;
        if (record.isInput || record.connectedTo == nullptr)
            continue;
        const auto peerKey = keyOf.find (record.connectedTo);
        if (peerKey == keyOf.end())
            continue;

        if (jackColours.find (entry.first) == jackColours.end())
        {
            const int n = (int) jackColours.size();
            jackColours[entry.first] = n % numColours;
            jackColours[peerKey->second] = (n + 1) % numColours;
        }
        connections.emplace_back (entry.first, peerKey->second);
    }
    repaint();
}

void PatchSurface::setTempWire (KTJack* from, KTJack* to, juce::Point<int> designEnd)
{
    isDrawingTempWire = true;
    tempFrom = from;
    tempTo = to;
    tempEnd = designEnd;
    if (! isTimerRunning (repaintTimerId))
        startTimer (repaintTimerId, repaintIntervalMs);
}

void PatchSurface::followLayout()
{
    startTimer (repaintTimerId, repaintIntervalMs);
    startTimer (stopTimerId, stopDelayMs);
}

void PatchSurface::clearTempWire()
{
    stopTimer (repaintTimerId);
    stopTimer (stopTimerId);
    isDrawingTempWire = false;

    KTJack* from = tempFrom.getComponent();
    KTJack* to = tempTo.getComponent();
    if (from == nullptr)
    {
        tempFrom = nullptr;
        tempTo = nullptr;
        repaint();
        return;
    }

    auto& processor = board->getProcessor();
    {
        const StateLock::ScopedLockType sl (processor.getStateLock());

        // A socket whose panel has let go of its record (a graph update during the drag) has
        // nothing to give a colour to or to connect.
        if (from->jackNode != nullptr && from->jackId.isNotEmpty())
        {
            giveColourIfNone (from->jackId);

            if (to != nullptr && to->jackNode != nullptr && to->jackId.isNotEmpty())
            {
                const bool fromIsInput = from->jackNode->isInput;
                auto* input = fromIsInput ? from : to;
                auto* output = fromIsInput ? to : from;

                // The processor checks the pair again (directions, kinds, owners) and writes both
                // records and both states; it tells the input's module and its socket's listener.
                if (processor.connectJacks (input->jackId, output->jackId))
                {
                    giveColourIfNone (to->jackId);
                    connections.emplace_back (from->jackId, to->jackId);
                }
            }
        }
    }

    tempFrom = nullptr;
    tempTo = nullptr;
    repaint();
}

void PatchSurface::drawCable (juce::Graphics& g, KTJack* from, KTJack* to, int index)
{
    if (from == nullptr)
        return;

    const auto known = jackColours.find (from->jackId);
    const int colourIndex = known != jackColours.end() ? known->second : index % numColours;
    const auto colour = cableColours[juce::jlimit (0, numColours - 1, colourIndex)];

    const auto a = getLocalArea (from, from->getLocalBounds());
    const int x1 = a.getX() + a.getWidth() / 2;
    const int y1 = a.getY() + a.getHeight() / 2;
    int x2 = tempEnd.x, y2 = tempEnd.y;
    juce::Rectangle<int> b;
    if (to != nullptr)
    {
        b = getLocalArea (to, to->getLocalBounds());
        x2 = b.getX() + b.getWidth() / 2;
        y2 = b.getY() + b.getHeight() / 2;
    }

    int d = std::abs (x1 - x2) / 4;
    if (x1 >= x2)
        d = -d;
    const int h = getHeight() / 2;

    juce::Path path;
    path.startNewSubPath ((float) x1, (float) y1);
    path.cubicTo ((float) (x1 + d), (float) (y1 + std::abs (y1 - h)), (float) (x2 + d), (float) (y2 + std::abs (y2 - h)),
                  (float) x2, (float) y2);

    g.setColour (colour.withAlpha ((juce::uint8) 0x99));
    g.strokePath (path, juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (colour);
    g.fillEllipse (a.reduced (10).toFloat());
    if (to != nullptr)
        g.fillEllipse (b.reduced (10).toFloat());
}

void PatchSurface::paint (juce::Graphics& g)
{
    auto& processor = board->getProcessor();
    const StateLock::ScopedLockType sl (processor.getStateLock());

    for (size_t i = 0; i < connections.size(); ++i)
    {
        auto* from = socketOf (processor.findJack (connections[i].first));
        auto* to = socketOf (processor.findJack (connections[i].second));
        // A cable is drawn only between two sockets on screen (a module without a panel yet has none).
        if (from != nullptr && to != nullptr)
            drawCable (g, from, to, (int) i);
    }

    if (isDrawingTempWire)
        drawCable (g, tempFrom.getComponent(), tempTo.getComponent(), (int) jackColours.size());
}

void PatchSurface::timerCallback (int timerID)
{
    if (timerID == repaintTimerId)
    {
        repaint();
        return;
    }
    stopTimer (repaintTimerId);
    stopTimer (stopTimerId);
}
