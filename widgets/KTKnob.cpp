#include "widgets/KTKnob.h"

#include "engine/LookupTables.h"
#include "engine/QLAudioParameterFloat.h"
#include "widgets/KTArt.h"
#include "widgets/KTLabel.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
constexpr float iconRadius = 39.166668f;
constexpr float captionRadius = 43.166668f;

juce::Point<float> onArc (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

float solveBezier (float target, float control)
{
    // Solves t^2 + 2 c t (1 - t) = target for t in 0..1 (in double: near the ends the float
    // form loses the last digits).
    const double p = target, c = control;
    const double a = 1.0 - 2.0 * c;
    double t;
    if (a > -0.0001 && a < 0.0001)
        t = c != 0.0 ? p / (2.0 * c) : p;
    else
        t = (std::sqrt (juce::jmax (0.0, 4.0 * a * p + 4.0 * c * c)) - 2.0 * c) / (2.0 * a);
    return (float) juce::jlimit (0.0, 1.0, t);
}
} // namespace

KTKnob::KTKnob()
    : capImage (KTArt::capStrip (0)),
      overlayImage (juce::Image::ARGB, 120, 120, true)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPaintingIsUnclipped (true);
    drawPointer();
}

KTKnob::~KTKnob()
{
    if (parameter != nullptr)
        parameter->removeListener (this);

    // A knob that goes while held (its window closed mid-drag) leaves no gesture open with the host.
    if (gestureParameter != nullptr)
        std::exchange (gestureParameter, nullptr)->endChangeGesture();
}

//==============================================================================
float KTKnob::pointerToNormalised (float p, float s, float m) noexcept
{
    // Pointer p(t) = t^2 + 2 s t (1 - t); value n(t) = t^2 + 2 s m t (1 - t).
    const float t = solveBezier (p, s);
    return t * t + 2.0f * s * m * t * (1.0f - t);
}

float KTKnob::normalisedToPointer (float n, float s, float m) noexcept
{
    const float t = solveBezier (n, s * m);
    return t * t + 2.0f * s * t * (1.0f - t);
}

float KTKnob::angleForValue (float v) const noexcept
{
    const float range = maxValue - minValue;
    const float n = range != 0.0f ? (v - minValue) / range : 0.0f;
    return normalisedToPointer (n, skewFactor, skewMag) * arcSpan + arcStart;
}

float KTKnob::clampToRange (float v) const noexcept
{
    return juce::jlimit (juce::jmin (minValue, maxValue), juce::jmax (minValue, maxValue), v);
}

int KTKnob::tickDivisions() const noexcept
{
    // Fewer than two ticks would divide the arc by zero: they share the end points instead.
    return juce::jmax (numTicks - 1, 1);
}

float KTKnob::stepSize() const noexcept
{
    return (maxValue - minValue) / (float) tickDivisions();
}

void KTKnob::updateReferenceAngle()
{
    // Where the pointer is drawn (through the skew curve): what the user sees and grabs.
    referenceAngle = angleForValue (value);
}

float KTKnob::fromHost (float normalised, float pmin, float pmax) const noexcept
{
    const float v = pmin + (pmax - pmin) * normalised;
    if (! stepped)
        return v;
    return hostStep == HostStep::towardZero ? std::trunc (v) : std::round (v);
}

//==============================================================================
void KTKnob::attachTo (QLAudioParameterFloat* p)
{
    if (parameter != nullptr)
        parameter->removeListener (this);

    // A gesture begun on the old binding ends there. A knob rebound while held writes to the new
    // parameter only once the pointer catches it again, inside a gesture of its own.
    if (gestureParameter != nullptr)
        std::exchange (gestureParameter, nullptr)->endChangeGesture();

    parameter = p;
    if (p == nullptr)
    {
        stopTimer (hostTimer);
        return;
    }

    minValue = p->min;
    maxValue = p->max;
    skewFactor = p->skewFactor;
    skewMag = p->skewMag;
    defaultValue = p->defaultValue;
    p->addListener (this);

    // Whatever the knob held before (a fresh knob holds 0), value and reference follow the new
    // binding, a stepped knob rounded as a host change is.
    sentNormalised = static_cast<juce::AudioProcessorParameter*> (p)->getValue();
    value = clampToRange (fromHost (sentNormalised, p->min, p->max));
    updateReferenceAngle();
    repaint();

    // Host changes are picked up by this timer; nothing starts a timer on the host's thread.
    startTimer (hostTimer, hostIntervalMs);
}

