import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A menu item that shows its action's keys at its trailing edge, as desktop menus do, and looks
// disabled when it is.
MenuItem {
    id: entry
    // The keys shown; an item whose action gives up its keys while a menu is open names them here.
    property var keys: action ? action.shortcut : undefined
    readonly property string shortcutText: keys ? mainMenu.shortcutText(keys) : ""

    // The menus this item closes are told that it was chosen (see FitMenu).
    Connections {
        target: entry
        function onTriggered() {
            if (entry.menu && entry.menu.itemChosen)
                entry.menu.itemChosen()
        }
    }

    contentItem: RowLayout {
        spacing: 28
        Label {
            text: entry.text
            color: entry.highlighted ? entry.palette.highlightedText : entry.palette.windowText
            elide: Text.ElideRight
            // Room for the check mark of a checkable item.
            Layout.leftMargin: entry.checkable && entry.indicator ? entry.indicator.width + entry.spacing : 0
            Layout.fillWidth: true
        }
        Label {
            objectName: "menuShortcut"
            visible: text.length > 0
            text: entry.shortcutText
            color: entry.highlighted ? entry.palette.highlightedText : entry.palette.placeholderText
            Layout.rightMargin: entry.subMenu && entry.arrow ? entry.arrow.width + entry.spacing : 0
        }
    }
}
