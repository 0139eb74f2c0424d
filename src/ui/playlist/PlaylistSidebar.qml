import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Brindlecast.Native

// The playlist sidebar: the name filter and the tag strip, the tool row with the Files menu and
// the count, the selection line, the rows (or the poster grid) and the footer, with a handle on
// its leading edge that changes its width. What it shows and does comes from
// PlaylistSidebarModel; the panel starts from its defaults each time it comes on screen.
Pane {
    id: panel
    objectName: "playlistSidebar"

    // The window's app model and controllers (inside the model element, "app" would name its own
    // property).
    readonly property var sharedApp: app
    readonly property var sharedHiddenVideos: hiddenVideos
    readonly property var sharedDuplicates: duplicates
    readonly property var sharedAI: ai
    readonly property PlaylistSidebarModel model: PlaylistSidebarModel {
        app: panel.sharedApp
        hiddenVideos: panel.sharedHiddenVideos
        duplicates: panel.sharedDuplicates
        ai: panel.sharedAI
    }
    readonly property var player: app.player
    readonly property real captionSize: Math.round(Qt.application.font.pixelSize > 0
                                                   ? Qt.application.font.pixelSize * 0.85 : 11)
    readonly property real caption2Size: captionSize - 1
    property bool hoveringEdge: false

    implicitWidth: model.width
    padding: 0

    // What the pointer rests on stays where it is: while the pointer is over the sidebar, changes
    // that move rows (the tag strip coming or going, tagged rows growing) wait until it moves.
    property bool layoutHeld: false
    property point restingAt
    HoverHandler {
        id: restWatch
        onPointChanged: {
            var at = point.scenePosition
            if (Math.abs(at.x - panel.restingAt.x) < 1 && Math.abs(at.y - panel.restingAt.y) < 1)
                return
            panel.restingAt = at
            panel.layoutHeld = false
            Qt.callLater(panel.holdLayout)
        }
        onHoveredChanged: panel.layoutHeld = hovered
    }
    function holdLayout() { layoutHeld = restWatch.hovered }
    // The tag strip shows once the playlist has tags (held while the pointer rests).
    property bool tagStripShown: model.tagCount > 0
    Binding on tagStripShown {
        when: !panel.layoutHeld
        value: panel.model.tagCount > 0
        restoreMode: Binding.RestoreNone
    }
    background: Rectangle { color: palette.window }

    // At the pointer, or below the row or tile the keyboard is on.
    function openRowMenu(path, atItem) {
        rowMenu.path = path
        if (!rowMenu.fillWith(panel.model.rowMenu(path)))
            return
        if (atItem)
            rowMenu.popup(atItem, 24, atItem.height)
        else
            rowMenu.popup()
    }

    // Keyboard use of the list and the grid: Tab reaches them, the arrows go from video to video
    // (in the grid Up and Down go a row of tiles), Return plays the video the keys are on as a
    // plain click does, the Menu key (or Shift+F10) opens its menu, Escape hands the keys back to
    // the player. Space stays with the player. Both views count their entries as their rows
    // model does (the list's rows, the grid's tiles): `keyAt` is the entry the keys are on,
    // `place` brings an entry into view and `entry` gives its item when it is made.
    function takesKey(event, grid) {
        const plain = event.modifiers === Qt.NoModifier || event.modifiers === Qt.KeypadModifier
        const keys = [Qt.Key_Up, Qt.Key_Down, Qt.Key_Return, Qt.Key_Enter, Qt.Key_Menu, Qt.Key_Escape]
        if (grid)
            keys.push(Qt.Key_Left, Qt.Key_Right)
        return (plain && keys.indexOf(event.key) >= 0)
               || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)
    }
    function moveKey(view, rows, from, step) {
        for (let at = from + step; at >= 0 && at < rows.count; at += step) {
            if (rows.pathAt(at).length > 0) {
                view.keyAt = at
                view.place(at, ListView.Contain)
                return
            }
        }
    }
    function keysCameIn(view, rows, grid) {
        if (rows.pathAt(view.keyAt).length > 0)
            return
        const playing = panel.model.playingRow(grid)
        if (playing >= 0) {
            view.keyAt = playing
            view.place(playing, ListView.Contain)
        } else {
            moveKey(view, rows, -1, 1)
        }
    }
    function keyPressed(view, rows, event, columns) {
        const path = rows.pathAt(view.keyAt)
        if (event.key === Qt.Key_Down) {
            moveKey(view, rows, view.keyAt, columns)
        } else if (event.key === Qt.Key_Up) {
            moveKey(view, rows, view.keyAt, -columns)
        } else if (event.key === Qt.Key_Right) {
            moveKey(view, rows, view.keyAt, 1)
        } else if (event.key === Qt.Key_Left) {
            moveKey(view, rows, view.keyAt, -1)
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (path.length > 0)
                panel.model.click(path)
        } else if (event.key === Qt.Key_Menu || event.key === Qt.Key_F10) {
            if (path.length > 0)
                openRowMenu(path, view.entry(view.keyAt))
        } else if (event.key === Qt.Key_Escape) {
            view.focus = false
        } else {
            return
        }
        event.accepted = true
    }

    // The playing video in the middle of the list or grid: when another video starts, when the
    // selection changes (not while two or more are picked) and when the list is shown; never
    // while the pointer is over the rows, which would move under it (a Shift-click would pick
    // other rows than the user aimed at). A row that shows whole with the list at its top leaves
    // the list there: centred, it would push the first row half under the column titles.
    function scrollToPlaying() {
        var view = content.item
        if (!view || contentHover.hovered)
            return
        var at = panel.model.playingRow(!panel.model.listStyle)
        if (at < 0)
            return
        // The rows as they are now: a sort moves the playing video before its rows are made anew.
        view.forceLayout()
        var from = view.contentY
        view.place(at, ListView.Center)
        var to = view.contentY
        var top = view.originY - view.topMargin
        var end = view.endOf(at)
        if (end >= 0 && end <= top + view.height)
            to = top
        view.contentY = to
        if (from === to)
            return
        view.contentY = from
        scroller.target = view
        scroller.from = from
        scroller.to = to
        scroller.restart()
    }
    NumberAnimation { id: scroller; property: "contentY"; duration: 250; easing.type: Easing.InOutQuad }
    Connections {
        target: panel.player
        function onIndexChanged() { Qt.callLater(panel.scrollToPlaying) }
        function onTagFilterChanged() { Qt.callLater(panel.showFilterResults) }
    }
    // A tag filter shows its results from the top: a list scrolled far down would show none of
    // the few rows left.
    function showFilterResults() {
        var view = content.item
        if (!view)
            return
        scroller.stop()
        view.positionViewAtBeginning()
        panel.scrollToPlaying()
    }
    Connections {
        target: panel.sharedApp
        function onSelectionChanged() { panel.scrollToPlaying() }
    }
    // Rows that went away (a narrower name filter, a hide) never leave the list scrolled past its
    // last row: it comes back to its end, or to its top when all that is left fits.
    Connections {
        target: panel.player
        function onRowsChanged() { Qt.callLater(panel.keepInBounds) }
    }
    // The view's height is an estimate until its rows are made: it is checked again each time it
    // settles, so a list that shrank under a scrolled view never stays past its end.
    Connections {
        target: content.item
        ignoreUnknownSignals: true
        function onContentHeightChanged() { Qt.callLater(panel.keepInBounds) }
    }
    function keepInBounds() {
        var view = content.item
        if (!view)
            return
        view.forceLayout()
        var top = view.originY - view.topMargin
        var end = Math.max(top, view.originY + view.contentHeight + view.bottomMargin - view.height)
        // A scroll to the playing row that began before the rows went would end past them.
        if (scroller.running && scroller.to > end)
            scroller.stop()
        if (view.contentY > end)
            view.contentY = end
        else if (view.contentY < top && !view.moving)
            view.contentY = top
    }
    Connections {
        target: panel.model
        function onWindowRequested(identifier) { brindlecast.openWindow(identifier) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // 1. The header: the filter row, then the tag strip.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 6

            Rectangle {
                objectName: "nameFilterFrame"
                Layout.fillWidth: true
                implicitHeight: filterRow.implicitHeight + 8
                radius: 6
                color: palette.base
                // The field has no frame of its own: this one says when the keys are in it.
                border.width: nameFilter.activeFocus ? 2 : 0
                border.color: palette.highlight
                RowLayout {
                    id: filterRow
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.topMargin: 4
                    anchors.bottomMargin: 4
                    spacing: 6
                    IconImage {
                        source: "qrc:/icons/magnify.svg"
                        sourceSize: Qt.size(14, 14)
                        color: palette.placeholderText
                    }
                    TextField {
                        id: nameFilter
                        objectName: "nameFilter"
                        placeholderText: "Filter by name"
                        text: panel.player.nameFilter
                        background: null
                        padding: 2
                        Layout.fillWidth: true
                        onTextEdited: panel.player.nameFilter = text
                        Keys.onEscapePressed: focus = false
                    }
                    ToolButton {
                        objectName: "clearNameFilter"
                        visible: panel.player.nameFilter.length > 0
                        icon.source: "qrc:/icons/close-circle.svg"
                        icon.width: 14
                        icon.height: 14
                        icon.color: palette.placeholderText
                        display: AbstractButton.IconOnly
                        padding: 0
                        focusPolicy: Qt.TabFocus
                        Accessible.name: "Clear the name filter"
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Clear the filter"
                        onClicked: panel.model.clearNameFilter()
                    }
                    // The view switch: icons, then list.
                    Row {
                        Layout.preferredWidth: 66
                        Repeater {
                            model: [{ list: false, icon: "view-grid-outline", tip: "as Icons" },
                                    { list: true, icon: "format-list-bulleted", tip: "as List" }]
                            delegate: ToolButton {
                                required property var modelData
                                objectName: modelData.list ? "styleList" : "styleIcons"
                                width: 33
                                height: 22
                                checkable: true
                                checked: panel.model.listStyle === modelData.list
                                icon.source: "qrc:/icons/" + modelData.icon + ".svg"
                                icon.width: 14
                                icon.height: 14
                                icon.color: checked ? palette.highlight : palette.placeholderText
                                display: AbstractButton.IconOnly
                                focusPolicy: Qt.TabFocus
                                Accessible.name: modelData.tip
                                ToolTip.visible: hovered
                                ToolTip.delay: 600
                                ToolTip.text: modelData.tip
                                onClicked: {
                                    panel.model.listStyle = modelData.list
                                    checked = Qt.binding(() => panel.model.listStyle === modelData.list)
                                }
                            }
                        }
                    }
                }
            }

            TagFilterStrip {
                objectName: "tagFilterStrip"
                sidebar: panel
                visible: panel.tagStripShown
                Layout.fillWidth: true
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.dark }

        // 3. While the hidden list plays: its banner.
        HiddenBanner {
            visible: panel.player.mode === "hidden"
            Layout.fillWidth: true
        }
        Rectangle {
            visible: panel.player.mode === "hidden"
            Layout.fillWidth: true
            implicitHeight: 1
            color: palette.dark
        }

        // 4. The moved-files panel: while armed, searching, or holding what a search found.
        MovedScanPanel {
            id: movedPanel
            readonly property bool wanted: duplicates.movedPanelWanted
            visible: wanted
            scan: duplicates.movedScan
            Layout.fillWidth: true
        }
        Rectangle {
            visible: movedPanel.wanted
            Layout.fillWidth: true
            implicitHeight: 1
            color: palette.dark
        }

        // 5. The tool row.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 6
            Layout.bottomMargin: 4
            spacing: 6
            Button {
                id: aiButton
                objectName: "aiMenuButton"
                // As wide as its text: the style's minimum width would push the row past the sidebar.
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                text: "AI"
                icon.source: panel.model.engineBusy ? "qrc:/icons/chip.svg" : "qrc:/icons/cpu-64-bit.svg"
                icon.width: 14
                icon.height: 14
                icon.color: panel.model.engineBusy ? palette.highlight : palette.buttonText
                font.pixelSize: panel.captionSize
                padding: 4
                leftPadding: 8
                rightPadding: 8
                focusPolicy: Qt.TabFocus
                Accessible.name: "AI menu"
                ToolTip.visible: hovered && !aiMenu.visible
                ToolTip.delay: 600
                ToolTip.text: "Classify, train, and find look-alikes with the local engine"
                onClicked: {
                    if (aiMenu.fillWith(panel.model.aiMenu()))
                        aiMenu.popup(aiButton, 0, aiButton.height)
                }
            }
            Button {
                id: filesButton
                objectName: "filesMenuButton"
                // As wide as its text: the style's minimum width would push the row past the sidebar.
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                text: "Files"
                icon.source: "qrc:/icons/folder-outline.svg"
                icon.width: 14
                icon.height: 14
                icon.color: palette.buttonText
                font.pixelSize: panel.captionSize
                padding: 4
                leftPadding: 8
                rightPadding: 8
                focusPolicy: Qt.TabFocus
                Accessible.name: "Files menu"
                ToolTip.visible: hovered && !filesMenu.visible
                ToolTip.delay: 600
                ToolTip.text: "Move or delete what is selected, show it in the file manager, or hide it"
                onClicked: {
                    if (filesMenu.fillWith(panel.model.filesMenu()))
                        filesMenu.popup(filesButton, 0, filesButton.height)
                }
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "toolCount"
                visible: panel.model.selectionCount < 2
                text: panel.model.countText
                font.pixelSize: panel.caption2Size
                color: palette.placeholderText
            }
            // Look-alikes of the open tag, shown below its videos.
            Button {
                objectName: "lookAlikeToggle"
                Layout.preferredWidth: 30
                icon.source: "qrc:/icons/auto-fix.svg"
                icon.width: 14
                icon.height: 14
                icon.color: checked ? palette.highlightedText : palette.buttonText
                display: AbstractButton.IconOnly
                checkable: true
                checked: panel.model.lookAlikeOn
                enabled: panel.model.lookAlikeEnabled
                padding: 4
                leftPadding: 6
                rightPadding: 6
                focusPolicy: Qt.TabFocus
                Accessible.name: "Look-alikes"
                // Shown also while disabled: the help says why.
                HoverHandler { id: lookAlikeHover }
                ToolTip.visible: lookAlikeHover.hovered
                ToolTip.delay: 600
                ToolTip.text: panel.model.lookAlikeHelp
                onClicked: {
                    panel.model.toggleLookAlikes()
                    checked = Qt.binding(function() { return panel.model.lookAlikeOn })
                }
            }
            // On while the tag panel is open, whichever control opened it.
            Button {
                objectName: "tagToggle"
                // As wide as its text: the style's minimum width would push the row past the sidebar.
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                text: "Tag"
                checkable: true
                checked: app.showTagPanel
                font.pixelSize: panel.captionSize
                padding: 4
                leftPadding: 8
                rightPadding: 8
                focusPolicy: Qt.TabFocus
                Accessible.name: text
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: app.showTagPanel ? "Hide the tag panel" : "Tag these videos"
                onToggled: app.showTagPanel = checked
            }
        }

        // 6. The selection line. Its room stays when it is gone: rows that moved down as a
        // second video is picked would slide away under the pointer that picks a third.
        Item {
            objectName: "selectionRoom"
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            implicitHeight: selectionMetrics.height
            FontMetrics { id: selectionMetrics; font.pixelSize: panel.captionSize }
            RowLayout {
                objectName: "selectionLine"
                visible: panel.model.selectionCount >= 2
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 8
                HoverHandler { id: selectionHover }
                ToolTip.visible: selectionHover.hovered
                ToolTip.delay: 800
                ToolTip.text: "Ctrl-click to add one, Shift-click for a run"
                Label {
                    objectName: "selectedCount"
                    text: panel.model.selectionCount + " selected"
                    font.pixelSize: panel.captionSize
                    color: palette.placeholderText
                }
                LinkButton { objectName: "selectAll"; text: "All"; onClicked: panel.model.selectAllVisible() }
                LinkButton { objectName: "selectNone"; text: "None"; onClicked: panel.model.selectNone() }
                Item { Layout.fillWidth: true }
            }
        }

        // 7. The rows under the column header, or the poster grid.
        ColumnHeader {
            objectName: "columnHeader"
            sidebar: panel
            visible: panel.model.listStyle
            Layout.fillWidth: true
        }
        Rectangle { visible: panel.model.listStyle; Layout.fillWidth: true; implicitHeight: 1; color: palette.dark }
        Loader {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: panel.model.listStyle ? listView : gridView
            onLoaded: if (panel.model.listStyle) Qt.callLater(panel.scrollToPlaying)
            HoverHandler { id: contentHover }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.dark }

        // 9. The footer: the count and Hide. The engine's progress joins it with the AI features.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 5
            Label {
                objectName: "footerCount"
                text: panel.model.countText
                font.pixelSize: panel.captionSize
                color: palette.placeholderText
            }
            // While the engine works: what it does, with a spinner and Stop.
            Label {
                visible: panel.model.engineStatus !== ""
                text: "·"
                font.pixelSize: panel.captionSize
                color: palette.mid
            }
            StepSpinner {
                objectName: "engineSpinner"
                visible: panel.model.engineStatus !== ""
                running: visible
                color: palette.placeholderText
                Layout.preferredWidth: 10
                Layout.preferredHeight: 10
            }
            Label {
                objectName: "engineStatus"
                visible: panel.model.engineStatus !== ""
                text: panel.model.engineStatus
                elide: Text.ElideMiddle
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                font.pixelSize: panel.captionSize
                color: palette.placeholderText
                HoverHandler { id: statusHover }
                ToolTip.visible: statusHover.hovered
                ToolTip.delay: 600
                ToolTip.text: panel.model.engineDetail !== "" ? panel.model.engineDetail : text
            }
            LinkButton {
                objectName: "engineStop"
                visible: panel.model.engineStatus !== ""
                text: "Stop"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: panel.model.stopHelp
                onClicked: panel.model.stopAnalysis()
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 6 }
            ToolButton {
                objectName: "playlistHideButton"
                text: "Hide"
                icon.source: "qrc:/icons/dock-right.svg"
                icon.width: 16
                icon.height: 16
                icon.color: palette.placeholderText
                font.pixelSize: panel.captionSize
                focusPolicy: Qt.TabFocus
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Hide the playlist (Ctrl+L)"
                Accessible.name: "Hide the playlist"
                onClicked: panel.model.hide()
            }
        }
    }

    // Said over an empty list when the filters leave no video of the playlist.
    component NoMatches: Label {
        objectName: "noFilterMatches"
        parent: content
        visible: panel.player.playlist.length > 0 && panel.model.shownCount === 0
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: panel.player.nameFilter.trim().length > 0
              ? "No video names match “" + panel.player.nameFilter.trim() + "”"
              : "No videos match the tag filter"
        color: palette.placeholderText
    }

    component LinkButton: AbstractButton {
        id: link
        focusPolicy: Qt.TabFocus
        KeyRing {}
        hoverEnabled: true
        contentItem: Label {
            text: link.text
            font.pixelSize: panel.captionSize
            font.underline: link.hovered
            color: palette.highlight
        }
    }

    Component {
        id: listView
        ListView {
            id: list
            objectName: "playlistList"
            clip: true
            model: panel.model.rows
            bottomMargin: 8
            cacheBuffer: 400
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            activeFocusOnTab: true
            keyNavigationEnabled: false
            currentIndex: -1
            property alias keyAt: list.currentIndex
            function place(row, mode) { positionViewAtIndex(row, mode) }
            function entry(row) { return itemAtIndex(row) }
            // Where the row ends in the list's content, once it is made; -1 before.
            function endOf(row) {
                const made = itemAtIndex(row)
                return made ? made.y + made.height : -1
            }
            highlightFollowsCurrentItem: false
            onActiveFocusChanged: if (activeFocus) panel.keysCameIn(this, panel.model.rows, false)
            Keys.onShortcutOverride: (event) => { event.accepted = panel.takesKey(event, false) }
            Keys.onPressed: (event) => panel.keyPressed(this, panel.model.rows, event, 1)
            delegate: Loader {
                id: entry
                required property int index
                required property string kind
                required property string heading
                required property var model
                width: ListView.view.width
                sourceComponent: kind === "heading" ? headingRow : videoRow
                Component {
                    id: headingRow
                    Label {
                        objectName: "heading:" + entry.heading
                        text: entry.heading
                        font.pixelSize: panel.captionSize
                        font.weight: Font.DemiBold
                        color: palette.placeholderText
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 8
                        bottomPadding: 2
                        elide: Text.ElideMiddle
                    }
                }
                Component {
                    id: videoRow
                    VideoRow {
                        sidebar: panel
                        keyFocused: entry.ListView.isCurrentItem && entry.ListView.view.activeFocus
                        index: entry.index
                        path: entry.model.path
                        name: entry.model.name
                        current: entry.model.current
                        selected: entry.model.selected
                        rating: entry.model.rating
                        tags: entry.model.tags
                        problem: entry.model.problem
                        duplicate: entry.model.duplicate
                        date: entry.model.date
                        size: entry.model.size
                        poster: entry.model.poster
                    }
                }
            }
            // The look-alike candidates follow the rows.
            footer: LookAlikePanel { sidebar: panel; asTiles: false; width: ListView.view.width }
            NoMatches { }
        }
    }

    Component {
        id: gridView
        // The tiles in rows of gridColumns, each row as tall as its own tallest tile: a row of
        // short untagged names stays low beside one of long names and many tags.
        ListView {
            id: grid
            objectName: "playlistGrid"
            clip: true
            model: panel.model.gridRows
            leftMargin: 10
            rightMargin: 10
            topMargin: 10
            bottomMargin: 10
            readonly property int columns: panel.model.gridColumns
            readonly property real cellWidth: Math.floor((width - 20) / columns)
            // The tile the keys are on; the view's own current index would count rows.
            property int keyAt: -1
            function place(tile, mode) { positionViewAtIndex(panel.model.gridRows.rowOf(tile), mode) }
            function endOf(tile) {
                const made = itemAtIndex(panel.model.gridRows.rowOf(tile))
                return made ? made.y + made.height : -1
            }
            function entry(tile) {
                const row = itemAtIndex(panel.model.gridRows.rowOf(tile))
                return row ? row.tileAt(tile - row.index * columns) : null
            }
            cacheBuffer: 400
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            activeFocusOnTab: true
            keyNavigationEnabled: false
            currentIndex: -1
            highlightFollowsCurrentItem: false
            onActiveFocusChanged: if (activeFocus) panel.keysCameIn(this, panel.model.tiles, true)
            Keys.onShortcutOverride: (event) => { event.accepted = panel.takesKey(event, true) }
            Keys.onPressed: (event) => panel.keyPressed(this, panel.model.tiles, event, grid.columns)
            footer: LookAlikePanel { sidebar: panel; asTiles: true; width: grid.width - 20 }
            NoMatches { }
            // What a cell shows for a moment while its row has fewer tiles than before.
            readonly property var noTile: ({ index: -1, path: "", name: "", current: false, selected: false,
                                             rating: 0, tags: [], tagsFitting: 0, problem: "", bigPoster: "" })
            delegate: Item {
                id: gridRow
                required property int index
                required property var model
                width: grid.width - 20
                // The tallest tile with 5 points above and below it: 10 points between rows. While
                // the pointer rests on the sidebar the tiles keep what gives them their height.
                readonly property real liveHeight: {
                    let tallest = 0
                    for (let i = 0; i < cells.count; ++i) {
                        const cell = cells.itemAt(i)
                        if (cell)
                            tallest = Math.max(tallest, cell.tile.implicitHeight)
                    }
                    return Math.ceil(tallest) + 10
                }
                height: liveHeight
                function tileAt(column) {
                    const cell = cells.itemAt(column)
                    return cell ? cell.tile : null
                }
                Row {
                    Repeater {
                        id: cells
                        model: gridRow.model.count
                        delegate: Item {
                            id: cell
                            required property int index
                            readonly property var shows: gridRow.model.tiles[index] || grid.noTile
                            property alias tile: tile
                            width: grid.cellWidth
                            height: gridRow.height
                            IconTile {
                                id: tile
                                anchors.fill: parent
                                anchors.margins: 5
                                sidebar: panel
                                keyFocused: cell.shows.index === grid.keyAt && grid.activeFocus
                                path: cell.shows.path
                                name: cell.shows.name
                                current: cell.shows.current
                                selected: cell.shows.selected
                                rating: cell.shows.rating
                                tags: cell.shows.tags
                                tagsFitting: cell.shows.tagsFitting
                                problem: cell.shows.problem
                                bigPoster: cell.shows.bigPoster
                            }
                        }
                    }
                }
            }
        }
    }

    PlaylistMenu {
        id: aiMenu
        objectName: "aiMenu"
        width: 320
        onChosen: (action, argument) => panel.model.trigger(action, "", argument)
    }
    // The AI menu's Stop names the video the engine works on now, and goes once it has stopped.
    Connections {
        target: panel.model
        function onEngineChanged() { aiMenu.follow(panel.model.aiMenu()) }
    }
    PlaylistMenu {
        id: filesMenu
        objectName: "filesMenu"
        onChosen: (action, argument) => panel.model.trigger(action, "", argument)
    }
    PlaylistMenu {
        id: rowMenu
        objectName: "rowMenu"
        property string path
        onChosen: (action, argument) => panel.model.trigger(action, rowMenu.path, argument)
    }

    // The width handle over the leading edge: its line lights up under the pointer, and a drag of
    // at least 10 points changes the width, which is saved when the drag ends.
    Rectangle {
        width: 2
        height: parent.height
        color: palette.highlight
        opacity: panel.hoveringEdge ? 0.55 : 0
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    MouseArea {
        objectName: "playlistWidthHandle"
        x: -12
        width: 24
        height: parent.height
        hoverEnabled: true
        cursorShape: Qt.SplitHCursor
        property real startX: 0
        property bool dragging: false
        onContainsMouseChanged: panel.hoveringEdge = containsMouse
        onPressed: function(event) { startX = mapToGlobal(event.x, event.y).x; dragging = false }
        onPositionChanged: function(event) {
            if (!pressed)
                return
            var dx = mapToGlobal(event.x, event.y).x - startX
            if (!dragging && Math.abs(dx) < 10)
                return
            dragging = true
            panel.model.dragWidth(dx)
        }
        onReleased: {
            if (dragging)
                panel.model.endWidthDrag()
            dragging = false
        }
    }
}
