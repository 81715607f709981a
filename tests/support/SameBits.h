#pragma once

#include <cstring>

/** Whether two values are the same to the bit (so NaNs of one pattern match, and 0 and -0 do not). */
inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
inline bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }
