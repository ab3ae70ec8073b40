#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/QLAudioParameterFloat.h"
#include "engine/StateLock.h"
#include "widgets/TypedNumber.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class KTLabel;
class QLAudioParameterFloat;

/** The rotary control of the module panels. Bound to one host parameter, it turns with an
    absolute-angle drag over a 290-degree arc, maps the pointer position to the value through a
    per-parameter skew curve, can snap to its ticks, and writes the user's changes to the host
    parameter (a drag inside one change gesture). The value follows the pointer only while the
    pointer is on the arc's ring, two thirds of the arc's radius or more from the centre (in the
    knob's own pixels, so on screen the ring scales with the editor): that is where a drag
    catches the knob, and where a caught knob follows. Nearer the centre nothing moves, before
    or after the catch. Below the arc, in its gap, the value holds, except that a pointer that
    swept along the ring past an end holds that end. Bound to nothing, the knob ignores the
    pointer. Rebound while held, it ends its gesture on the parameter it had, and writes to the
    new one only once the pointer catches it again, in a gesture of its own. It owns no text:
    value and caption show on an attached KTLabel, which also takes typed values. A green second
    pointer shows where a control signal currently drives the parameter.

    Host changes may arrive on any thread, the audio thread included: they are only stored
    atomically and flagged; a 16 ms timer that runs on the message thread while the knob is bound
    shows them. While the knob is held they wait: its release shows what the parameter holds. */
