#pragma once

#include <cstring>

/** Where each panel face prints its module's name: a rectangle in the face picture's own pixels,
    put where none of the panel's controls, displays or texts stands. The art generator draws the
    name there; the panel tests check the panel against it. A strip taller than wide prints the
    name reading upwards. */
namespace NameStrips
{
struct Strip
{
    const char* face;
    int x, y, width, height;
};

inline constexpr Strip strips[] = {
    // Under the bypass button, the lower screws standing in the strip.
    { "face_tarrow_png", 0, 332, 202, 33 },
    { "face_kelvo_png", 0, 316, 202, 30 },
    // Left of the bypass button.
    { "face_morvex_png", 0, 313, 170, 30 },
    { "face_lumaro_png", 0, 319, 140, 30 },
    { "face_fendra_png", 0, 327, 202, 38 },
    { "face_vantor_png", 0, 327, 202, 38 },
    { "face_quindle_png", 0, 328, 140, 24 },
    { "face_gain_png", 0, 319, 130, 30 },
    // Upright, left of the amp knob.
    { "face_lfo_png", 0, 230, 32, 72 },
    // Upright, left of the amp knob and the output.
    { "face_envfollower_png", 0, 250, 32, 96 },
    // Left of the output, above the lower screw.
    { "face_adsr_png", 0, 326, 48, 23 },
    { "face_regulator_png", 0, 310, 48, 24 },
    { "face_dispatcher_png", 0, 315, 65, 34 },
    // Under the write button.
    { "face_cvwriter_png", 0, 322, 65, 34 },
};

/** The strip of a face (its resource name), or nullptr. */
inline const Strip* find (const char* face)
{
    for (const auto& s : strips)
        if (std::strcmp (s.face, face) == 0)
            return &s;
    return nullptr;
}
} // namespace NameStrips