void KTKnob::setRange (float lo, float hi)
{
    minValue = lo;
    maxValue = hi;
    value = clampToRange (value);
    updateReferenceAngle();
    repaint();
}

void KTKnob::setValue (float v, bool)
{
    if (v != value)
        commit (v);
}

void KTKnob::commit (float v)
{
    value = clampToRange (v);
    repaint();
    updateReferenceAngle();

    withParameter ([this] (QLAudioParameterFloat& p)
    {
        // A held knob writes only inside the gesture it opened on this binding.
        if (isDragging && gestureParameter != &p)
            return;

        const float pmin = p.min;
        const float pmax = p.max;
        const float n = pmax != pmin ? (value - pmin) / (pmax - pmin) : 0.0f;
        // A host change still waiting for the timer is older than this write: shown after it,
        // it would stand for a value the parameter no longer holds.
        hostChangePending = false;
        notifyingHost = true;
        sentNormalised = n;
        static_cast<juce::AudioProcessorParameter&> (p).setValue (n);
        p.sendValueChangedMessageToListeners (n);
        notifyingHost = false;
    });

    const auto toCall = listeners;
    for (auto* l : toCall)
        l->knobValueChanged (this);
}

void KTKnob::setColor (KnobColor c)
{
    knobColor = c;
    if ((int) c >= 0 && (int) c <= 7)
        capImage = KTArt::capStrip ((int) c);
    drawPointer();
    repaint();
}

void KTKnob::setTextList (std::vector<juce::String> captions)
{
    waveformIcons.clear();
    numTicks = (int) captions.size();
    tickCaptions = std::move (captions);
    drawOverlay();
    repaint();
}

void KTKnob::setWaveformIcons (std::vector<int> ids)
{
    tickCaptions.clear();
    numTicks = (int) ids.size();
    waveformIcons = std::move (ids);
    drawOverlay();
    repaint();
}

