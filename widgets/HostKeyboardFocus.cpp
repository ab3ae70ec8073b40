// The framework declares its X11 layer only to a file that asks for it before its first include
// (this file therefore stays out of the precompiled header and the batched compilation).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "widgets/HostKeyboardFocus.h"

bool HostKeyboardFocus::isEmbedded (juce::AudioProcessor::WrapperType loadedAs) noexcept
{
    switch (loadedAs)
    {
        case juce::AudioProcessor::wrapperType_VST:
        case juce::AudioProcessor::wrapperType_VST3:
        case juce::AudioProcessor::wrapperType_AudioUnit:
        case juce::AudioProcessor::wrapperType_AudioUnitv3:
        case juce::AudioProcessor::wrapperType_AAX:
        case juce::AudioProcessor::wrapperType_Unity:
        case juce::AudioProcessor::wrapperType_LV2:
            return true;
        case juce::AudioProcessor::wrapperType_Standalone:
        case juce::AudioProcessor::wrapperType_Undefined:
        default:
            return false;
    }
}

bool HostKeyboardFocus::request (juce::Component& component, juce::AudioProcessor::WrapperType loadedAs)
{
   #if JUCE_LINUX || JUCE_BSD
    if (! isEmbedded (loadedAs))
        return false; // a top-level window of its own

    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr || ! component.isShowing())
        return false;

    auto* display = windowSystem->getDisplay();
    const auto window = (::Window) peer->getNativeHandle();
    if (display == nullptr || window == 0)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    x->xSetInputFocus (display, window, RevertToParent, CurrentTime);
    x->xSync (display, False);
    return true;
   #else
    juce::ignoreUnused (component, loadedAs);
    return false;
   #endif
}
