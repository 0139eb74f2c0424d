import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brindlecast.Native

// The control bar under the video: position, then buttons and pickers.
Pane {
    id: bar
    required property var player
    property bool inFullScreen: app.fullScreen

    // The window's library (inside the model, "library" would name the model's own property).
    readonly property var sharedLibrary: library
    readonly property TransportBarModel model: TransportBarModel { player: bar.player; library: bar.sharedLibrary }

    // The width the controls are fitted to: taken once the bar is laid out, since controls that
    // come or go while a layout runs would not be placed by it.
    property real fitWidth: 0
    onAvailableWidthChanged: Qt.callLater(() => bar.fitWidth = bar.availableWidth)
    Component.onCompleted: fitWidth = availableWidth

    padding: 0
    leftPadding: 14
    rightPadding: 14
    topPadding: 10
    bottomPadding: 10
    background: Rectangle { color: palette.window; opacity: bar.inFullScreen ? 0.86 : 1 }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: bar.model.elapsedText
                font.family: "DejaVu Sans Mono"
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: 58
            }
            Slider {
                id: position
                objectName: "positionSlider"
                Layout.fillWidth: true
                from: 0
                to: bar.model.sliderMaximum
                enabled: bar.model.sliderEnabled
                focusPolicy: Qt.TabFocus
                Accessible.name: "Position"
                Accessible.description: bar.model.positionAccessibleValue
                Binding on value { value: bar.model.sliderValue; when: !position.pressed }
                onPressedChanged: pressed ? bar.model.beginScrub() : bar.model.endScrub()
                onMoved: bar.model.scrubTo(value)
            }
            Label {
                text: bar.model.lengthText
                font.family: "DejaVu Sans Mono"
                Layout.preferredWidth: 58
            }
        }

        RowLayout {
            id: controls
            spacing: 6
            Layout.fillWidth: true

            // What has no room at this width waits in the "More" menu, the least used first:
            // speed, then order, then volume, then the stars. The room is what the bar has beside
            // the controls that always show.
            readonly property real room: bar.fitWidth - spacing * 11 - 16
                                         - (libraryToggle.visible ? libraryToggle.implicitWidth : 0)
                                         - tagsToggle.implicitWidth - transcriptToggle.implicitWidth
                                         - previousButton.implicitWidth - backButton.implicitWidth
                                         - playButton.implicitWidth - forwardButton.implicitWidth
                                         - nextButton.implicitWidth - moreButton.implicitWidth
                                         - (bar.inFullScreen ? fullScreenButton.implicitWidth : playlistButton.implicitWidth)
            readonly property real starsWidth: starRating.implicitWidth + spacing
            readonly property real volumeWidth: starsWidth + volumeControl.implicitWidth + spacing
            readonly property real orderWidth: volumeWidth + 120 + spacing
            readonly property bool showsStars: room >= starsWidth
            readonly property bool showsVolume: room >= volumeWidth
            readonly property bool showsOrder: room >= orderWidth
            readonly property bool showsSpeed: room + moreButton.implicitWidth + spacing >= orderWidth + 74 + spacing

            IconButton {
                id: libraryToggle
                objectName: "libraryToggle"
                visible: !bar.inFullScreen
                iconName: "dock-left"
                text: "Library"
                tip: "Show or hide the library (Ctrl+Shift+L)"
                accessibleName: app.showLibrary ? "Hide library" : "Show library"
                onClicked: app.showLibrary = !app.showLibrary
            }
            IconButton {
                id: tagsToggle
                objectName: "tagsToggle"
                iconName: "tag-outline"
                text: "Tags"
                tip: "Tag what is playing (Ctrl+T)"
                accessibleName: app.showTagPanel ? "Close the tag panel" : "Tag this video"
                icon.color: app.showTagPanel ? palette.highlight : palette.buttonText
                onClicked: {
                    app.showTranscriptPanel = false
                    app.showTagPanel = !app.showTagPanel
                }
            }
            IconButton {
                id: transcriptToggle
                objectName: "transcriptToggle"
                iconName: "message-text-outline"
                text: "Transcript"
                tip: "Read and search what was said"
                accessibleName: app.showTranscriptPanel ? "Close the transcript" : "Read the transcript"
                icon.color: app.showTranscriptPanel ? palette.highlight : palette.buttonText
                onClicked: {
                    app.showTagPanel = false
                    app.showTranscriptPanel = !app.showTranscriptPanel
                }
            }
            StarRatingControl {
                id: starRating
                objectName: "starRating"
                visible: controls.showsStars
                current: bar.model.rating
                enabled: bar.model.canRate
                textFor: function(n) { return bar.model.starText(n) }
                onChosen: function(rating) { bar.model.rate(rating) }
                ToolTip.text: "Rate this video"
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            IconButton {
                id: previousButton
                objectName: "previousButton"
                iconName: "skip-previous"
                tip: "Previous video (↑)"
                accessibleName: "Previous video"
                onClicked: bar.model.previous()
            }
            IconButton {
                id: backButton
                objectName: "backButton"
                iconName: bar.model.backIcon
                tip: "Back " + bar.model.skipSeconds + "s (←)"
                accessibleName: "Back " + bar.model.skipSeconds + " seconds"
                onClicked: bar.model.skipBack()
            }
            IconButton {
                id: playButton
                objectName: "playButton"
                iconName: bar.model.playing ? "pause" : "play"
                iconSize: 28
                tip: bar.model.playing ? "Pause (space)" : "Play (space)"
                accessibleName: bar.model.playing ? "Pause" : "Play"
                onClicked: bar.model.togglePlayPause()
            }
            IconButton {
                id: forwardButton
                objectName: "forwardButton"
                iconName: bar.model.forwardIcon
                tip: "Forward " + bar.model.skipSeconds + "s (→)"
                accessibleName: "Forward " + bar.model.skipSeconds + " seconds"
                onClicked: bar.model.skipForward()
            }
            IconButton {
                id: nextButton
                objectName: "nextButton"
                iconName: "skip-next"
                tip: "Next video (↓)"
                accessibleName: "Next video"
                onClicked: bar.model.next()
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            OrderPicker {
                m: bar.model
                objectName: "orderPicker"
                visible: controls.showsOrder
            }
            SpeedPicker {
                m: bar.model
                objectName: "speedPicker"
                visible: controls.showsSpeed
            }
            VolumeControl {
                id: volumeControl
                m: bar.model
                visible: controls.showsVolume
            }
            IconButton {
                id: moreButton
                objectName: "moreButton"
                visible: !controls.showsSpeed
                iconName: "dots-horizontal"
                tip: "More controls"
                accessibleName: "More controls"
                onClicked: moreMenu.opened ? moreMenu.close() : moreMenu.open()

                // What has no room in the bar at this width, above the button: what the bar shows
                // is not offered again.
                FitMenu {
                    id: moreMenu
                    objectName: "moreMenu"
                    y: -height - 4
                    // Made on first opening, as the menu bar's menus are.
                    contents: Component {
                        MenuContents {
                            FitMenu {
                                title: "Rating"
                                shown: !controls.showsStars
                                enabled: bar.model.canRate
                                Repeater {
                                    model: 6
                                    delegate: MenuItem {
                                        text: index === 0 ? "No Rating" : "★".repeat(index)
                                        checkable: true
                                        checked: bar.model.rating === index
                                        onTriggered: bar.model.rate(index)
                                    }
                                }
                            }
                            FitMenu {
                                title: "Order"
                                shown: !controls.showsOrder
                                Repeater {
                                    model: bar.model.orderNames
                                    delegate: MenuItem {
                                        text: modelData
                                        checkable: true
                                        checked: index === bar.model.orderIndex
                                        onTriggered: bar.model.chooseOrder(index)
                                    }
                                }
                            }
                            FitMenu {
                                title: "Speed"
                                Repeater {
                                    model: bar.model.speedNames
                                    delegate: MenuItem {
                                        text: modelData
                                        checkable: true
                                        checked: index === bar.model.speedIndex
                                        onTriggered: bar.model.chooseSpeed(index)
                                    }
                                }
                            }
                            MenuSeparator {
                                visible: !controls.showsVolume
                                height: visible ? implicitHeight : 0
                            }
                            VolumeControl {
                                objectName: "moreVolume"
                                m: bar.model
                                visible: !controls.showsVolume
                                height: visible ? implicitHeight : 0
                            }
                        }
                    }
                }
            }
            IconButton {
                id: playlistButton
                objectName: "playlistButton"
                visible: !bar.inFullScreen
                iconName: "dock-right"
                tip: "Show or hide the playlist (Ctrl+L)"
                accessibleName: "Playlist"
                onClicked: app.showPlaylist = !app.showPlaylist
            }
            IconButton {
                id: fullScreenButton
                objectName: "fullScreenButton"
                visible: bar.inFullScreen
                iconName: "fullscreen-exit"
                tip: "Leave full screen (Ctrl+F)"
                accessibleName: "Leave Full Screen"
                onClicked: app.toggleFullScreen()
            }
        }
    }

    function pickerKey(event) {
        return [Qt.Key_Space, Qt.Key_Up, Qt.Key_Down, Qt.Key_Return, Qt.Key_Enter, Qt.Key_Escape]
               .indexOf(event.key) >= 0 && (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
    }

    component OrderPicker: ComboBox {
        required property var m
        model: m.orderNames
        currentIndex: m.orderIndex
        focusPolicy: Qt.TabFocus
        Layout.preferredWidth: 120
        // Reached with Tab, it takes the keys that open and move through its list.
        Keys.onShortcutOverride: (event) => { event.accepted = bar.pickerKey(event) }
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "What happens at the end of a video"
        Accessible.name: "Play order"
        onActivated: function(index) { m.chooseOrder(index) }
    }
    component SpeedPicker: ComboBox {
        required property var m
        model: m.speedNames
        currentIndex: m.speedIndex
        focusPolicy: Qt.TabFocus
        Layout.preferredWidth: 74
        Keys.onShortcutOverride: (event) => { event.accepted = bar.pickerKey(event) }
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Playback speed"
        Accessible.name: "Playback speed"
        onActivated: function(index) { m.chooseSpeed(index) }
    }
    component VolumeControl: RowLayout {
        required property var m
        spacing: 4
        ToolTip.visible: volumeHover.hovered
        ToolTip.delay: 600
        ToolTip.text: "Volume — " + m.volume + "%"
        HoverHandler { id: volumeHover }
        IconButton {
            iconName: m.volume === 0 ? "volume-off" : "volume-high"
            iconSize: 18
            enabled: false
            icon.color: palette.placeholderText
        }
        Slider {
            objectName: "volumeSlider"
            from: 0
            to: 100
            value: m.volume
            focusPolicy: Qt.TabFocus
            Layout.preferredWidth: 90
            stepSize: 5
            // Reached with Tab, it takes the arrows (which skip and change videos elsewhere).
            Keys.onShortcutOverride: (event) => {
                event.accepted = [Qt.Key_Left, Qt.Key_Right, Qt.Key_Up, Qt.Key_Down].indexOf(event.key) >= 0
            }
            Accessible.name: "Volume"
            Accessible.description: m.volume + " percent"
            onMoved: m.setVolume(value)
        }
    }
}
