import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Brindlecast.Native

// The library sidebar: the places from which playing starts (folders, stars, tags, readings),
// a footer that hides it, and a handle on its trailing edge that changes its width. The rows,
// their texts and their menus come from LibrarySidebarModel.
Pane {
    id: sidebar
    objectName: "librarySidebar"
    signal openFolderRequested()

    // The window's app model (inside the model element, "app" would name its own property).
    readonly property var sharedApp: app
    readonly property var sharedDuplicates: duplicates
    readonly property var sharedAI: ai
    readonly property var sharedPeople: people
    readonly property LibrarySidebarModel model: LibrarySidebarModel {
        app: sidebar.sharedApp
        duplicates: sidebar.sharedDuplicates
        ai: sidebar.sharedAI
        faces: sidebar.sharedPeople.faceStore
    }
    readonly property real captionSize: Math.round(Qt.application.font.pixelSize > 0
                                                   ? Qt.application.font.pixelSize * 0.85 : 11)

    implicitWidth: model.width
    padding: 0
    background: Rectangle { color: palette.window }

    Connections {
        target: sidebar.model
        function onChooseFolderRequested() { sidebar.openFolderRequested() }
        function onOpenPeopleRequested() { brindlecast.openWindow("people") }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // A large library's tags come in a few seconds after the window: say so meanwhile.
        RowLayout {
            objectName: "libraryLoadingRow"
            visible: library.loading
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 8
            // Made only while the library loads: a spinner left in the hidden row would go on
            // fading out on the render thread, and the window would draw frame after frame for it
            // while the first picture of a video is being decoded.
            Loader {
                objectName: "libraryLoadingIndicator"
                active: library.loading
                sourceComponent: BusyIndicator { running: true }
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Label {
                text: qsTr("Loading the library…")
                color: palette.placeholderText
                font.pixelSize: sidebar.captionSize
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        ListView {
            id: list
            objectName: "librarySidebarList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebar.model
            topMargin: 12
            bottomMargin: 12
            cacheBuffer: 1200
            boundsBehavior: Flickable.StopAtBounds
            // The height each kind of row has, from the first row of that kind made. A large
            // library coming in brings dozens of rows at once; making them all in one go would stop
            // the window for longer than a frame, so a row of a kind already seen is made between
            // frames and stands meanwhile at the height it will have: no row moves when one is made.
            // Notes wrap, so each is made at once.
            property var kindHeights: ({})
            function madeBetweenFrames(kind) { return kind !== "note" && kindHeights[kind] !== undefined }
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: list.contentHeight > list.height }

            // Keyboard use: Tab reaches the list; Up and Down go from row to row, Return plays or
            // opens the row, the Menu key (or Shift+F10) opens its menu, Escape hands the keys
            // back to the player. Space stays with the player.
            activeFocusOnTab: true
            keyNavigationEnabled: false
            currentIndex: -1
            highlightFollowsCurrentItem: false
            onActiveFocusChanged: if (activeFocus && !isKeyRow(currentIndex)) moveKey(1, -1)
            function isKeyRow(at) { return sidebar.model.takesKeys(at) }
            function moveKey(step, from) {
                for (var at = from + step; at >= 0 && at < count; at += step) {
                    if (isKeyRow(at)) {
                        currentIndex = at
                        positionViewAtIndex(at, ListView.Contain)
                        return
                    }
                }
            }
            function openMenuAtKey() {
                var item = itemAtIndex(currentIndex)
                if (!item)
                    return
                rowMenu.openFor(currentIndex, item.subject, item)
            }
            Keys.onShortcutOverride: function(event) {
                var plain = event.modifiers === Qt.NoModifier || event.modifiers === Qt.KeypadModifier
                event.accepted = (plain && [Qt.Key_Up, Qt.Key_Down, Qt.Key_Return, Qt.Key_Enter,
                                            Qt.Key_Menu, Qt.Key_Escape].indexOf(event.key) >= 0)
                        || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)
            }
            Keys.onPressed: function(event) {
                if (event.key === Qt.Key_Down) {
                    moveKey(1, currentIndex)
                } else if (event.key === Qt.Key_Up) {
                    moveKey(-1, currentIndex)
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    if (isKeyRow(currentIndex))
                        sidebar.model.activate(currentIndex)
                } else if (event.key === Qt.Key_Menu
                           || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                    openMenuAtKey()
                } else if (event.key === Qt.Key_Escape) {
                    focus = false
                } else {
                    return
                }
                event.accepted = true
            }

            // A clicked folder goes to the top of Recent, but the rows stay where they are while
            // the pointer that clicked rests on them: the order changes once it moves or leaves.
            property point heldAt // in the window
            property bool holding: false
            function holdOrderAt(point) {
                heldAt = point
                holding = true
                sidebar.model.holdOrder(true)
            }
            function letGo() {
                if (!holding)
                    return
                holding = false
                sidebar.model.holdOrder(false)
            }
            HoverHandler {
                id: pointerWatch
                onPointChanged: if (list.holding && (Math.abs(point.scenePosition.x - list.heldAt.x) > 2
                                                     || Math.abs(point.scenePosition.y - list.heldAt.y) > 2))
                                    list.letGo()
                onHoveredChanged: if (!hovered) list.letGo()
            }

            add: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.OutQuad } }
            // A row displaced while it still fades in would keep its half opacity (or none): the
            // displacement finishes the fade as well.
            displaced: Transition {
                NumberAnimation { property: "y"; duration: 150; easing.type: Easing.OutQuad }
                NumberAnimation { property: "opacity"; to: 1; duration: 150 }
            }

            delegate: Item {
                id: row
                required property int index
                required property string kind
                required property string rowId
                required property string title
                required property string tip
                required property string iconSource
                required property bool current
                required property bool clickable
                required property string chevron
                required property bool dimmed
                required property int gap
                required property string subject
                required property int pinnedIndex
                required property string menu
                required property bool picture
                readonly property bool keyFocused: list.activeFocus && list.currentIndex === index

                objectName: "sidebarRow:" + rowId
                x: 12
                width: list.width - 24
                height: gap + (content.item ? content.height : list.kindHeights[kind] || 0)

                Loader {
                    id: content
                    y: row.gap
                    width: row.width
                    asynchronous: list.madeBetweenFrames(row.kind)
                    onHeightChanged: if (item && row.kind !== "note") list.kindHeights[row.kind] = height
                    sourceComponent: row.kind === "openFolder" ? openFolderButton
                                   : row.kind === "header" ? header
                                   : row.kind === "note" ? note
                                   : row.kind === "title" ? blockTitle
                                   : clickableRow
                }

                Component {
                    id: openFolderButton
                    Item {
                        implicitHeight: button.implicitHeight
                        Rectangle {
                            anchors.fill: button
                            anchors.margins: -2
                            radius: 5
                            color: "transparent"
                            visible: row.keyFocused
                            border.width: 1
                            border.color: sidebar.palette.highlight
                        }
                        Button {
                            id: button
                            objectName: "sidebarOpenFolder"
                            text: row.title
                            icon.source: row.iconSource
                            // The window's keys (Space plays and pauses) stay with the window.
                            focusPolicy: Qt.NoFocus
                            onClicked: sidebar.model.activate(row.index)
                        }
                    }
                }

                Component {
                    id: header
                    AbstractButton {
                        objectName: "sidebarHeader:" + row.subject
                        enabled: row.clickable
                        leftPadding: 6
                        topPadding: 2
                        bottomPadding: 2
                        hoverEnabled: true
                        focusPolicy: Qt.NoFocus
                        ToolTip.visible: (hovered || row.keyFocused) && row.tip.length > 0
                        ToolTip.delay: 600
                        ToolTip.text: row.tip
                        onClicked: sidebar.model.activate(row.index)
                        background: Rectangle {
                            radius: 5
                            color: "transparent"
                            border.width: row.keyFocused ? 1 : 0
                            border.color: sidebar.palette.highlight
                        }
                        // Laid out by hand rather than by a layout: dozens of rows are made at
                        // once when a large library comes in.
                        contentItem: Item {
                            implicitWidth: chevronIcon.width + 4 + headerTitle.implicitWidth
                            implicitHeight: Math.max(chevronIcon.implicitHeight, headerTitle.implicitHeight)
                            // The sidebar's own colours: a disabled header keeps its look,
                            // only its chevron fades.
                            IconImage {
                                id: chevronIcon
                                y: Math.round((parent.height - height) / 2)
                                width: 10
                                source: row.chevron
                                sourceSize: Qt.size(10, 10)
                                color: sidebar.palette.placeholderText
                                opacity: row.dimmed ? 0.3 : 1
                            }
                            Label {
                                id: headerTitle
                                x: chevronIcon.width + 4
                                y: Math.round((parent.height - height) / 2)
                                width: parent.width - x
                                text: row.title
                                font.pixelSize: sidebar.captionSize
                                font.weight: Font.DemiBold
                                color: sidebar.palette.placeholderText
                                elide: Text.ElideMiddle
                            }
                        }
                    }
                }

                Component {
                    id: note
                    Label {
                        leftPadding: 6
                        text: row.title
                        wrapMode: Text.WordWrap
                        font.pixelSize: sidebar.captionSize - 1
                        color: palette.mid
                    }
                }

                Component {
                    id: blockTitle
                    Label {
                        leftPadding: 6
                        topPadding: 2
                        bottomPadding: 2
                        text: row.title
                        font.pixelSize: sidebar.captionSize
                        font.weight: Font.DemiBold
                        color: palette.placeholderText
                    }
                }

                Component {
                    id: clickableRow
                    Rectangle {
                        id: label
                        objectName: "sidebarRowLabel"
                        implicitHeight: Math.max(14, title.implicitHeight) + 6
                        radius: 5
                        color: row.current ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.15)
                             : mouse.containsMouse ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
                        // The row the keyboard is on, while the list has the keys.
                        border.width: row.keyFocused ? 1 : 0
                        border.color: palette.highlight
                        // Drags of pinned rows carry their position as text; a drop moves the
                        // dragged folder to the row it lands on.
                        Drag.active: row.pinnedIndex >= 0 && dragger.active
                        Drag.dragType: Drag.Automatic
                        Drag.supportedActions: Qt.MoveAction
                        Drag.mimeData: ({ "text/plain": String(row.pinnedIndex) })

                        // A person's face, cut round, when the row has one; a picture that does
                        // not load gives the person symbol. Made only for the rows that show one.
                        Loader {
                            id: face
                            readonly property bool shown: item !== null && item.status !== Image.Error
                            x: 6
                            y: Math.round((parent.height - 14) / 2)
                            active: row.picture
                            sourceComponent: Image {
                                objectName: "sidebarRowPicture"
                                width: 14
                                height: 14
                                visible: face.shown
                                source: row.iconSource.startsWith("file://")
                                        ? "image://roundface/" + encodeURIComponent(
                                              decodeURIComponent(row.iconSource.substring(7))) : ""
                                sourceSize: Qt.size(28, 28)
                                fillMode: Image.PreserveAspectFit
                                smooth: true
                                mipmap: true
                            }
                        }
                        IconImage {
                            id: icon
                            x: 6
                            y: Math.round((parent.height - height) / 2)
                            width: 14
                            visible: !face.shown && row.iconSource.length > 0
                            source: !row.picture ? row.iconSource : "qrc:/icons/account-circle-outline.svg"
                            sourceSize: Qt.size(14, 14)
                            color: row.current ? palette.highlight : palette.placeholderText
                        }
                        Label {
                            id: title
                            x: face.shown || icon.visible ? 26 : 6
                            y: Math.round((parent.height - height) / 2)
                            width: parent.width - x - 6
                            text: row.title
                            elide: Text.ElideMiddle
                            font.weight: row.current ? Font.DemiBold : Font.Normal
                        }
                        MouseArea {
                            id: mouse
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: function(event) {
                                if (event.button === Qt.RightButton) {
                                    rowMenu.openFor(row.index, row.subject)
                                } else {
                                    list.holdOrderAt(mapToItem(null, event.x, event.y))
                                    sidebar.model.activate(row.index)
                                }
                            }
                            DragHandler {
                                id: dragger
                                enabled: row.pinnedIndex >= 0
                                target: null
                            }
                        }
                        DropArea {
                            anchors.fill: parent
                            enabled: row.pinnedIndex >= 0
                            keys: ["text/plain"]
                            onDropped: function(drop) {
                                if (!drop.hasText)
                                    return
                                drop.accept(Qt.MoveAction)
                                sidebar.model.dropOnPinned(drop.text, row.pinnedIndex)
                            }
                        }
                        ToolTip.visible: (mouse.containsMouse || row.keyFocused) && row.tip.length > 0
                                         && !rowMenu.visible
                        ToolTip.delay: 600
                        ToolTip.text: row.tip
                        // A row that goes away (the list changed under the pointer) takes its
                        // tooltip with it.
                        Component.onDestruction: if (ToolTip.visible) ToolTip.toolTip.close()
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.dark }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            ToolButton {
                objectName: "sidebarHideButton"
                text: "Hide"
                icon.source: "qrc:/icons/dock-left.svg"
                icon.width: 16
                icon.height: 16
                icon.color: enabled ? palette.placeholderText : palette.mid
                font.pixelSize: sidebar.captionSize
                enabled: sidebar.model.canHide
                focusPolicy: Qt.TabFocus
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Hide the library (Ctrl+Shift+L)"
                Accessible.name: "Hide the library"
                onClicked: sidebar.model.hide()
            }
            Item { Layout.fillWidth: true }
        }
    }

    // The width handle over the trailing edge: a drag of at least 10 points changes the width,
    // which is saved when the drag ends.
    MouseArea {
        objectName: "sidebarWidthHandle"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.rightMargin: -7
        width: 14
        hoverEnabled: true
        cursorShape: Qt.SplitHCursor
        property real startX: 0
        property bool dragging: false
        onPressed: function(event) { startX = mapToGlobal(event.x, event.y).x; dragging = false }
        onPositionChanged: function(event) {
            if (!pressed)
                return
            var dx = mapToGlobal(event.x, event.y).x - startX
            if (!dragging && Math.abs(dx) < 10)
                return
            dragging = true
            sidebar.model.dragWidth(dx)
        }
        onReleased: {
            if (dragging)
                sidebar.model.endWidthDrag()
            dragging = false
        }
    }

    // One context menu for every row, filled from the model when it opens.
    FitMenu {
        id: rowMenu
        objectName: "sidebarRowMenu"
        property string subject
        property var made: []

        // At the pointer, or below the row the keyboard is on.
        function openFor(index, subject, atItem) {
            clear()
            rowMenu.subject = subject
            fill(rowMenu, sidebar.model.menuFor(index))
            if (count === 0)
                return
            if (atItem)
                popup(atItem, 24, atItem.height)
            else
                popup()
        }
        function clear() {
            while (count > 0)
                removeItem(itemAt(0))
            for (var i = 0; i < made.length; ++i)
                made[i].destroy()
            made = []
        }
        function fill(menu, entries) {
            for (var i = 0; i < entries.length; ++i) {
                var entry = entries[i]
                if (entry.kind === "separator") {
                    menu.addItem(separatorItem.createObject(sidebar))
                } else if (entry.kind === "submenu") {
                    var sub = submenu.createObject(rowMenu, { title: entry.text })
                    made.push(sub)
                    fill(sub, entry.entries)
                    menu.addMenu(sub)
                } else {
                    menu.addItem(menuItem.createObject(sidebar, {
                        text: entry.text, enabled: entry.enabled,
                        command: entry.action, argument: entry.argument
                    }))
                }
            }
        }
    }
    Component {
        id: menuItem
        MenuItem {
            property string command
            property string argument
            objectName: "sidebarMenu:" + command + (command === "fileUnder" ? ":" + argument : "")
            onTriggered: sidebar.model.trigger(command, rowMenu.subject, argument)
        }
    }
    Component { id: separatorItem; MenuSeparator {} }
    Component { id: submenu; FitMenu { objectName: "sidebarSubmenu:" + title } }
}
