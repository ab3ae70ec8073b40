#pragma once

/** What the engine knows of an on-screen jack: the panel that owns it may listen for cables
    being plugged in or pulled out. The widget kit's jack derives from this. */
class QLJackWidget
{
public:
    virtual ~QLJackWidget() = default;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void jackConnected (QLJackWidget* own, QLJackWidget* other) = 0;
        virtual void jackDisconnected (QLJackWidget* own) = 0;
    };

    Listener* jackListener = nullptr;
};
