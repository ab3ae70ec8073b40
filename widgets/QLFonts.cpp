/*
 * Resolves the editor's typeface on first use in a singleton that the framework deletes at
 * shutdown: the system's Futura when the installed typeface names include it, otherwise a typeface
 * made from the embedded font data. Each function reads that one holder, so the name search runs
 * only when the holder is created.
 */
#include "widgets/QLFonts.h"

#include "QuilletResources.h"

#include <juce_events/juce_events.h>

namespace
{
/** Holds the resolved face until the framework shuts down. */
class FaceHolder : public juce::DeletedAtShutdown
{
public:
    FaceHolder()
    {
        hasSystemFutura = juce::Font::findAllTypefaceNames().contains ("Futura");

        if (hasSystemFutura)
            face = juce::Font ("Futura", 14.0f, juce::Font::plain).getTypefacePtr();
        else
            face = juce::Typeface::createSystemTypefaceFor (QuilletResources::LeagueSpartanRegular_otf,
                                                            (size_t) QuilletResources::LeagueSpartanRegular_otfSize);
    }

    ~FaceHolder() override { clearSingletonInstance(); }

    juce::Typeface::Ptr face;
    bool hasSystemFutura = false;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (FaceHolder)
};

JUCE_IMPLEMENT_SINGLETON (FaceHolder)
} // namespace

juce::Typeface::Ptr QLFonts::typeface()
{
    return FaceHolder::getInstance()->face;
}

bool QLFonts::systemHasFutura()
{
    return FaceHolder::getInstance()->hasSystemFutura;
}

juce::Font QLFonts::futura (float height)
{
    auto* holder = FaceHolder::getInstance();

    // Without a resolved face, the default plain font at that height is returned.
    if (holder->face == nullptr)
        return juce::Font (height, juce::Font::plain);

    return juce::Font (holder->face).withHeight (height);
}
