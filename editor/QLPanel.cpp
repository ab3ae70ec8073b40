/*
 * Shows one module of the board as a draggable panel with a face image and screws. It binds the
 * panel's sockets and knobs to the processor's jack records and parameters, and deletes the module
 * on Delete or Backspace. A move has two phases: a long press picks the panel up, a drag changes
 * only its column and row, and mouseUp commits the move to the processor's node array or puts the
 * panel back. Binding and node changes run under the processor's state lock, and detach() cuts
 * every binding once so that later bindings and the animation tick do nothing. Three timers share
 * timerCallback: pick-up, modulation display and animation.
 */
#include "editor/QLPanel.h"

#include "editor/PanelImageCache.h"
#include "editor/PanelMenu.h"
#include "editor/PatchSurface.h"
#include "engine/PluginProcessor.h"
#include "widgets/KTArt.h"
#include "widgets/KTJack.h"
#include "widgets/KTKnob.h"

#include <algorithm>

namespace
{
/** Whether slots [target, target + width) of one row hold nothing but placeholders and the
    moving module itself. The processor's slots are checked, not the panels: the board may not
    show what the processor holds right now. */
bool isFreeFor (QuilletAudioProcessor& processor, const NodeBase& moving, int target, int width)
{
    // Slots count row by row. With eight columns, target 13 is row 1, column 5, and a width of 4
    // would reach column 9, so it is refused.
    const int row = target / Quillet::numColumns;
    const int column = target % Quillet::numColumns;
    if (target < 0 || target >= Quillet::numSlots || column + width > Quillet::numColumns)
        return false;

    for (auto& node : processor.nodes)
    {
        // Empty entries, placeholders and the moving module never block, so a module may move onto
        // slots it covers itself.
        if (node == nullptr || node->isDummy.load() || node.get() == &moving)
            continue;
        const int s = node->slot.load();
        // Only modules that start on the target's row are compared; a negative slot belongs to no
        // row.
        if (s < 0 || s / Quillet::numColumns != row)
            continue;
        const int c = s % Quillet::numColumns;
        // The half-open ranges overlap when each starts before the other ends. A module at column
        // 2 covering 3 slots blocks a target at column 4 of width 2 (2 < 6 and 4 < 5), but not one
        // at column 5.
        if (c < column + width && column < c + Quillet::getSlotsCovered (node->typeName))
            return false;
    }
    return true;
}
} // namespace

// The width is counted in slots. The face image is optional and is read from embedded data through
// ImageCache, so panels with the same data share the decoded image.
QLPanel::QLPanel (BoardView* b, int width, const char* faceImageData, int faceImageSize)
    : widthInSlots (width), board (b)
{
    screwImage = KTArt::image ("screw_png");
    if (faceImageData != nullptr && faceImageSize > 0)
        faceImage = juce::ImageCache::getFromMemory (faceImageData, faceImageSize);
    pixelWidth = (int) ((float) widthInSlots * slotWidth);
    setSize (pixelWidth, panelHeight);
    // Promises that paint() draws only inside the panel's bounds, so the framework may skip
    // clipping it.
    setPaintingIsUnclipped (true);
    // A repaint of the board copies the panel's image; only what changes is drawn again.
    setCachedComponentImage (new PanelImageCache (*this));
}

// Stops every timer and removes the key listener first, because their callbacks use members that
// are destroyed with the panel.
QLPanel::~QLPanel()
{
    stopTimer (pickUpTimer);
    stopTimer (modulationTimer);
    stopTimer (animationTimer);
    removeKeyListener (this);
}

// The slot number is row-major; commitMove and isFreeFor turn it back into a column and row with %
// and /.
int QLPanel::getSlot() const noexcept
{
    return column + Quillet::numColumns * row;
}

// The first repositioning while the mouse is on the panel records where the panel started, so
// commitMove can compare with it or go back. The bool is ignored.
void QLPanel::setSlotAndRow (juce::Point<int> columnAndRow, bool)
{
    if (isMouseOverOrDragging() && slotBeforeMove == -1)
        slotBeforeMove = getSlot();
    column = columnAndRow.x;
    row = columnAndRow.y;
}