void KTKnob::addListener (Listener* l)
{
    if (std::find (listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back (l);
}

//==============================================================================
void KTKnob::setLabelPtr (KTLabel* l)
{
    label = l;
    if (l == nullptr)
        return;

    l->master = this;
    captionText = l->getText();
    captionFontHeight = l->getFont().getHeight();
    l->setEditable (true, false, false);

    l->onEditorShow = [this]
    {
        if (auto* editor = label->getCurrentTextEditor())
        {
            editor->setJustification (juce::Justification::centred);
            editor->setFont (label->getFont().withHeight (juce::jlimit (0.1f, 10000.0f, 0.9f * captionFontHeight)));
            editor->setText (formatValue(), false);
            editor->selectAll();
        }
    };

    l->onTextChange = [this]
    {
        applyTypedText (label->getText());
        displayValueOnLabel();
    };

    l->onEditorHide = [this] { startTimer (captionTimer, captionIntervalMs); };
}

void KTKnob::applyTypedText (const juce::String& text)
{
    // Text that holds no number of a unit the knob knows changes nothing.
    const auto typed = TypedNumber::read (text, typedUnits);
    if (! typed.has_value())
        return;

    // A number beyond what a float holds stands for the end of the range on its side, as any
    // number beyond the range does.
    const float largest = std::numeric_limits<float>::max();
    const float t = (float) juce::jlimit ((double) -largest, (double) largest, *typed);
    float v = textToValue ? textToValue (t, minValue, maxValue) : t;
    if (std::isnan (v))
        return;

    v = clampToRange (v);
    if (v == 0.0f)
        v = 0.0f; // "-0" reads as 0, and shows as 0
    if (v != value)
        commit (v);
}

juce::String KTKnob::formatValue() const
{
    if (valueToText)
        return valueToText (value, minValue, maxValue);

    return juce::String::formatted ("%g", (double) (std::round (value * 10.0f) / 10.0f));
}

void KTKnob::setLabelFontHeight (float height)
{
    label->setFont (label->getFont().withHeight (juce::jlimit (0.1f, 10000.0f, height)));
}

void KTKnob::setModulationOffset (float offset)
{
    if (! std::isfinite (offset))
        return;
    modulationOffset = offset;
    repaint();
}

void KTKnob::displayValueOnLabel()
{
    if (label == nullptr)
        return;

    setLabelFontHeight (0.9f * captionFontHeight);
    label->setText (formatValue(), juce::dontSendNotification);
}

bool KTKnob::isBound()
{
    bool bound = false;
    withParameter ([&bound] (QLAudioParameterFloat&) { bound = true; });
    return bound;
}

juce::Point<float> KTKnob::fromCentre (juce::Point<float> pos) const noexcept
{
    // The arc is drawn about the middle of the knob, y up.
    return { pos.x - 0.5f * (float) getWidth(), 0.5f * (float) getHeight() - pos.y };
}

float KTKnob::angleAt (juce::Point<float> pos) const noexcept
{
    // 0 at twelve o'clock, positive clockwise.
    const auto d = fromCentre (pos);
    return (float) std::atan2 ((double) d.x, (double) d.y);
}

KTKnob::PointerZone KTKnob::zoneAt (juce::Point<float> pos) const noexcept
{
    // At a distance r from the centre, a pixel across the radius turns the angle by up to 1/r
    // radian: near the centre a pixel or two point anywhere, and the cap's lower half lies at
    // the ends of the arc. Only the ring around the arc gives an angle a hand points with.
    if (fromCentre (pos).getDistanceFromOrigin() < ringRadius)
        return PointerZone::centre;

    const float angle = angleAt (pos);
    return angle >= arcStart && angle <= arcStart + arcSpan ? PointerZone::arc : PointerZone::gap;
}

std::optional<float> KTKnob::dragTarget (juce::Point<float> from, juce::Point<float> to) const
{
    const auto zone = zoneAt (to);
    if (zone == PointerZone::centre)
        return std::nullopt;

    if (zone == PointerZone::arc)
    {
        const float p = (angleAt (to) - arcStart) / arcSpan;
        const float v = minValue + (maxValue - minValue) * pointerToNormalised (p, skewFactor, skewMag);
        if (! stepped)
            return clampToRange (v);

        // Ticks are multiples of the step counted from 0; a step of 0 (a knob of no range)
        // leaves the value as it is.
        const float step = stepSize();
        return step != 0.0f ? std::round (v / step) * step : v;
    }

    // In the gap, only a pointer that came along the ring from the arc moves the knob: to the
    // end it swept past. One that came through the centre, or was in the gap already, points
    // at no value.
    if (zoneAt (from) != PointerZone::arc)
        return std::nullopt;

    const auto a = fromCentre (from);
    const auto d = fromCentre (to) - a;
    const float length2 = d.x * d.x + d.y * d.y;
    const float t = length2 > 0.0f ? juce::jlimit (0.0f, 1.0f, -(a.x * d.x + a.y * d.y) / length2) : 0.0f;
    if ((a + d * t).getDistanceFromOrigin() < ringRadius)
        return std::nullopt;

    // A path that stays on the ring turns by less than half a turn: the sign of the shorter
    // turn says which end it passed.
    const float turn = std::remainder (angleAt (to) - angleAt (from), juce::MathConstants<float>::twoPi);
    return turn > 0.0f ? maxValue : minValue;
}

//==============================================================================
void KTKnob::mouseEnter (const juce::MouseEvent&) { repaint(); }
void KTKnob::mouseExit (const juce::MouseEvent&) { repaint(); }

void KTKnob::mouseDown (const juce::MouseEvent& e)
{
    // The framework hands disabled components the mouse too: a knob bound to nothing would turn
    // to values nothing runs.
    if (! isBound())
        return;

    previousPointer = e.position;

    // "Command" is the platform's: Ctrl on Linux and Windows, Cmd on macOS.
    if (e.mods.isCommandDown())
    {
        if (defaultValue != value)
            commit (defaultValue);
        displayValueOnLabel();
        return;
    }

    if (e.mods.isLeftButtonDown())
    {
        repaint();
        return;
    }

    const auto toCall = listeners;
    for (auto* l : toCall)
        l->knobRightClicked (this);
}

void KTKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || e.mods.isCommandDown() || ! isBound())
        return;

    // Events within 2 px of the press are a click's jitter, not yet a drag.
    if (! isDragging && juce::roundToInt (e.getDistanceFromDragStart()) < 2)
        return;

    const auto from = std::exchange (previousPointer, e.position);
    const auto target = dragTarget (from, e.position);
    if (! target.has_value())
        return;

    // The first event that moves the knob catches it: a press that never gets there opens no
    // gesture with the host. A knob rebound while held is caught again, on its new parameter.
    withParameter ([this] (QLAudioParameterFloat& p)
    {
        if (gestureParameter == &p)
            return;
        sentNormalised = static_cast<juce::AudioProcessorParameter&> (p).getValue();
        p.beginChangeGesture();
        gestureParameter = &p;
    });

    if (! isDragging)
    {
        isDragging = true;
        const auto toCall = listeners;
        for (auto* l : toCall)
            l->knobDragStarted (this);
    }

    if (stepped && *target == value)
    {
        displayValueOnLabel();
        return;
    }

    if (*target != value)
        commit (*target);

    repaint();
    displayValueOnLabel();
}

