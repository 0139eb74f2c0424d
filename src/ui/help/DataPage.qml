import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Where the program keeps what it knows: the support folder and what each part of it holds.
ColumnLayout {
    id: page
    required property var help
    spacing: 14

    Label { text: "Where my data lives"; font.pixelSize: 20; font.weight: Font.DemiBold }
    Label {
        text: "Everything is on this computer, under one folder. Nothing is in the cloud."
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Rectangle {
        radius: 6
        color: Qt.rgba(0.6, 0.63, 0.65, 0.08)
        implicitHeight: folderRow.implicitHeight + 20
        Layout.fillWidth: true
        RowLayout {
            id: folderRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            // A path too long for the row shows its start and its end; Copy Path gives all of it.
            Label {
                objectName: "supportPathText"
                text: page.help.supportPath
                font.family: "monospace"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Button {
                objectName: "openSupportButton"
                text: "Open"
                onClicked: page.help.openSupportFolder()
            }
            Button {
                objectName: "copyPathButton"
                text: "Copy Path"
                onClicked: page.help.copySupportPath()
            }
        }
    }
    ColumnLayout {
        spacing: 0
        Layout.fillWidth: true
        Repeater {
            model: page.help.dataItems
            delegate: ColumnLayout {
                required property var modelData
                spacing: 0
                Layout.fillWidth: true
                RowLayout {
                    objectName: "dataItem"
                    spacing: 12
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    Label {
                        text: modelData.name
                        font.family: "monospace"
                        Layout.preferredWidth: 150
                        Layout.alignment: Qt.AlignTop
                    }
                    Label {
                        text: modelData.what
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                Rectangle {
                    color: Qt.rgba(0.37, 0.39, 0.41, 0.6)
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                }
            }
        }
    }
    Label {
        text: "A library on a network share also keeps a copy of the tags in a hidden .Brindlecast folder, so your other devices can read them. Your tags travel; the duplicate index does not."
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: "creditsText"
        text: "Place names come from GeoNames (geonames.org), under the Creative Commons Attribution 4.0 licence. Brindlecast is free software under the GNU General Public License, version 3 or later; its icons are Material Design Icons under the Apache License 2.0."
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
