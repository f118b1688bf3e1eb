#pragma once
// Conversions between numbers and text, the time of day, and text fit for a message.

#include <string>
#include <string_view>

// Text to a floating-point number. Blanks (and other characters up to ' ')
// at either end are ignored. Accepts an optional sign, digits with an optional
// '.' or ',' fraction and an optional exponent. Anything else throws
// EConvertError "'<text>' is not a valid floating point value".
long double strToFloat(std::string_view text);

// Time of day: days since midnight (0.5 is noon), local time.
double timeOfDay();

// A time of day, or a difference of two, in the Russian long time format:
// "0:00:04", "1:02:03" (hours without a leading zero). Whole seconds, truncated.
std::string timeToLongText(double days);
// The whole seconds that text shows, from 0 to 86399.
long long wholeSecondsOfDay(double days);

// The text with its control characters (C0, DEL and C1) and any byte that is
// not part of well-formed UTF-8 as \xHH, byte by byte, so that a message
// shows them instead of a terminal acting on them.
std::string escapedControls(std::string_view text);

// The text without blanks, tabs and carriage returns at either end.
std::string trimmed(std::string_view text);
