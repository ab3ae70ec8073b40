#include <gtest/gtest.h>
#include "engine/PluginProcessor.h"
TEST (Smoke, Constructs) { QuilletAudioProcessor p; EXPECT_EQ (p.getParameters().size(), 301); }
