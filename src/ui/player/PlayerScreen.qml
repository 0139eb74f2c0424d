import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Brindlecast.Native

// The window's whole surface: the video (or what stands in its place) with the transport bar,
// files dropped anywhere on it, and the full-screen behaviour of the controls.
Item {
    id: screen
    required property var player
    signal openFolderRequested()

    readonly property bool playing: player.head.playing
    readonly property bool showsControls: !app.fullScreen || app.controlsVisible || !playing
    // The library cannot be hidden while nothing is loaded; full screen hides it.
    readonly property bool wantsLibrarySidebar: !app.fullScreen && (app.showLibrary || player.playlist.length === 0)
    // With no playlist open it still comes for the moved-files search a library folder started.
    readonly property bool wantsPlaylistSidebar: !app.fullScreen && app.showPlaylist
                                                 && (player.playlist.length > 0 || duplicates.movedPanelWanted)
    // In a narrow window the library gives way to the playlist, so that the playlist the user
    // asked for is always there; it comes back as the window widens. While nothing is loaded the
    // library stays. Where even the playlist alone would leave the picture and its bar too narrow,
    // it lies over the picture, and the bar keeps the whole width below it.
    readonly property real centreMinimum: 400
    // The library's width as last seen (it is not loaded while hidden).
    property real libraryWidth: 251
    readonly property real playlistWidth: library.playlistWidth + 1
    readonly property bool showsPlaylistSidebar: wantsPlaylistSidebar
    readonly property bool playlistOverlays: showsPlaylistSidebar && width - playlistWidth < centreMinimum
    // What the playlist lying over the picture covers of it: the panels over the picture keep to
    // the rest, so that none of their fields, buttons or chips lies under the playlist.
    readonly property real coveredRight: playlistOverlays ? playlistSlot.width : 0
    readonly property bool showsLibrarySidebar: wantsLibrarySidebar
        && (player.playlist.length === 0
            || width - libraryWidth - (showsPlaylistSidebar ? playlistWidth : 0) >= centreMinimum)
    // The library made way for the playlist (its View item then offers to show it, which is the
    // truth); it returns when there is room again.
    property bool libraryGaveWay: false
    property bool dropping: false
    // The sidebars slide only once the screen has its first size: a window that opens on a file
    // shows them in place at once rather than sliding in as the first layout settles.
    property bool laidOut: false

    // The library sidebar and its divider, sliding in from the leading edge. The sidebar is made
    // anew each time it comes on screen.
    Item {
        id: librarySlot
        objectName: "librarySlot"
        property real shown: screen.showsLibrarySidebar ? 1 : 0
        Behavior on shown { enabled: screen.laidOut; NumberAnimation { duration: 220; easing.type: Easing.InOutQuad } }
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: librarySidebar.item ? Math.round(shown * librarySidebar.item.implicitWidth) : 0
        // Clipped only while it slides: at rest the width handle reaches past the sidebar's edge
        // over the picture (and lies above it), so that the edge can be taken on either side.
        clip: shown < 1
        z: 1
        Loader {
            id: librarySidebar
            active: screen.showsLibrarySidebar || librarySlot.shown > 0
            x: librarySlot.width - width
            height: parent.height
            sourceComponent: Row {
                LibrarySidebar {
                    height: parent.height
                    width: implicitWidth
                    onImplicitWidthChanged: screen.libraryWidth = implicitWidth + 1
                    Component.onCompleted: screen.libraryWidth = implicitWidth + 1
                    onOpenFolderRequested: screen.openFolderRequested()
                }
                Rectangle { width: 1; height: parent.height; color: "#000000" }
            }
        }
    }

    ColumnLayout {
        anchors.left: librarySlot.right
        anchors.right: screen.playlistOverlays ? parent.right : playlistSlot.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        spacing: 0

        Item {
            id: centre
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The picture is drawn under the scene: nothing opaque may lie beneath it.
            Rectangle { anchors.fill: parent; color: "black"; visible: !surface.visible }

            ColumnLayout {
                anchors.centerIn: parent
                visible: screen.player.scanning
                spacing: 10
                BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter }
                Label { text: "Looking for videos…"; color: palette.placeholderText }
            }

            VideoSurface {
                id: surface
                objectName: "videoSurface"
                anchors.fill: parent
                underScene: true
                visible: !screen.player.scanning && screen.player.playlist.length > 0
                engine: screen.player.engineObject
                // What it shows goes with its name; the description is the hint a screen reader
                // gives on how to use it.
                Accessible.name: "Video: " + (screen.player.currentPath.length > 0
                                              ? screen.player.currentPath.split("/").pop() : "Nothing playing")
                Accessible.description: "Click to play or pause, double-click for full screen"
                // A click plays or pauses once it is clear that no second click follows; a double
                // click only toggles full screen. Either takes the keys back from a text field (the
                // name filter), so that Space and the letters reach the player again.
                // A click on a panel lying over the video (a tag chip of the tag panel) is the
                // panel's alone: it neither plays nor pauses.
                TapHandler {
                    onTapped: (eventPoint) => {
                        if (!screen.overPanel(eventPoint.scenePosition))
                            surface.forceActiveFocus(Qt.MouseFocusReason)
                    }
                    onSingleTapped: (eventPoint) => {
                        if (!screen.overPanel(eventPoint.scenePosition))
                            singleClick.restart()
                    }
                    onDoubleTapped: (eventPoint) => {
                        if (screen.overPanel(eventPoint.scenePosition))
                            return
                        singleClick.stop()
                        app.toggleFullScreen()
                    }
                }
                Timer {
                    id: singleClick
                    interval: Qt.styleHints.mouseDoubleClickInterval
                    onTriggered: screen.player.togglePlayPause()
                }
            }

            EmptyStage {
                anchors.fill: parent
                visible: !screen.player.scanning && screen.player.playlist.length === 0
                player: screen.player
                onOpenFolderRequested: screen.openFolderRequested()
            }

            Label {
                objectName: "troubleLine"
                visible: screen.player.trouble.length > 0
                text: screen.player.trouble
                padding: 10
                wrapMode: Text.WordWrap
                width: Math.min(implicitWidth, centre.width - screen.coveredRight - 40)
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.horizontalCenterOffset: -screen.coveredRight / 2
                anchors.bottom: parent.bottom
                anchors.bottomMargin: (app.showTagPanel || app.showTranscriptPanel ? 150 : 14)
                                      + (app.fullScreen && screen.showsControls ? overlayBar.height : 0)
                background: Rectangle { color: palette.window; opacity: 0.88; radius: 8 }
                opacity: visible ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }

            // The tag panel over the bottom of the video, sliding in from the bottom edge; the
            // no-profile banner stands in its place while no profile is open.
            Item {
                id: tagSlot
                objectName: "tagSlot"
                property real shown: app.showTagPanel ? 1 : 0
                Behavior on shown { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: screen.coveredRight
                anchors.bottom: parent.bottom
                // With the transcript panel shown too, the tag panel stands on top of it rather
                // than behind it, so that neither hides the other.
                anchors.bottomMargin: (app.fullScreen && screen.showsControls ? overlayBar.height : 0)
                                      + (transcriptSlot.visible ? transcriptSlot.height * transcriptSlot.shown : 0)
                // While the pointer rests on the panel's chips the top edge stays: a panel that
                // grew upward would slide other chips under the pointer. What grew shows once the
                // pointer leaves them.
                readonly property real wantedHeight: tagPanel.item ? tagPanel.item.implicitHeight : 0
                readonly property bool holding: !!tagPanel.item && !!tagPanel.item.holding
                property real heldHeight: wantedHeight
                onHoldingChanged: heldHeight = holding ? wantedHeight : Qt.binding(() => wantedHeight)
                height: heldHeight
                visible: shown > 0
                clip: true
                Loader {
                    id: tagPanel
                    active: app.showTagPanel || tagSlot.shown > 0
                    width: parent.width
                    y: (1 - tagSlot.shown) * tagSlot.height
                    sourceComponent: library.profileOpen ? tagPanelComponent : noProfileComponent
                    onLoaded: if (item.focusEntry) item.focusEntry()
                }
                Component { id: tagPanelComponent; TagPanel { player: screen.player } }
            }

            // The transcript panel over the bottom of the video, sliding in from the bottom edge;
            // the no-profile banner stands in its place while no profile is open.
            Item {
                id: transcriptSlot
                objectName: "transcriptSlot"
                property real shown: app.showTranscriptPanel ? 1 : 0
                Behavior on shown { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: screen.coveredRight
                anchors.bottom: parent.bottom
                anchors.bottomMargin: app.fullScreen && screen.showsControls ? overlayBar.height : 0
                height: transcriptPanel.item ? transcriptPanel.item.implicitHeight : 0
                visible: shown > 0
                clip: true
                Loader {
                    id: transcriptPanel
                    active: app.showTranscriptPanel || transcriptSlot.shown > 0
                    width: parent.width
                    y: (1 - transcriptSlot.shown) * transcriptSlot.height
                    sourceComponent: library.profileOpen ? transcriptPanelComponent : noProfileComponent
                }
                Component { id: transcriptPanelComponent; TranscriptPanel { player: screen.player } }
                Component { id: noProfileComponent; NoProfileBanner {} }
            }

            // In full screen the bar lies over the video and comes and goes with the pointer.
            Loader {
                id: overlayBar
                active: app.fullScreen
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                opacity: screen.showsControls ? 1 : 0
                enabled: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                sourceComponent: TransportBar { player: screen.player }
            }
        }

        TransportBar {
            id: windowBar
            objectName: "transportBar"
            visible: !app.fullScreen
            player: screen.player
            // The bar fits the width it is given (what has no room goes into its "More" popup);
            // its controls never widen the column and push the picture out of view.
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
        }
    }

    // Controls show while the pointer moves; in full screen they hide, with the pointer, after
    // three quiet seconds while a video plays. Hover handlers watch without taking the hover
    // from the buttons and rows underneath (a hovering MouseArea here would).
    // The handler also reports a still pointer (each frame of a playing video may re-deliver the
    // hover), so only a change of position counts as movement.
    HoverHandler {
        objectName: "pointerWatch"
        property point lastSeen: Qt.point(-1, -1)
        onPointChanged: {
            const seen = point.scenePosition
            if (seen.x === lastSeen.x && seen.y === lastSeen.y)
                return
            lastSeen = seen
            screen.wakeControls(true)
        }
    }
    HoverHandler {
        enabled: app.fullScreen && !app.controlsVisible
        cursorShape: Qt.BlankCursor
    }
    // The playlist sidebar and its divider, sliding in from the trailing edge; made anew each time
    // it comes on screen. It lies above the pointer area, so its rows and handle get hover.
    Item {
        id: playlistSlot
        property real shown: screen.showsPlaylistSidebar ? 1 : 0
        Behavior on shown { enabled: screen.laidOut; NumberAnimation { duration: 220; easing.type: Easing.InOutQuad } }
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        // Lying over the picture, it leaves the controls below it free.
        anchors.bottomMargin: screen.playlistOverlays && windowBar.visible ? windowBar.height : 0
        width: playlistSidebar.item ? Math.round(shown * playlistSidebar.item.implicitWidth) : 0
        clip: shown < 1
        Loader {
            id: playlistSidebar
            active: screen.showsPlaylistSidebar || playlistSlot.shown > 0
            height: parent.height
            sourceComponent: Row {
                Rectangle { width: 1; height: parent.height; color: "#000000" }
                PlaylistSidebar { height: parent.height; width: implicitWidth }
            }
        }
    }
    Timer {
        id: idle
        interval: 3000
        onTriggered: {
            if (app.fullScreen && screen.playing)
                app.controlsVisible = false
        }
    }
    // Whether a scene point lies on the tag or transcript panel.
    function overPanel(scenePoint) {
        for (const slot of [tagSlot, transcriptSlot]) {
            if (slot.visible && slot.contains(slot.mapFromItem(null, scenePoint.x, scenePoint.y)))
                return true
        }
        return false
    }
    function wakeControls(allowTimer) {
        idle.stop()
        app.controlsVisible = true
        if (allowTimer && app.fullScreen)
            idle.start()
    }
    onPlayingChanged: if (!playing) { idle.stop(); app.controlsVisible = true }
    Connections {
        target: app
        function onFullScreenChanged() { screen.wakeControls(app.fullScreen) }
        function onShowLibraryChanged() {
            if (!app.showLibrary)
                return
            screen.libraryGaveWay = false
            screen.makeRoom(true)
        }
        function onShowPlaylistChanged() { screen.makeRoom(false) }
    }

    // Keeps the View items true to what is on screen when the library and the playlist do not
    // both fit: the one the user just asked for stays (`libraryAsked`), else the playlist does.
    function makeRoom(libraryAsked) {
        if (app.fullScreen || player.playlist.length === 0 || width <= 0)
            return
        const roomForBoth = width - libraryWidth - playlistWidth >= centreMinimum
        if (app.showLibrary && app.showPlaylist && !roomForBoth) {
            if (libraryAsked) {
                app.showPlaylist = false
            } else {
                libraryGaveWay = true
                app.showLibrary = false
            }
        } else if (libraryGaveWay && !app.showLibrary
                   && width - libraryWidth - (app.showPlaylist ? playlistWidth : 0) >= centreMinimum) {
            libraryGaveWay = false
            app.showLibrary = true
        }
    }
    onWidthChanged: {
        makeRoom(false)
        if (width > 0 && !laidOut)
            Qt.callLater(() => { screen.laidOut = true })
    }
    onPlaylistWidthChanged: makeRoom(false)
    onLibraryWidthChanged: makeRoom(false)
    Connections {
        target: screen.player
        function onPlaylistChanged() { screen.makeRoom(false) }
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: function(drag) { screen.dropping = drag.hasUrls }
        onExited: screen.dropping = false
        onDropped: function(drop) {
            screen.dropping = false
            if (!drop.hasUrls)
                return
            var paths = []
            for (var i = 0; i < drop.urls.length; ++i) {
                var url = drop.urls[i].toString()
                if (url.startsWith("file://"))
                    paths.push(decodeURIComponent(url.substring(7)))
            }
            if (paths.length > 0) {
                paths.sort()
                screen.player.openPaths(paths)
            }
            drop.accept(Qt.CopyAction)
        }
    }
    Rectangle {
        anchors.fill: parent
        visible: opacity > 0
        opacity: screen.dropping ? 1 : 0
        color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.12)
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 6
            IconImage {
                source: "qrc:/icons/arrow-down-circle-outline.svg"
                sourceSize: Qt.size(40, 40)
                color: palette.highlight
                Layout.alignment: Qt.AlignHCenter
            }
            Label { text: "Drop a folder to play it"; font.bold: true; color: palette.highlight }
        }
    }
}
