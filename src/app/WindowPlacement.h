#pragma once
// Where the program's other windows (settings, help, duplicates, tag profiles, people, video
// info) appear: the first time each is shown it is centred on the player window and kept wholly
// on that window's screen, and from then on it comes back where the user left it.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QQuickWindow;

namespace brc {

// The top-left corner of a window whose frame is `frame` big, centred on `over` and moved as
// little as it takes to lie within `available` (its top-left corner stays on screen when it is
// bigger than that).
QPoint placeOver(QSize frame, const QRect& over, const QRect& available);

// Shows `window` in front, placed over `over` (the player window) the first time it is shown.
void bringForward(QQuickWindow* window, QQuickWindow* over);

} // namespace brc