//==============================================================================
void QLPanel::bindSocket (KTJack& socket, const juce::String& jackId)
{
    if (board == nullptr)
        return;
    auto& processor = board->getProcessor();
    // The lock is held from the detached check through the whole binding, so the check cannot go
    // stale before the binding is recorded.
    const StateLock::ScopedLockType sl (processor.getStateLock());
    if (isDetached())
        return; // a detached panel is never bound again

    // The socket keeps the lock and the cable handler. boundSockets is the list that detach,
    // cleanup and hit testing walk, and the find keeps a repeated bind from adding the socket
    // twice.
    socket.recordLock = &processor.getStateLock();
    socket.cableHandler = board->getPatchSurface();
    if (std::find (boundSockets.begin(), boundSockets.end(), &socket) == boundSockets.end())
        boundSockets.push_back (&socket);

    // An empty or unknown id leaves the socket with no record and an empty id. Cleanup then skips
    // it, and hit testing treats it as incompatible.
    auto* record = jackId.isNotEmpty() ? processor.findJack (jackId) : nullptr;
    socket.jackNode = record;
    socket.jackId = record != nullptr ? jackId : juce::String();
    // The back-pointer lets the record reach its socket; detach clears it.
    if (record != nullptr)
        record->jackComponent = &socket;
}

void QLPanel::bindKnob (KTKnob& knob, QLAudioParameterFloat* parameter)
{
    if (board == nullptr)
        return;
    auto& processor = board->getProcessor();
    const StateLock::ScopedLockType sl (processor.getStateLock());
    if (isDetached())
        return; // a detached panel is never bound again
    knob.bindingLock = &processor.getStateLock();
    if (std::find (boundKnobs.begin(), boundKnobs.end(), &knob) == boundKnobs.end())
        boundKnobs.push_back (&knob);
    // detach later binds each knob to nullptr, which leaves it with no parameter.
    knob.attachTo (parameter);
}

void QLPanel::detach()
{
    // exchange makes the teardown run only once, even when detach is called again or from another
    // thread.
    if (detached.exchange (true))
        return;

    stopTimer (pickUpTimer);
    stopTimer (modulationTimer);
    stopTimer (animationTimer);

    for (auto* socket : boundSockets)
    {
        // Clears the record's back-pointer only when it still names this socket, because another
        // socket may have been bound to that record since.
        if (socket->jackNode != nullptr && socket->jackNode->jackComponent == socket)
            socket->jackNode->jackComponent = nullptr;
        socket->jackNode = nullptr;
        socket->jackId = {};
    }

    for (auto* knob : boundKnobs)
        knob->attachTo (nullptr);

    modulatedKnobs.clear();
    detachWithNode();
    // attachedNode is cleared, so commitMove's comparison with it fails for a detached panel.
    attachedNode.store (nullptr);
}

//==============================================================================
KTJack* QLPanel::getPatchCableDestination (KTJack* start, juce::Point<int> boardPoint, bool dragEnded)
{
    // Returns the socket under the point, among sockets of the opposite direction and same signal
    // kind that have no cable yet. When several sockets contain the point, the last one in
    // boundSockets wins.
    KTJack* found = nullptr;
    if (board != nullptr && start != nullptr && ! isDetached())
    {
        // boardPoint is in board coordinates; subtracting the panel's position gives panel-local
        // coordinates, the same space as getLocalArea.
        const auto local = boardPoint - getPosition();
        const StateLock::ScopedLockType sl (board->getProcessor().getStateLock());
        const auto* from = start->jackNode;

        for (auto* socket : boundSockets)
        {
            const auto* record = socket->jackNode;
            const bool compatible = from != nullptr && record != nullptr && record->isInput != from->isInput
                                 && record->isAudio == from->isAudio && record->connectedTo == nullptr;
            if (! compatible)
                continue;

            const bool hit = getLocalArea (socket, socket->getLocalBounds()).contains (local);
            // The highlight timer starts only when a socket's hit state changes, and only if it is
            // not already running.
            if (socket->highlighted != hit && ! socket->isTimerRunning())
                socket->startTimer (KTJack::highlightDelayMs);
            socket->highlighted = hit;
            if (hit)
                found = socket;
        }
    }

    // When a drag ends, every highlight is cleared, whether or not a target was found.
    if (dragEnded)
        resetJackSelection();
    return found;
}

void QLPanel::resetJackSelection()
{
    for (auto* socket : boundSockets)
    {
        socket->highlighted = false;
        socket->repaint();
    }
}

// Disconnects every bound socket that has a jack id, under the state lock.
void QLPanel::cleanup()
{
    if (board == nullptr)
        return;
    auto& processor = board->getProcessor();
    const StateLock::ScopedLockType sl (processor.getStateLock());
    for (auto* socket : boundSockets)
        if (socket->jackId.isNotEmpty())
            processor.disconnectJack (socket->jackId);
}

