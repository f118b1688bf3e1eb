#pragma once
// round() of the original runtime: the nearest integer, an exact half to the
// even neighbour, whatever rounding mode the caller left set.

#include <cfenv>
#include <cmath>

inline long double roundHalfEven(long double value)
{
    const int oldMode = std::fegetround();
    if (oldMode != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const long double r = std::nearbyintl(value);
    if (oldMode != FE_TONEAREST)
        std::fesetround(oldMode);
    return r;
}
