import QtQuick
import QtQuick.Controls

// A menu as wide as its widest item (up to a limit), so that no title or key is cut short; Qt's
// own menu keeps one fixed width whatever it holds.
Menu {
    id: menu
    property real widest: {
        var result = 0
        for (var i = 0; i < menu.count; ++i) {
            var item = menu.itemAt(i)
            if (item && item.visible)
                result = Math.max(result, item.implicitWidth)
        }
        return result
    }
    width: Math.min(Math.max(implicitWidth, widest + leftPadding + rightPadding), 560)
}
