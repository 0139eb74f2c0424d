import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Brindlecast.Native

// The panel over the video that shows what was said in it: the stored transcript lines with
// their times, a search over every transcript of the profile, and a click on a line plays the
// video from there. It also asks for a transcription of the playing video and shows how it goes.
Item {
    id: panel
    required property var player

    // The window's shared objects (inside the model these names are its own properties).
    readonly property var sharedJournal: journal
    readonly property var sharedLibrary: library
    readonly property TranscriptPanelModel model: TranscriptPanelModel {
        player: panel.player
        journal: panel.sharedJournal
        library: panel.sharedLibrary
        transcribingPath: transcripts.transcribingPath
        progressText: transcripts.transcribeProgressText
        lineCounts: transcripts.transcriptLines
        outcomePath: transcripts.outcomePath
        outcomeText: transcripts.outcomeText
    }

    implicitHeight: frame.implicitHeight + 14

    // Typing goes to the search field at once when the panel opens by keyboard.
    function focusSearch() { search.forceActiveFocus() }

    Pane {
        id: frame
        objectName: "transcriptPanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.bottomMargin: 14
        padding: 14
        // Opaque: with nothing to blur the picture behind it, a moving video seen through the
        // panel would make its text and chips hard to read.
        background: Rectangle {
            objectName: "panelBackground"
            radius: 12
            color: palette.window
            border.color: palette.mid
            border.width: 1
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 6

            // The title, the transcription control, the search and the close button on one line;
            // where the panel is too narrow for all of them, the search takes a line of its own.
            GridLayout {
                id: header
                readonly property bool narrow: frame.availableWidth < 520
                columns: 3
                columnSpacing: 10
                rowSpacing: 6
                Layout.fillWidth: true

                RowLayout {
                    spacing: 10
                    Layout.row: 0
                    Layout.column: 0
                    Layout.fillWidth: true
                    Label {
                        objectName: "transcriptTitle"
                        text: "Transcript"
                        font.bold: true
                        font.pixelSize: 15
                    }
                    Label {
                        objectName: "transcriptStatus"
                        text: panel.model.statusText
                        visible: text.length > 0
                        color: palette.placeholderText
                        font.family: "DejaVu Sans Mono"
                        // In a narrow window the status gives way before the search field does.
                        // The layout gives whole pixels, so its width is rounded up: rounded
                        // down, the text would be a fraction too wide and cut short.
                        elide: Text.ElideRight
                        Layout.minimumWidth: 0
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.fillWidth: true
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                    }
                    // Transcribe the playing video, or stop the run that transcribes it.
                    Button {
                        objectName: "transcribeButton"
                        visible: !panel.model.transcribingThis
                        text: panel.model.transcribeTitle
                        enabled: panel.model.canTranscribe
                        focusPolicy: Qt.TabFocus
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Write down what is said in this video, with the times. The model runs on this computer; nothing is uploaded."
                        onClicked: panel.model.transcribe()
                    }
                    Button {
                        objectName: "cancelTranscriptionButton"
                        visible: panel.model.transcribingThis
                        text: "Cancel"
                        focusPolicy: Qt.TabFocus
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Stop transcribing. Nothing is written for half a transcript."
                        onClicked: panel.model.cancelTranscription()
                    }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
                }
                RowLayout {
                    spacing: 10
                    Layout.row: header.narrow ? 1 : 0
                    Layout.column: header.narrow ? 0 : 1
                    Layout.columnSpan: header.narrow ? 3 : 1
                    Layout.fillWidth: header.narrow
                    IconImage {
                        source: "qrc:/icons/magnify.svg"
                        sourceSize: Qt.size(18, 18)
                        color: palette.placeholderText
                    }
                    TextField {
                        id: search
                        objectName: "transcriptSearch"
                        placeholderText: "Search what was said"
                        Layout.preferredWidth: 240
                        Layout.maximumWidth: header.narrow ? -1 : 240
                        Layout.minimumWidth: 80
                        Layout.fillWidth: true
                        text: panel.model.typed
                        onTextEdited: panel.model.typed = text
                        Accessible.name: "Search what was said"
                        Keys.onEscapePressed: function(event) {
                            if (text.length > 0) {
                                panel.model.typed = ""
                                event.accepted = true
                            } else {
                                event.accepted = false
                            }
                        }
                    }
                }
                IconButton {
                    objectName: "closeTranscriptButton"
                    Layout.row: 0
                    Layout.column: 2
                    iconName: "close-circle"
                    iconSize: 20
                    icon.color: palette.placeholderText
                    tip: "Close the transcript"
                    onClicked: app.showTranscriptPanel = false
                }
            }

            // How the last transcription of this video ended, or why it could not start.
            Label {
                objectName: "transcriptJobNotice"
                visible: text.length > 0
                text: panel.model.noticeText
                color: palette.placeholderText
                font.pixelSize: 11
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }

            Label {
                objectName: "transcriptEmptyText"
                visible: panel.model.rows.count === 0
                text: panel.model.emptyText
                color: palette.placeholderText
                wrapMode: Text.WordWrap
                topPadding: 6
                bottomPadding: 6
                Layout.fillWidth: true
            }

            ListView {
                id: list
                objectName: "transcriptLines"
                visible: panel.model.rows.count > 0
                model: panel.model.rows
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                // Rounded up, as the status's width: a fraction short, the list would scroll.
                Layout.preferredHeight: Math.min(Math.ceil(contentHeight), 190)
                ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property double start
                    required property double end
                    required property string lineText
                    required property string timeText
                    required property string tip
                    required property string videoName
                    readonly property bool isPlaying: videoName.length === 0
                                                      && panel.model.position >= start && panel.model.position < end

                    width: ListView.view.width - (list.ScrollBar.vertical.visible ? list.ScrollBar.vertical.width : 0)
                    topPadding: 2
                    bottomPadding: 2
                    leftPadding: 6
                    rightPadding: 6
                    focusPolicy: Qt.TabFocus
                    Accessible.name: timeText + " " + lineText
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: tip
                    onClicked: panel.model.playFrom(index)
                    // Space stays the player's play and pause; Return plays from the focused line.
                    Keys.onReturnPressed: panel.model.playFrom(index)
                    Keys.onEnterPressed: panel.model.playFrom(index)

                    background: Rectangle {
                        radius: 5
                        color: row.isPlaying ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.18)
                             : row.hovered || row.visualFocus ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        Label {
                            text: row.timeText
                            color: palette.placeholderText
                            font.family: "DejaVu Sans Mono"
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: 58
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            text: row.lineText
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            visible: row.videoName.length > 0
                            text: row.videoName
                            color: palette.placeholderText
                            font.pixelSize: 11
                            elide: Text.ElideMiddle
                            Layout.maximumWidth: 180
                            Layout.alignment: Qt.AlignTop
                        }
                    }
                }
            }
        }
    }
}
