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

    // What the menu holds when it is made on first opening (a MenuContents): a menu bar's menus,
    // their items and submenus would otherwise take a good part of the window's start, though
    // most are never opened. Keys do not wait for it: they belong to the window's actions.
    property Component contents: null
    property bool contentsMade: contents === null
    function makeContents() {
        if (contentsMade)
            return
        contentsMade = true
        const made = contents.createObject(menu)
        for (let i = 0; i < made.entries.length; ++i) {
            const entry = made.entries[i]
            if (entry.contents !== undefined)
                menu.addMenu(entry)
            else
                menu.addItem(entry)
        }
    }
    onAboutToShow: makeContents()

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