void QLPanel::removeModule()
{
    if (board == nullptr)
        return;
    auto& processor = board->getProcessor();
    // Held across the check and the removal: a state load in between would otherwise put
    // another module in this slot, which the removal would then take.
    const StateLock::ScopedLockType sl (processor.getStateLock());
    if (isDetached())
        return;
    cleanup();
    processor.removeNode (column, row);
}

bool QLPanel::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const int code = key.getKeyCode();
    // Only Delete and Backspace are handled; returning false passes every other key on.
    if (code != juce::KeyPress::deleteKey && code != juce::KeyPress::backspaceKey)
        return false; // other keys stay the host's
    removeModule();
    return true;
}

//==============================================================================
bool QLPanel::isSelected() const
{
    // Selection is kept as the panel wanting keyboard focus; a disabled panel never counts as
    // selected.
    return getWantsKeyboardFocus() && isEnabled();
}

void QLPanel::deselect()
{
    setWantsKeyboardFocus (false);
    removeKeyListener (this);
    repaint();
}

void QLPanel::select()
{
    // Only one panel is selected at a time, so any other selected panel is deselected first.
    if (board != nullptr)
        for (auto* panel : board->getPanelList())
            if (panel != this && panel->isSelected())
                panel->deselect();

    // Removing the listener before adding it keeps repeated select() calls from registering it
    // twice. Focus is grabbed only while the panel is on screen.
    removeKeyListener (this);
    addKeyListener (this);
    setWantsKeyboardFocus (true);
    if (isShowing())
        grabKeyboardFocus();
    repaint();
    resetJackSelection();
}

//==============================================================================
void QLPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    mouseDownPoint = e.getPosition();
    // A long press picks the panel up. The timer fires after pickUpDelayMs and picks the panel up
    // only if the button is still down on a point inside it.
    if (! pickedUp && ! isTimerRunning (pickUpTimer))
        startTimer (pickUpTimer, pickUpDelayMs);
}

void QLPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    // Until pick-up, a drag only records the latest point; leaving the panel before the delay ends
    // means no pick-up.
    if (! pickedUp)
    {
        mouseDownPoint = e.getPosition();
        return;
    }
    dragPickedUp (e);
}

void QLPanel::pickUpTimerFired()
{
    stopTimer (pickUpTimer);
    if (isMouseButtonDown() && getLocalBounds().contains (mouseDownPoint))
    {
        pickedUp = true;
        setAlpha (0.8f);
    }
}

void QLPanel::dragPickedUp (const juce::MouseEvent& e)
{
    setAlpha (0.8f);
    if (board == nullptr)
        return;

    // Board-component coordinates are divided by the UI scale into the design coordinates that
    // getSlotFromMouseDrag takes. At scale 1.5, the point (300, 150) becomes (200, 100).
    const auto onBoard = board->getBoardComponent().getLocalPoint (this, e.position);
    const float scale = board->getUiScale();
    const juce::Point<int> design ((int) (onBoard.x / scale), (int) (onBoard.y / scale));

    const auto cell = board->getSlotFromMouseDrag (design);
    // A cell off the board or not free leaves the panel where it is. The same cell is also
    // skipped, so repositionPanels does not run on every drag event.
    if (cell.x < 0 || cell.y < 0 || ! board->isSlotAvailable (cell, widthInSlots, this))
        return;
    if (cell == juce::Point<int> (column, row))
        return;

    if (slotBeforeMove == -1)
        slotBeforeMove = getSlot();
    column = cell.x;
    row = cell.y;
    board->repositionPanels();
}

void QLPanel::mouseUp (const juce::MouseEvent& e)
{
    // Every release ends the pick-up. A right-button release opens the panel menu without
    // selecting the panel.
    setAlpha (1.0f);
    pickedUp = false;
    stopTimer (pickUpTimer);

    if (e.mods.isRightButtonDown())
    {
        PanelMenu::show (*this);
        return;
    }

    select();
    if (slotBeforeMove != -1 && slotBeforeMove != getSlot())
        commitMove();
}

