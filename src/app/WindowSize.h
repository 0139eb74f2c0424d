#pragma once
// The player window's size from one run to the next, kept in the settings file beside the other
// window-layout flags.

class QSettings;
class QWindow;

namespace brc {

// Gives the window the size it had when the program last quit: never smaller than its minimum nor
// larger than the screen it opens on, maximized again when it was. A window never kept stays as
// it is.
void restoreWindowSize(QWindow& window, const QSettings& settings);

// Keeps the window's size for the next run: its size in a window, and whether it was maximized.
// A window in full screen keeps the size it had before.
void keepWindowSize(const QWindow& window, QSettings& settings);

} // namespace brc
