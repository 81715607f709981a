#pragma once

#include "ParameterTable.h"

#include <cmath>
#include <cstddef>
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
        maximum) with convert, and keeps convert for any other value. */
    template <typename Convert>
    void fill (const ParameterTable::Parameter& parameter, Convert&& convert)
    {
        minimum = parameter.minimum;
        step = parameter.step;
        const auto count = static_cast<std::size_t> (std::floor ((parameter.maximum - parameter.minimum) / parameter.step + 0.5f)) + 1;
        values.resize (count);
        results.resize (count);
        for (std::size_t i = 0; i < count; ++i)
        {
            // A legal value as the parameters snap to it (ParameterTable::legalValue).
            values[i] = ParameterTable::legalValue (parameter, parameter.minimum + parameter.step * static_cast<float> (i));
            results[i] = convert (values[i]);
        }
    }

    /** The converted value of value: the stored one where value is a stored legal value, else
        convert (value). */
    template <typename Convert>
    float convert (float value, Convert&& direct) const noexcept
    {
        const float position = std::floor ((value - minimum) / step + 0.5f);
        if (position >= 0.0f && position < static_cast<float> (values.size()))
        {
            const auto i = static_cast<std::size_t> (position);
            if (values[i] == value && ! std::signbit (values[i]) == ! std::signbit (value))
                return results[i];
        }
        return direct (value);
    }

private:
    float minimum = 0.0f, step = 1.0f;
    std::vector<float> values, results;
};
