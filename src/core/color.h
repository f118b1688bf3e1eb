#pragma once
// Colour values laid out as 0x00BBGGRR (red in the low byte).
// System colours have the high bit set and an index into the system palette.

#include <cstdint>

using TColor = std::uint32_t;

inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clWindowText = 0x80000008;

// The track's outlines: red component 7, not black.
inline constexpr TColor clOutline = 7;

constexpr bool isSystemColor(TColor c) { return (c & 0x80000000u) != 0; }
constexpr int redOf(TColor c) { return int(c & 0xFF); }
constexpr int greenOf(TColor c) { return int((c >> 8) & 0xFF); }
constexpr int blueOf(TColor c) { return int((c >> 16) & 0xFF); }
