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
    // Whether this menu, as a submenu, has its item in the menu that holds it.
    property bool shown: true
    function makeContents() {
        if (contentsMade)
            return
        contentsMade = true
        const made = contents.createObject(menu)
        for (let i = 0; i < made.entries.length; ++i) {
            const entry = made.entries[i]
            if (entry.contents !== undefined) {
                entry.holder = menu
                menu.addMenu(entry)
                const item = menu.itemAt(menu.count - 1)
                item.visible = Qt.binding(() => entry.shown)
                item.enabled = Qt.binding(() => entry.shown && entry.enabled)
                item.height = Qt.binding(() => entry.shown ? item.implicitHeight : 0)
            } else {
                menu.addItem(entry)
            }
        }
    }
    onAboutToShow: makeContents()

    // The menu that holds this one as a submenu.
    property Menu holder: null
    // An item of this menu or of its submenus was chosen (MenuEntry says so): the menus close.
    property bool chosen: false
    function itemChosen() {
        for (let at = menu; at; at = at.holder)
            at.chosen = true
    }

    // Escape on a menu of the menu bar closes it as a click on its title does. Qt's bar, when its
    // menu closes by itself while the pointer rests on the title, goes on thinking a menu is open:
    // the next title the pointer reaches would open by itself and the click on it close it again.
    readonly property var barTitle: parent && parent.menu === menu && parent.menuBar ? parent : null
    Component.onCompleted: if (barTitle) closePolicy = Popup.CloseOnPressOutsideParent | Popup.CloseOnReleaseOutsideParent
    // A menu opened from the keyboard (→ or ← from its neighbour, or its letter with Alt) has its
    // first item current, so that Return chooses it; one opened by a click has none.
    onOpened: {
        if (!barTitle || barTitle.hovered)
            return
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item && item.visible && item.enabled && item.text !== undefined && item.height > 0) {
                currentIndex = i
                return
            }
        }
    }
    // An item chosen with the keys while the pointer rests on the menu's title leaves Qt's bar
    // thinking its menu is still open: the next title the pointer reaches would open by itself, the
    // click on it close it again, and the first title would stay highlighted. The bar is put at
    // rest as a click on the title would.
    onClosed: {
        const wasChosen = chosen
        chosen = false
        if (wasChosen && barTitle && barTitle.highlighted) {
            barTitle.triggered()
            barTitle.highlighted = false
        }
    }
    // A press on the title that ends beside it opens nothing, but Qt's bar, which hears nothing of
    // the pointer while the title holds it, keeps the title lit until the pointer next moves: it
    // is put at rest as soon as the press ends without a click.
    property bool titleClicked: false
    function settleTitle() {
        if (barTitle && !titleClicked && !visible)
            barTitle.highlighted = false
    }
    Connections {
        target: menu.barTitle
        function onPressed() { menu.titleClicked = false }
        function onClicked() { menu.titleClicked = true }
        function onReleased() { Qt.callLater(menu.settleTitle) }
        // Let go beside the title: the press is cancelled rather than released.
        function onCanceled() { Qt.callLater(menu.settleTitle) }
    }
    Shortcut {
        sequence: "Esc"
        enabled: menu.barTitle !== null && menu.opened
        onActivated: {
            menu.barTitle.triggered()
            menu.barTitle.highlighted = false
        }
    }
}
