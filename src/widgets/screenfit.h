#pragma once
// Keeps windows, and their texts, whole on the screen: a window larger than the available area of
// its screen (a small screen, or a large scale factor) is made smaller, down
// to its minimum size, and moved inside the area.

class QObject;
class QWidget;

// Precondition: window is a top-level widget.
void fitToScreen(QWidget *window);
// Widens each one-line text label of `window` placed by position (not by a
// layout) that is narrower than its text, so no text is cut: a scalable face
// at a scale factor above 1 need not keep the bitmap face's widths.
void fitLabelsToText(QWidget *window);
// Fits every top-level window of the application each time it is shown,
// and its labels too when the screen has more than one device pixel per pixel.
// The returned filter belongs to `owner`.
QObject *fitWindowsToScreen(QObject *owner);
