#pragma once
#include "core/color.h"

#include <QColor>

// A colour value (system colours included) as Qt's colour.
QColor toQColor(TColor color);
