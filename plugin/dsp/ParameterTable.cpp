#include "ParameterTable.h"

#include <cmath>

// The arithmetic of the framework's normalisable range for a range from minimum to maximum with a
// step and a skew from the low end, step by step in single precision, so that the results are the
// framework's to the bit.
namespace
{
float clampToUnit (float proportion) noexcept { return proportion < 0.0f ? 0.0f : (1.0f < proportion ? 1.0f : proportion); }

float snapToStep (const ParameterTable::Parameter& p, float value) noexcept
{
    if (p.step > 0.0f)
        value = p.minimum + p.step * std::floor ((value - p.minimum) / p.step + 0.5f);
    return (value <= p.minimum || p.maximum <= p.minimum) ? p.minimum : (value >= p.maximum ? p.maximum : value);
}

float proportionOf (const ParameterTable::Parameter& p, float value) noexcept
{
    const float proportion = clampToUnit ((value - p.minimum) / (p.maximum - p.minimum));
    return p.skew == 1.0f ? proportion : std::pow (proportion, p.skew);
}

float valueAt (const ParameterTable::Parameter& p, float proportion) noexcept
{
    proportion = clampToUnit (proportion);
    if (p.skew != 1.0f && proportion > 0.0f)
        proportion = std::exp (std::log (proportion) / p.skew);
    return p.minimum + (p.maximum - p.minimum) * proportion;
}
} // namespace

namespace ParameterTable
{
float toNormalised (const Parameter& parameter, float value) noexcept { return proportionOf (parameter, snapToStep (parameter, value)); }

float fromNormalised (const Parameter& parameter, float normalised) noexcept
{
    return snapToStep (parameter, valueAt (parameter, clampToUnit (normalised)));
}

float legalValue (const Parameter& parameter, float value) noexcept { return fromNormalised (parameter, toNormalised (parameter, value)); }
} // namespace ParameterTable
