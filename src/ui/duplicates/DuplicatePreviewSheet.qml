import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brindlecast.Native

// Plays one copy of a set in a player of its own, with one line of facts about the file.
Popup {
    id: sheet
    objectName: "previewSheet"
    required property var preview
    property string path: ""

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: "#99000000" }
    padding: 0
    closePolicy: Popup.CloseOnEscape

    onOpened: { preview.show(path); doneButton.forceActiveFocus() }
    onClosed: preview.done()

    ColumnLayout {
        spacing: 0
        VideoSurface {
            objectName: "previewSurface"
            Layout.preferredWidth: 640
            Layout.preferredHeight: 380
            engine: sheet.preview.engine
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 10
            Label {
                objectName: "previewName"
                Layout.fillWidth: true
                text: sheet.preview.fileName
                elide: Text.ElideRight
            }
            Button {
                id: doneButton
                objectName: "previewDone"
                text: "Done"
                highlighted: true
                onClicked: sheet.close()
                Keys.onReturnPressed: sheet.close()
                Keys.onEnterPressed: sheet.close()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.bottomMargin: 10
            spacing: 12
            Label {
                objectName: "previewInfo"
                Layout.fillWidth: true
                text: sheet.preview.info
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: palette.placeholderText
            }
        }
    }
}