void KTKnob::mouseUp (const juce::MouseEvent&)
{
    // A drag that lost its parameter on the way still ends for its listeners.
    if (! isDragging && ! isBound())
        return;

    repaint();

    if (isDragging)
    {
        isDragging = false;
        withParameter ([this] (QLAudioParameterFloat& p)
        {
            if (std::exchange (gestureParameter, nullptr) == &p)
                p.endChangeGesture();
        });
        showHeldParameter();

        const auto toCall = listeners;
        for (auto* l : toCall)
            l->knobDragEnded (this);
    }

    startTimer (captionTimer, captionIntervalMs);
}

void KTKnob::showHeldParameter()
{
    // Host changes during the drag were not shown, and the drag may have written over them
    // since: what the parameter holds now is what runs.
    std::optional<float> held;
    withParameter ([this, &held] (QLAudioParameterFloat& p)
    {
        const float n = static_cast<juce::AudioProcessorParameter&> (p).getValue();
        if (n != sentNormalised)
            held = fromHost (n, p.min, p.max);
    });
    if (! held.has_value())
        return;

    showHostValue (*held);
    displayValueOnLabel();
}

void KTKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (label == nullptr || ! isBound())
        return;

    displayValueOnLabel();
    label->showEditor();
}

//==============================================================================
void KTKnob::parameterValueChanged (int, float newValue)
{
    // Runs on whatever thread changed the parameter, the audio thread included: only stores.
    if (isDragging || notifyingHost || parameter == nullptr)
        return;

    pendingValue.store (fromHost (newValue, parameter->min, parameter->max));
    hostChangePending.store (true);
}

void KTKnob::applyPendingHostValue()
{
    showHostValue (pendingValue.load());
}

void KTKnob::showHostValue (float v)
{
    if (v != value)
    {
        value = clampToRange (v);
        repaint();
        updateReferenceAngle();
    }

    if (label != nullptr && showValueAlways)
        displayValueOnLabel();
}

void KTKnob::timerCallback (int timerID)
{
    if (timerID == hostTimer)
    {
        if (hostChangePending.exchange (false) && ! isDragging)
            applyPendingHostValue();
        return;
    }

    if (timerID == captionTimer)
    {
        if (label == nullptr)
        {
            stopTimer (captionTimer);
            return;
        }

        // A caption due from an earlier release waits while the knob is held: the label shows
        // the value it is being turned to, and the release starts the wait again.
        if (label->getCurrentTextEditor() != nullptr || isDragging)
            return;

        if (! showValueAlways)
        {
            setLabelFontHeight (captionFontHeight);
            label->setText (captionText, juce::dontSendNotification);
        }
        stopTimer (captionTimer);
    }
}

//==============================================================================
void KTKnob::drawPointer()
{
    pointerShape.clear();
    pointerShape.addRoundedRectangle (17.75f, 0.0f, 4.0f, 17.333f, 2.667f);
    pointerColour = knobColor == lightGrey || knobColor == yellow ? juce::Colours::black : juce::Colours::white;
}

