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
                focusPolicy: Qt.NoFocus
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
            spacing: 10
            Layout.fillWidth: true

            IconButton {
                objectName: "libraryToggle"
                visible: !bar.inFullScreen
                iconName: "dock-left"
                text: "Library"
                tip: "Show or hide the library (Ctrl+N)"
                accessibleName: app.showLibrary ? "Hide library" : "Show library"
                onClicked: app.showLibrary = !app.showLibrary
            }
            IconButton {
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
                objectName: "starRating"
                current: bar.model.rating
                enabled: bar.model.canRate
                textFor: function(n) { return bar.model.starText(n) }
                onChosen: function(rating) { bar.model.rate(rating) }
                ToolTip.text: "Rate this video"
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            IconButton {
                objectName: "previousButton"
                iconName: "skip-previous"
                tip: "Previous video (↑)"
                accessibleName: "Previous video"
                onClicked: bar.model.previous()
            }
            IconButton {
                objectName: "backButton"
                iconName: bar.model.backIcon
                tip: "Back " + bar.model.skipSeconds + "s (←)"
                accessibleName: "Back " + bar.model.skipSeconds + " seconds"
                onClicked: bar.model.skipBack()
            }
            IconButton {
                objectName: "playButton"
                iconName: bar.model.playing ? "pause" : "play"
                iconSize: 28
                tip: bar.model.playing ? "Pause (space)" : "Play (space)"
                accessibleName: bar.model.playing ? "Pause" : "Play"
                onClicked: bar.model.togglePlayPause()
            }
            IconButton {
                objectName: "forwardButton"
                iconName: bar.model.forwardIcon
                tip: "Forward " + bar.model.skipSeconds + "s (→)"
                accessibleName: "Forward " + bar.model.skipSeconds + " seconds"
                onClicked: bar.model.skipForward()
            }
            IconButton {
                objectName: "nextButton"
                iconName: "skip-next"
                tip: "Next video (↓)"
                accessibleName: "Next video"
                onClicked: bar.model.next()
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            ComboBox {
                objectName: "orderPicker"
                model: bar.model.orderNames
                currentIndex: bar.model.orderIndex
                focusPolicy: Qt.NoFocus
                Layout.preferredWidth: 120
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "What happens at the end of a video"
                Accessible.name: "Play order"
                onActivated: function(index) { bar.model.chooseOrder(index) }
            }
            ComboBox {
                objectName: "speedPicker"
                model: bar.model.speedNames
                currentIndex: bar.model.speedIndex
                focusPolicy: Qt.NoFocus
                Layout.preferredWidth: 74
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Playback speed"
                Accessible.name: "Playback speed"
                onActivated: function(index) { bar.model.chooseSpeed(index) }
            }
            RowLayout {
                spacing: 4
                ToolTip.visible: volumeHover.hovered
                ToolTip.delay: 600
                ToolTip.text: "Volume — " + bar.model.volume + "%"
                HoverHandler { id: volumeHover }
                IconButton {
                    iconName: bar.model.volume === 0 ? "volume-off" : "volume-high"
                    iconSize: 18
                    enabled: false
                    icon.color: palette.placeholderText
                }
                Slider {
                    objectName: "volumeSlider"
                    from: 0
                    to: 100
                    value: bar.model.volume
                    focusPolicy: Qt.NoFocus
                    Layout.preferredWidth: 90
                    Accessible.name: "Volume"
                    Accessible.description: bar.model.volume + " percent"
                    onMoved: bar.model.setVolume(value)
                }
            }
            IconButton {
                objectName: "playlistButton"
                visible: !bar.inFullScreen
                iconName: "dock-right"
                tip: "Show or hide the playlist (Ctrl+L)"
                accessibleName: "Playlist"
                onClicked: app.showPlaylist = !app.showPlaylist
            }
            IconButton {
                objectName: "fullScreenButton"
                visible: bar.inFullScreen
                iconName: "fullscreen-exit"
                tip: "Leave full screen (⌘F)".replace("⌘", "Ctrl+")
                accessibleName: "Leave Full Screen"
                onClicked: app.toggleFullScreen()
            }
        }
    }
}
