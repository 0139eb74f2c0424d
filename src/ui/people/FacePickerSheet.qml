import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// Chooses a person's picture among the stored faces most like them, best match first.
Dialog {
    id: sheet
    objectName: "facePickerSheet"
    required property var model
    property string personName: ""

    modal: true
    Overlay.modal: Rectangle { color: "#99000000" }
    width: 560
    anchors.centerIn: parent
    padding: 16
    closePolicy: Popup.CloseOnEscape

    function openFor(name) {
        personName = name
        open()
        sheet.model.loadSimilarFaces(name)
    }

    Connections {
        target: sheet.model
        function onFaceApplied() { sheet.close() }
    }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label { text: "Pick a face for " + sheet.personName; font.bold: true; font.pixelSize: 15 }
                Label {
                    text: "Faces the app has seen that look most like " + sheet.personName + " — best match first."
                    font.pixelSize: 11
                    color: palette.placeholderText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            IconButton { iconName: "close-circle"; tip: "Close"; onClicked: sheet.close() }
        }
        RowLayout {
            visible: sheet.model.pickerLoading
            spacing: 8
            Layout.topMargin: 30
            Layout.bottomMargin: 30
            BusyIndicator { running: visible; implicitWidth: 20; implicitHeight: 20 }
            Label { text: "Searching faces the app has seen…"; font.pixelSize: 11; color: palette.placeholderText }
        }
        ScrollView {
            visible: !sheet.model.pickerLoading && sheet.model.pickerFaces.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(360, pickerGrid.implicitHeight + 4)
            clip: true
            GridLayout {
                id: pickerGrid
                columns: 6
                rowSpacing: 10
                Repeater {
                    model: sheet.model.pickerFaces
                    delegate: AbstractButton {
                        required property var modelData
                        objectName: "pickerFace"
                        implicitWidth: 78
                        implicitHeight: 72
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Use this face for " + sheet.personName
                        contentItem: Item {
                            FaceCircle {
                                anchors.centerIn: parent
                                size: 68
                                ringed: true
                                ringWidth: 1
                                ringColor: Qt.rgba(0.5, 0.5, 0.5, 0.25)
                                source: modelData.thumbnail
                            }
                            BusyIndicator { anchors.centerIn: parent; running: sheet.model.applying; visible: running; implicitWidth: 20; implicitHeight: 20 }
                        }
                        onClicked: sheet.model.applyFace(sheet.personName, modelData.hash)
                    }
                }
            }
        }
        Label {
            visible: !sheet.model.pickerLoading && sheet.model.pickerFaces.length > 0
            text: "Click a face to use it. It also joins " + sheet.personName + "'s recognition, so matching improves from that angle too."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            font.pixelSize: 11
            color: palette.placeholderText
        }
        ColumnLayout {
            visible: !sheet.model.pickerLoading && sheet.model.pickerFaces.length === 0
            spacing: 8
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.bottomMargin: 20
            IconImage {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/icons/help-circle-outline.svg"
                sourceSize.width: 34
                sourceSize.height: 34
                color: palette.placeholderText
            }
            Label { objectName: "noSimilarFaces"; Layout.alignment: Qt.AlignHCenter; text: "No similar faces found yet."; font.pixelSize: 11; font.bold: true }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "The app has not seen " + sheet.personName + " clearly enough to rank faces. Choose a photo file instead, and the faces will build up as videos are played."
                font.pixelSize: 11
                color: palette.placeholderText
            }
            Button { Layout.alignment: Qt.AlignHCenter; text: "Cancel"; onClicked: sheet.close() }
        }
    }
}
