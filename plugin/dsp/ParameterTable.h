#pragma once

#include <array>

/** VORN's four parameters and its factory programs: each parameter's identifier, name, unit,
    range, step, skew and default are written here and nowhere else. The VST 3 processor builds its
    parameters from this table, and every other client (the renderer, the benchmarks, the tests, a
    plug-in format without the framework) reads it. */
namespace ParameterTable
{
struct Parameter
{
    const char* id;   // the identifier a host and a saved state know the parameter by
    const char* name; // the name a host shows
    const char* unit; // "dB", "dBTP", "ms", or "" for the switch
    float minimum, maximum;
    float step;         // values snap to minimum + a whole number of steps
    float skew;         // 1 for a linear range; below 1 gives the low end more of the control's travel
    float defaultValue; // in the parameter's own units
    bool isToggle;      // off (0) or on (1)
};

inline constexpr Parameter gain { "gain", "Gain", "dB", 0.0f, 24.0f, 0.01f, 1.0f, 0.0f, false };             // input gain
inline constexpr Parameter ceiling { "ceiling", "Ceiling", "dBTP", -12.0f, 0.0f, 0.1f, 1.0f, -1.0f, false }; // true-peak ceiling
inline constexpr Parameter release { "release", "Release", "ms", 1.0f, 1000.0f, 1.0f, 0.4f, 100.0f, false }; // release time
inline constexpr Parameter bypass { "bypass", "Bypass", "", 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, true };            // off or on

/** The four parameters in host order. */
inline constexpr std::array<Parameter, 4> parameters { gain, ceiling, release, bypass };

/** The parameter's step as the decimal fraction it stands for (every step is a whole number of
    steps to one unit, or one unit), in double precision: 0.01 for the gain's 0.01f. */
constexpr double decimalStep (const Parameter& parameter) noexcept
{
    return 1.0 / static_cast<double> (static_cast<long long> (1.0 / static_cast<double> (parameter.step) + 0.5));
}

/** The value a parameter holds after a client asks for value (in its own units): the value
    clamped to the range and snapped to the nearest step, in the arithmetic of the framework's
    parameters (a toggle is on from 0.5 up). What the plug-in's VST 3 parameter holds after a host
    sets it to value, bit for bit, so that every client applies exactly the same. */
float legalValue (const Parameter& parameter, float value) noexcept;

/** A value in the parameter's own units as its position from 0 to 1 on a host's control, after
    snapping it to a legal value (the framework parameter's convertTo0to1). */
float toNormalised (const Parameter& parameter, float value) noexcept;

/** A position from 0 to 1 on a host's control as the legal value there (the framework parameter's
    convertFrom0to1; positions outside 0 to 1 count as the nearest end). */
float fromNormalised (const Parameter& parameter, float normalised) noexcept;

/** One factory program: its name and the values it sets; the bypass is left as it is. */
struct FactoryProgram
{
    const char* name;
    float gainDb, ceilingDb, releaseMs;
};

/** The factory programs, in program order. */
inline constexpr std::array<FactoryProgram, 5> factoryPrograms { {
    { "Transparent", 0.0f, -1.0f, 120.0f },
    { "Streaming -1", 3.0f, -1.0f, 100.0f },
    { "Loud Master", 8.0f, -0.3f, 60.0f },
    { "Gentle Catch", 1.0f, -0.5f, 200.0f },
    { "Brickwall", 12.0f, -0.1f, 40.0f },
} };
} // namespace ParameterTable
