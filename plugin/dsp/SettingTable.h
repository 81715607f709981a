#pragma once

#include "ParameterTable.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

/** A conversion of one parameter's values (decibels to a gain, a release time to a coefficient)
    worked out once for every legal value of the parameter, so that a block whose setting moved to
    another legal value (host automation, a program change) looks the result up instead of working
    out a power or an exponential on the audio thread.

    The table holds each legal value beside its converted value, both made by the same code that
    setSettings would run; a lookup returns the stored result only for a value equal to the stored
    one bit for bit, and converts any other value (between steps, outside the range, NaN) directly.
    Either way the result is the conversion's own, bit for bit. Sized and filled in fill(), never on
    the audio thread. */
class SettingTable
{
public:
    /** Converts every legal value of the parameter (minimum + a whole number of steps, up to the
        maximum) with convert; any other value is converted when it is looked up. */
    template <typename Convert>
    void fill (const ParameterTable::Parameter& parameter, Convert&& convert)
    {
        minimum = parameter.minimum;
        stepsPerUnit = 1.0f / parameter.step;
        const auto size = static_cast<std::size_t> (std::floor ((parameter.maximum - parameter.minimum) / parameter.step + 0.5f)) + 1;
        values.resize (size);
        results.resize (size);
        count = static_cast<float> (size);
        for (std::size_t i = 0; i < size; ++i)
        {
            // A legal value as the parameters snap to it (ParameterTable::legalValue).
            values[i] = ParameterTable::legalValue (parameter, parameter.minimum + parameter.step * static_cast<float> (i));
            results[i] = convert (values[i]);
        }
    }

    /** The converted value of value: the stored one where value is a stored legal value (the same
        bits), else convert (value). The step count only says where to look; the comparison of the
        bits decides. */
    template <typename Convert>
    float convert (float value, Convert&& direct) const noexcept
    {
        const float position = (value - minimum) * stepsPerUnit + 0.5f;
        if (position >= 0.0f && position < count) // false for NaN too
        {
            const auto i = static_cast<std::size_t> (position);
            if (bitsOf (values[i]) == bitsOf (value))
                return results[i];
        }
        return direct (value);
    }

private:
    static std::uint32_t bitsOf (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof bits);
        return bits;
    }

    float minimum = 0.0f, stepsPerUnit = 1.0f, count = 0.0f;
    std::vector<float> values, results;
};