void QLPanel::commitMove()
{
    const int from = slotBeforeMove;
    const int to = getSlot();
    bool committed = false;

    if (board != nullptr)
    {
        auto& processor = board->getProcessor();
        // Takes the state lock first and then the audio callback lock, the same order
        // updateModulation uses. The node array is rearranged only while the audio callback cannot
        // run.
        const StateLock::ScopedLockType state (processor.getStateLock());
        const juce::ScopedLock audio (processor.getCallbackLock());

        // The board may have changed since the panel was built (a state load, a removal): the
        // module must still be this panel's and the target still free, else nothing moves.
        auto* node = isDetached() ? nullptr : processor.getNodeAtSlot (from);
        // The move goes ahead only if the origin still holds this panel's own real module and
        // isFreeFor accepts the target.
        if (node != nullptr && node == attachedNode.load() && ! node->isDummy.load() && from >= 0 && from < Quillet::numSlots
            && processor.nodes[(size_t) from].get() == node && isFreeFor (processor, *node, to, widthInSlots))
        {
            // The node learns its new slot first, then moves into the target entry. The target's
            // old placeholder is held in placeholder and destroyed at the end of the block. A
            // fresh placeholder fills the origin, and updateGraph rebuilds with the new position.
            node->setSlot (to);
            auto placeholder = std::move (processor.nodes[(size_t) to]);
            processor.nodes[(size_t) to] = std::move (processor.nodes[(size_t) from]);
            processor.nodes[(size_t) from] = std::make_unique<NodeBase>();
            processor.updateGraph();
            committed = true;
        }
    }

    // A refused move puts the panel back on its original cell. With eight columns, slot 13 becomes
    // column 5, row 1. A detached panel is left where it is.
    if (! committed && ! isDetached() && from >= 0)
    {
        // The panel goes back to where its module still is.
        column = from % Quillet::numColumns;
        row = from / Quillet::numColumns;
        if (board != nullptr)
            board->repositionPanels();
    }
    // Reset so that the next interaction records a fresh starting slot.
    slotBeforeMove = -1;
}

//==============================================================================
void QLPanel::showModulation (KTJack& own, KTKnob& knob)
{
    // Knobs are keyed by the panel's own jack id, so a jack drives at most one knob, and a second
    // call replaces it. The display timer starts with the first entry.
    if (own.jackId.isEmpty() || isDetached())
        return;
    if (! isTimerRunning (modulationTimer))
        startTimer (modulationTimer, tickIntervalMs);
    modulatedKnobs[own.jackId] = &knob;
}

void QLPanel::hideModulation (KTJack& own)
{
    const auto found = modulatedKnobs.find (own.jackId);
    if (found == modulatedKnobs.end())
        return;
    // Cables can also be pulled out from another thread (an edit through the processor's API):
    // the knob, a message-thread object, is then reset from the message loop.
    const auto clear = [] (KTKnob* knob)
    {
        knob->modulationOffset = KTKnob::noModulation;
        knob->repaint();
    };
    // The map entry is erased at once in either case, so updateModulation stops touching the knob.
    // The posted reset uses a SafePointer and skips a knob deleted in the meantime.
    if (juce::MessageManager::existsAndIsCurrentThread())
        clear (found->second);
    else
        juce::MessageManager::callAsync ([knob = juce::Component::SafePointer<KTKnob> (found->second), clear]
                                         {
                                             if (knob != nullptr)
                                                 clear (knob.getComponent());
                                         });
    modulatedKnobs.erase (found);
    // The timer stops with the last modulated knob and restarts in showModulation.
    if (modulatedKnobs.empty())
        stopTimer (modulationTimer);
}

void QLPanel::updateModulation()
{
    if (board == nullptr)
        return;
    auto& processor = board->getProcessor();

    // Never waits: a graph update in progress (which detaches the panel) or a block being
    // processed only delays the display to the next tick. The callback lock keeps the source's
    // buffer from being reallocated by a preparation while it is read.
    const StateLock::ScopedTryLockType state (processor.getStateLock());
    if (! state.isLocked() || isDetached())
        return;
    const juce::ScopedTryLock audio (processor.getCallbackLock());
    if (! audio.isLocked())
        return;

    // Each knob shows the mean of its source's first channel, scaled to the knob's range. A mean
    // of 0.25, maxValue 10 and modulationScale 0.5 give an offset of 1.25.
    for (auto& [jackId, knob] : modulatedKnobs)
    {
        const auto* record = processor.findJack (jackId);
        const auto* source = record != nullptr ? record->connectedTo : nullptr;
        const float* samples = source != nullptr && source->readPointer != nullptr && source->owner != nullptr
                                   ? source->readPointer[0] : nullptr;
        // n is capped at the source's block size, so the loop never reads past the samples of one
        // block.
        const int n = samples != nullptr ? juce::jmin (modulationSamples, source->owner->blockSize) : 0;
        if (samples == nullptr || n <= 0)
        {
            // The source has gone (or has no buffer): the pointer goes with it.
            if (knob->modulationOffset != KTKnob::noModulation)
            {
                knob->modulationOffset = KTKnob::noModulation;
                knob->repaint();
            }
            continue;
        }

        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += samples[i];
        knob->setModulationOffset (sum / (float) n * knob->maxValue * knob->modulationScale);
    }
}

