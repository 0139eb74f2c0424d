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

    // Escape on a menu of the menu bar closes it as a click on its title does. Qt's bar, when its
    // menu closes by itself while the pointer rests on the title, goes on thinking a menu is open:
    // the next title the pointer reaches would open by itself and the click on it close it again.
    readonly property var barTitle: parent && parent.menu === menu && parent.menuBar ? parent : null
    Component.onCompleted: if (barTitle) closePolicy = Popup.CloseOnPressOutsideParent | Popup.CloseOnReleaseOutsideParent
    Shortcut {
        sequence: "Esc"
        enabled: menu.barTitle !== null && menu.opened
        onActivated: {
            menu.barTitle.triggered()
            menu.barTitle.highlighted = false
        }
    }
}