class KTKnob : public juce::Component,
               public juce::MultiTimer,
               public juce::AudioProcessorParameter::Listener
{
public:
    enum KnobColor
    {
        darkGrey = 0,
        lightGrey = 1,
        yellow = 2,
        blue = 3,
        pink = 4,
        orange = 5,
        midGrey = 6,
        violet = 7
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void knobValueChanged (KTKnob*) = 0;
        virtual void knobDragStarted (KTKnob*) {}
        virtual void knobDragEnded (KTKnob*) {}
        virtual void knobRightClicked (KTKnob*) = 0;
    };

    /** Timer ids: the host-change poll and the return of the label to its caption. */
    enum TimerId
    {
        hostTimer = 0,
        captionTimer = 1
    };

    static constexpr float arcStart = -2.53073f;
    static constexpr float arcSpan = 5.06146f;
    /** The radius the arc is drawn at, and the ring of the pointer's drag: the part of the knob
        two thirds of that radius or more from the centre. */
    static constexpr float arcRadius = 23.833334f;
    static constexpr float ringRadius = arcRadius * 2.0f / 3.0f;
    /** The tick dots round the arc: the radius their centres stand at, and their size. */
    static constexpr float tickRadius = 27.833334f;
    static constexpr float tickDotSize = 4.0f;
    static constexpr float noModulation = -999.0f;
    static constexpr int hostIntervalMs = 16;
    static constexpr int captionIntervalMs = 1000;
    static constexpr int pointerFrame = 39;
    static constexpr int modulationPointerFrame = 43;

    KTKnob();
    ~KTKnob() override;

    void attachTo (QLAudioParameterFloat* p);

    /** Narrows the range the knob turns over, shows and sends (the bound parameter keeps its
        own): the value is limited to it and the pointer follows. */
    void setRange (float lo, float hi);
    void setLabelPtr (KTLabel* l);
    void setValue (float v, bool notUsed = false);
    void setColor (KnobColor c);
    void setTextList (std::vector<juce::String> captions);
    void setWaveformIcons (std::vector<int> ids);
    void addListener (Listener* l);

    /** Shows where a control signal drives the parameter (in the knob's units, relative to its
        value) and repaints. An offset that is not finite is skipped: the pointer stays put. */
    void setModulationOffset (float offset);

    void displayValueOnLabel();
    void drawPointer();
    void drawOverlay();

    /** The value as the label shows it (valueToText, or the value to one decimal). */
    juce::String formatValue() const;

    /** The pointer angle (radians, 0 at twelve o'clock) of a value, through the skew curve. */
    float angleForValue (float v) const noexcept;

    /** Skew curve, pointer fraction p (0..1 of the arc) to normalised value n, and back. */
    static float pointerToNormalised (float p, float skewFactor, float skewMag) noexcept;
    static float normalisedToPointer (float n, float skewFactor, float skewMag) noexcept;

    bool isBeingDragged() const noexcept { return isDragging.load(); }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback (int timerID) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    std::function<juce::String (float value, float min, float max)> valueToText;
    std::function<float (float typed, float min, float max)> textToValue;
    /** The units a typed number may carry (see TypedNumber); a bare number is in the unit the
        knob shows, and none takes only bare numbers. */
    std::vector<TypedNumber::Unit> typedUnits;
    std::vector<int> waveformIcons;
    std::vector<juce::String> tickCaptions;
    juce::Image capImage;

    /** The pointer bar in its 39 x 39 frame and its colour; the green modulation bar in its
        43 x 43 frame. Filled as paths with the rotation: a rotated path costs a fraction of a
        rotated image and looks the same. */
    juce::Path pointerShape;
    juce::Colour pointerColour { juce::Colours::white };
    juce::Image overlayImage;
    juce::Path modulationPointerShape;
    float value = 0.0f;
    float defaultValue = 0.0f;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    std::atomic<float> pendingValue { 0.0f };
    float modulationOffset = noModulation;
    float tickFontHeight = 14.0f;
    float modulationScale = 0.5f;
    /** The angle at which the pointer is drawn (as angleForValue gives it). */
    float referenceAngle = arcStart;
    float skewFactor = 0.0f;
    float skewMag = 1.0f;
    bool stepped = false;
    /** Which step a stepped knob shows for a host value between two: the one its module runs. */
    enum class HostStep
    {
        nearest,   // halves away from zero
        towardZero // the whole part (an index its module truncates)
    };
    HostStep hostStep = HostStep::nearest;
    int numTicks = 7;
    KnobColor knobColor = darkGrey;
    std::vector<Listener*> listeners;
    QLAudioParameterFloat* parameter = nullptr;
    bool darkText = false;
    KTLabel* label = nullptr;
    float captionFontHeight = 0.0f;
    juce::String captionText;
    bool showValueAlways = false;
    const float* modulationSource = nullptr;

    /** When set, the lock under which the binding may change (a panel's detach runs under it on
        the graph update's thread): the knob holds it while it writes to its parameter, so a
        change never lands on a parameter that has meanwhile gone to another module. */
    const StateLock* bindingLock = nullptr;

private:
    template <typename Fn>
    void withParameter (Fn&& fn)
    {
        if (bindingLock != nullptr)
        {
            const StateLock::ScopedLockType sl (*bindingLock);
            if (parameter != nullptr)
                fn (*parameter);
        }
        else if (parameter != nullptr)
        {
            fn (*parameter);
        }
    }

    void commit (float v);
    /** Whether a parameter is bound (read under the binding lock). */
    bool isBound();
    /** Where a pointer position lies: inside the ring, on the ring over the arc, or on the ring
        over the gap below the arc. */
    enum class PointerZone
    {
        centre,
        arc,
        gap
    };
    /** A position relative to the knob's centre. */
    juce::Point<float> fromCentre (juce::Point<float> pos) const noexcept;
    /** The pointer's angle about the knob's centre at a position, in radians. */
    float angleAt (juce::Point<float> pos) const noexcept;
    PointerZone zoneAt (juce::Point<float> pos) const noexcept;
    /** The value a drag's move from one position to the next turns the knob to, or none. */
    std::optional<float> dragTarget (juce::Point<float> from, juce::Point<float> to) const;
    /** After a drag, takes what the bound parameter holds if the host changed it meanwhile. */
    void showHeldParameter();
    void showHostValue (float v);
    void updateReferenceAngle();
    /** A host parameter's normalised value in the parameter's units, a whole number on a
        stepped knob (as hostStep says). */
    float fromHost (float normalised, float pmin, float pmax) const noexcept;
    float clampToRange (float v) const noexcept;
    float stepSize() const noexcept;
    int tickDivisions() const noexcept;
    void applyPendingHostValue();
    void setLabelFontHeight (float height);
    void applyTypedText (const juce::String& text);

    /** The pointer's last position in a press, where a drag's next event comes from. */
    juce::Point<float> previousPointer;
    /** The normalised value the bound parameter held when the knob was bound or the drag caught
        it, or the last one the knob sent it since: anything else at the release came from the
        host. */
    float sentNormalised = 0.0f;
    /** The parameter a drag's change gesture is open on (the bound one), or none: changed only
        under the binding lock. */
    QLAudioParameterFloat* gestureParameter = nullptr;

    std::atomic<bool> isDragging { false };
    std::atomic<bool> hostChangePending { false };
    std::atomic<bool> notifyingHost { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTKnob)
};