void QLPanel::timerCallback (int timerID)
{
    switch (timerID)
    {
        case pickUpTimer: pickUpTimerFired(); break;
        case modulationTimer: updateModulation(); break;
        // Only the animation tick checks for detachment here; the pick-up and modulation handlers
        // do their own checks.
        case animationTimer:
            if (! isDetached())
                animationTimerTick();
            break;
        default: break;
    }
}

//==============================================================================
void QLPanel::childBoundsChanged (juce::Component*)
{
    // A part that moves while the panel is not on screen asks for no repaint of its own; the
    // panel's image must still follow it.
    repaint();
}

// Paints in layers: a dark rounded base, then a plate inset 2 pixels whose colour marks selection,
// then the face inset 4 pixels, then one screw at the top and bottom of each slot.
void QLPanel::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (juce::Colour (0xff080808));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.0f);

    g.setColour (isSelected() ? juce::Colour (0xfff0e32e) : juce::Colour (0xff9e9fa0));
    g.fillRoundedRectangle (2.0f, 2.0f, (float) juce::jmax (0, w - 4), (float) juce::jmax (0, h - 4), 2.0f);

    if (faceImage.isValid())
        paintFace (g, w, h);

    if (screwImage.isValid())
    {
        const int sw = screwImage.getWidth(), sh = screwImage.getHeight();
        for (int i = 1; i <= widthInSlots; ++i)
        {
            // Each screw is centred 34 pixels from the start of its slot. The top screw sits 1
            // pixel below the top edge, and the bottom screw 1 pixel above the bottom edge.
            const int x = (int) ((int) ((float) (i - 1) * slotWidth) + 34 - sw / 2.0f);
            g.drawImageAt (screwImage, x, 1);
            g.drawImageAt (screwImage, x, (int) (panelHeight - sh - 1));
        }
    }
}

void QLPanel::paintFace (juce::Graphics& g, int w, int h)
{
    const int fw = juce::jmax (0, w - 8), fh = juce::jmax (0, h - 8);
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto transform = getTransform();
    const bool plainScale = transform.mat01 == 0.0f && transform.mat10 == 0.0f && transform.mat02 == 0.0f
                            && transform.mat12 == 0.0f && transform.mat00 == transform.mat11;
    // The plain scaled draw is used when the inset is empty, when there is no display scaling, or
    // when the panel's transform is not exactly that uniform scale. Otherwise the face is drawn
    // pixel for pixel from a resampled copy.
    if (fw == 0 || fh == 0 || std::abs (scale - 1.0f) < 1.0e-4f || ! plainScale || std::abs (transform.mat00 - scale) > 1.0e-4f)
    {
        g.drawImage (faceImage, 4, 4, fw, fh, 0, 0, faceImage.getWidth(), faceImage.getHeight());
        return;
    }

    // Where the panel's origin lands on screen: its bounds scaled by its own transform (the
    // board's pixel grid is whole).
    const float originX = (float) getX() * scale, originY = (float) getY() * scale;
    // The image edges are rounded to whole physical pixels. At scale 1.5 with getX() 100, originX
    // is 150 and left is 156.
    const int left = juce::roundToInt (originX + 4.0f * scale), top = juce::roundToInt (originY + 4.0f * scale);
    const int right = juce::roundToInt (originX + (float) (4 + fw) * scale);
    const int bottom = juce::roundToInt (originY + (float) (4 + fh) * scale);
    const int pw = juce::jmax (1, right - left), ph = juce::jmax (1, bottom - top);
    // The resampled copy is kept between paints and redone only when the scale or its pixel size
    // changes.
    if (scaledFaceScale != scale || scaledFace.getWidth() != pw || scaledFace.getHeight() != ph)
    {
        scaledFace = KTArt::resampledForScreen (faceImage, pw, ph);
        scaledFaceScale = scale;
    }

    const juce::Graphics::ScopedSaveState saved (g);
    // Undoing the scale maps one image pixel to one physical pixel. The translation then places
    // the copy at its rounded edge, 6 physical pixels right of the origin in the example above.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.drawImageTransformed (scaledFace, juce::AffineTransform::translation ((float) left - originX, (float) top - originY));
}
