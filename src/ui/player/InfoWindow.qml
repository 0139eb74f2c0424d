import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The "Video Info" window: the page of one video (info), or a placeholder when there is none.
DarkWindow {
    id: window
    objectName: "infoWindow"
    required property var info

    title: "Video Info"
    width: 520
    height: 560
    minimumWidth: 520
    maximumWidth: 520
    minimumHeight: 560
    maximumHeight: 560

    onVisibleChanged: info.active = visible
    Component.onCompleted: info.active = visible

    readonly property color secondary: palette.placeholderText
    readonly property color tertiary: palette.mid

    // The tag panel is the player window's: Ctrl+T here opens it there, as the hint says.
    Shortcut {
        sequence: mainMenu.keys("tagPanel")
        enabled: window.info.hasVideo && mainMenu.profileOpen
        onActivated: {
            app.showTagPanel = true
            brindlecast.openWindow("player")
        }
    }
    // Closes as every other window of the program does.
    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        onActivated: window.close()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: window.info.hasVideo
        onActivated: window.close()
    }

    // Inline components do not see the window's ids: they take their colours from the palette
    // they inherit, or from the one who uses them.
    component SectionTitle: Label {
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: palette.placeholderText
        Layout.topMargin: 6
    }

    component Value: TextArea {
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        background: null
        padding: 0
        font.pixelSize: 13
    }

    component Rows: ColumnLayout {
        id: rows
        property var model: []
        spacing: 4
        Layout.fillWidth: true
        Repeater {
            model: rows.model
            delegate: RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: modelData.label
                    color: palette.placeholderText
                    font.pixelSize: 13
                    Layout.preferredWidth: 96
                    Layout.alignment: Qt.AlignTop
                }
                Value {
                    objectName: "infoValue_" + modelData.label
                    text: modelData.value
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                }
            }
        }
    }

    component Chip: Rectangle {
        property alias text: chipLabel.text
        property alias textColor: chipLabel.color
        implicitWidth: chipLabel.implicitWidth + 14
        implicitHeight: chipLabel.implicitHeight + 6
        radius: 5
        Label {
            id: chipLabel
            anchors.centerIn: parent
            font.pixelSize: 11
        }
    }

    ColumnLayout {
        objectName: "infoPlaceholder"
        anchors.centerIn: parent
        visible: !window.info.hasVideo
        spacing: 8
        IconImage {
            source: "qrc:/icons/information-outline.svg"
            sourceSize: Qt.size(28, 28)
            color: window.tertiary
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "No video selected"
            color: window.secondary
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Pick a video in the playlist, or play one."
            font.pixelSize: 11
            color: window.tertiary
            Layout.alignment: Qt.AlignHCenter
        }
    }

    ColumnLayout {
        objectName: "infoPage"
        anchors.fill: parent
        anchors.margins: 18
        visible: window.info.hasVideo
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Rectangle {
                Layout.preferredWidth: 104
                Layout.preferredHeight: 59
                Layout.alignment: Qt.AlignTop
                radius: 6
                color: Qt.rgba(window.secondary.r, window.secondary.g, window.secondary.b, 0.15)
                clip: true
                Image {
                    objectName: "infoPoster"
                    anchors.fill: parent
                    source: window.info.poster
                    fillMode: Image.PreserveAspectCrop
                    visible: status === Image.Ready
                }
                IconImage {
                    anchors.centerIn: parent
                    visible: window.info.poster.length === 0
                    source: "qrc:/icons/filmstrip.svg"
                    sourceSize: Qt.size(24, 24)
                    color: window.secondary
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Label {
                    objectName: "infoName"
                    text: window.info.name
                    font.pixelSize: 15
                    font.bold: true
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    text: window.info.folder
                    font.pixelSize: 11
                    color: window.secondary
                    elide: Text.ElideLeft
                    Layout.fillWidth: true
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: window.palette.mid; opacity: 0.6 }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // The page's full height, wrapped lines and margins included, so its last line can
            // always be scrolled to.
            contentHeight: infoColumn.implicitHeight + 8
            clip: true

            ColumnLayout {
                id: infoColumn
                width: scroller.availableWidth
                spacing: 6

                SectionTitle { text: "File"; Layout.topMargin: 0 }
                Rows { model: window.info.fileRows }

                SectionTitle { text: "When" }
                Rows { model: window.info.whenRows }

                SectionTitle { text: "Tags" }
                Flow {
                    objectName: "infoTags"
                    visible: window.info.tags.length > 0
                    spacing: 6
                    Layout.fillWidth: true
                    Repeater {
                        model: window.info.tags
                        delegate: Chip {
                            text: modelData
                            textColor: window.palette.text
                            color: Qt.rgba(window.palette.highlight.r, window.palette.highlight.g,
                                           window.palette.highlight.b, 0.15)
                        }
                    }
                }
                Label {
                    visible: window.info.tags.length === 0
                    text: window.info.noTagsText
                    font.pixelSize: 13
                    color: window.secondary
                }
                Label {
                    objectName: "infoRejected"
                    visible: text !== ""
                    text: window.info.rejectedText
                    font.pixelSize: 11
                    color: window.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    visible: window.info.readings.length > 0
                    text: "Read from the file"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: window.secondary
                    Layout.topMargin: 4
                }
                Flow {
                    objectName: "infoReadings"
                    visible: window.info.readings.length > 0
                    spacing: 6
                    Layout.fillWidth: true
                    Repeater {
                        model: window.info.readings
                        delegate: Chip {
                            text: modelData
                            textColor: window.secondary
                            color: Qt.rgba(window.secondary.r, window.secondary.g, window.secondary.b, 0.12)
                        }
                    }
                }

                SectionTitle { text: "The engine" }
                Rows { objectName: "infoEngineRows"; model: window.info.engineRows }
                Label {
                    objectName: "infoEngineText"
                    visible: text !== ""
                    text: window.info.engineText
                    font.pixelSize: 13
                    color: window.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                SectionTitle { text: "Where" }
                Value {
                    objectName: "infoFullPath"
                    text: window.info.path
                    font.family: "monospace"
                    font.pixelSize: 11
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "infoKeyLine"
                    text: window.info.keyLine
                    font.pixelSize: 10
                    color: window.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: window.palette.mid; opacity: 0.6 }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Button {
                objectName: "infoCopyButton"
                text: window.info.copyTitle
                enabled: !window.info.copied
                onClicked: window.info.copyPath()
            }
            Button {
                objectName: "infoRevealButton"
                text: "Reveal in the file manager"
                onClicked: window.info.reveal()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "infoDoneButton"
                text: "Done"
                highlighted: true
                KeyRing { gap: 3 }
                onClicked: window.close()
            }
        }
    }
}