void KTKnob::drawOverlay()
{
    if (! overlayImage.isValid())
        return;

    juce::Graphics g (overlayImage);
    const juce::Point<float> c ((float) overlayImage.getWidth() / 2.0f, (float) overlayImage.getHeight() / 2.0f);
    const auto arcColour = darkText ? juce::Colour (0xff4f4f4f) : juce::Colour (0xffc8c8c8);

    juce::Path arc;
    arc.addCentredArc (c.x, c.y, arcRadius, arcRadius, 0.0f, arcStart, arcStart + arcSpan, true);
    g.setColour (arcColour);
    g.strokePath (arc, juce::PathStrokeType (2.667f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const int divisions = tickDivisions();
    auto tickAngle = [divisions] (int i) { return (float) i * arcSpan / (float) divisions + arcStart; };

    for (int i = 0; i < numTicks; ++i)
        g.fillEllipse (juce::Rectangle<float> (tickDotSize, tickDotSize).withCentre (onArc (c, tickRadius, tickAngle (i))));

    if (! waveformIcons.empty())
    {
        const auto iconColour = darkText ? juce::Colour (0xff2f2f2f) : juce::Colours::white;
        for (size_t i = 0; i < waveformIcons.size(); ++i)
        {
            const auto& shape = LookupTables::iconFor (waveformIcons[i]);
            const bool random = waveformIcons[i] == 4;

            juce::Image icon (juce::Image::ARGB, 22, 14, true);
            {
                juce::Graphics ig (icon);
                juce::Path path;
                path.startNewSubPath (4.0f, 4.0f + 3.0f * (1.0f - shape[0]));
                for (int j = 0; j < LookupTables::iconSize; ++j)
                {
                    if (random && j % 2 != 0)
                        continue;
                    path.lineTo (4.0f + (float) j * 14.0f / 31.0f, 4.0f + 3.0f * (1.0f - shape[(size_t) j]));
                }
                ig.setColour (iconColour);
                ig.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            }

            const auto topLeft = onArc (c, iconRadius, tickAngle ((int) i)) - juce::Point<float> (11.333f, 7.333f);
            g.drawImage (icon, juce::Rectangle<float> (topLeft.x, topLeft.y, 22.667f, 14.667f));
        }
    }
    else
    {
        g.setColour (darkText ? juce::Colour (0xff1f1f1f) : juce::Colour (0xfff0f0f0));
        g.setFont (juce::Font (tickFontHeight));
        for (size_t i = 0; i < tickCaptions.size(); ++i)
        {
            const auto centre = onArc (c, captionRadius, tickAngle ((int) i));
            g.drawText (tickCaptions[i], juce::Rectangle<float> (48.0f, 20.0f).withCentre (centre),
                        juce::Justification::centred, true);
        }
    }
}

void KTKnob::resized()
{
    drawPointer();

    modulationPointerShape.clear();
    modulationPointerShape.addRoundedRectangle (16.417f, 0.0f, 6.667f, 10.667f, 2.667f);

    if (getWidth() > 0 && getHeight() > 0)
    {
        overlayImage = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
        drawOverlay();
    }

    if (label != nullptr)
        label->masterResized();
}

void KTKnob::paint (juce::Graphics& g)
{
    g.drawImage (overlayImage, getLocalBounds().toFloat());

    const int frameY = isMouseButtonDown() ? 128 : ((isMouseOverOrDragging() || isDragging) ? 64 : 0);
    const int d = (getWidth() - 64) / 2;
    g.drawImage (capImage, d, d, 64, 64, 0, frameY, 64, 64);

    // Each bar turns about the centre of its frame, and both frames are moved by (e, e).
    const float e = (float) (int) (((float) getWidth() - 39.5f) * 0.5f);
    const auto pointerAt = [&g, e] (const juce::Path& shape, int frame, juce::Colour colour, float angle)
    {
        if (! std::isfinite (angle))
            return; // a skew too large for the pointer curve gives no angle to turn to
        const float half = (float) (frame / 2);
        g.setColour (colour);
        g.fillPath (shape, juce::AffineTransform::rotation (angle, half, half).translated (e, e));
    };

    pointerAt (pointerShape, pointerFrame, pointerColour, angleForValue (value));

    if (modulationOffset != noModulation)
        pointerAt (modulationPointerShape, modulationPointerFrame, juce::Colour (0xff39ff14),
                   angleForValue (clampToRange (value + modulationOffset)));
}
