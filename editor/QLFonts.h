#pragma once

// The font helper lives with the widgets now; this forwarding header stays only until
// widgets/KTLabel.cpp includes "widgets/QLFonts.h" itself, and then goes.
#include "widgets/QLFonts.h"
