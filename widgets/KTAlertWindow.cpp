/*
 * Detaches the look and feel before the alert window is destroyed.
 */
#include "widgets/KTAlertWindow.h"

KTAlertWindow::~KTAlertWindow()
{
    setLookAndFeel (nullptr);
}
