import QtQuick
import QtQuick.Controls

// A context or pull-down menu filled from a model's entries ({kind, text, action, argument,
// enabled, checkable, checked, tip, entries}); choosing an entry reports its action and argument.
Menu {
    id: playlistMenu
    signal chosen(string action, string argument)
    property var made: []
    // The entries on show, as text, to tell a real change from the same entries given again.
    property string shownEntries: ""

    // Replaces the entries; false when there are none. The entries are laid out at once: a menu
    // that waited for the next frame would open as a sliver, and a click that came right after
    // the opening one would go past it to whatever lies under it.
    function fillWith(entries) {
        shownEntries = JSON.stringify(entries)
        clearEntries()
        fill(playlistMenu, entries)
        contentItem.forceLayout()
        return count > 0
    }
    // While the menu is open, its entries follow what they tell of (what the engine works on
    // now); only a real change rebuilds them, so the entry under the pointer stays put otherwise.
    function follow(entries) {
        if (visible && JSON.stringify(entries) !== shownEntries)
            fillWith(entries)
    }
    function clearEntries() {
        while (count > 0)
            takeItem(0)
        for (var i = 0; i < made.length; ++i)
            made[i].destroy()
        made = []
    }
    function fill(target, entries) {
        for (var i = 0; i < entries.length; ++i) {
            var entry = entries[i]
            var made_ = null
            if (entry.kind === "separator") {
                made_ = separatorItem.createObject(null)
                target.addItem(made_)
            } else if (entry.kind === "submenu") {
                made_ = submenu.createObject(null, { title: entry.text })
                fill(made_, entry.entries)
                target.addMenu(made_)
            } else {
                made_ = menuItem.createObject(null, {
                    text: entry.text, enabled: entry.enabled, checkable: entry.checkable,
                    checked: entry.checked, tip: entry.tip, command: entry.action,
                    argument: entry.argument
                })
                target.addItem(made_)
            }
            made.push(made_)
        }
    }

    Component {
        id: menuItem
        MenuItem {
            property string command
            property string argument
            property string tip
            objectName: "playlistMenu:" + command + (command === "toggleTag" || command === "rate" ? ":" + argument : "")
            ToolTip.visible: hovered && tip.length > 0
            ToolTip.delay: 600
            ToolTip.text: tip
            onTriggered: playlistMenu.chosen(command, argument)
        }
    }
    Component { id: separatorItem; MenuSeparator {} }
    Component { id: submenu; Menu { objectName: "playlistSubmenu:" + title } }
}
