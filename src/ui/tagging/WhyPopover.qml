import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// Why a tag was suggested: the source, then the explanation the built-in engine rebuilt from
// the video's cached frames (sentences, the phrases and numbers behind it, the frames that
// agreed), or why there is none.
Popup {
    id: popover
    required property var model

    objectName: "whyPopover"
    width: 320
    padding: 12
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    contentItem: ColumnLayout {
        spacing: 7

        RowLayout {
            spacing: 6
            IconImage {
                source: "qrc:/icons/" + popover.model.whyIcon + ".svg"
                sourceSize: Qt.size(12, 12)
                color: palette.windowText
            }
            Label { objectName: "whyTitle"; text: popover.model.whyTag; font.bold: true; font.pixelSize: 13 }
            Label { text: popover.model.whySourceName; font.pixelSize: 11; color: palette.placeholderText }
            Item { Layout.fillWidth: true }
        }

        RowLayout {
            visible: popover.model.whyLoading
            spacing: 6
            BusyIndicator { running: parent.visible; Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
            Label { text: "Recomputing from the cached frames…"; font.pixelSize: 11 }
        }

        Label {
            objectName: "whyMessage"
            visible: text.length > 0
            text: popover.model.whyMessage
            font.pixelSize: 11
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "whySentences"
            visible: popover.model.whyHasValue
            text: popover.model.whySentences
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Repeater {
            model: popover.model.whyRows
            delegate: ColumnLayout {
                required property var modelData
                spacing: 1
                Layout.fillWidth: true
                Label { text: modelData.label; font.pixelSize: 10; color: palette.placeholderText }
                Label { text: modelData.value; font.pixelSize: 11; wrapMode: Text.Wrap; Layout.fillWidth: true }
            }
        }

        Rectangle {
            visible: popover.model.whyHits.length > 0
            Layout.fillWidth: true
            height: 1
            color: palette.mid
        }
        Label {
            visible: popover.model.whyHits.length > 0
            text: "Frames that agreed — strongest first"
            font.pixelSize: 10
            color: palette.placeholderText
        }
        Repeater {
            model: popover.model.whyHits
            delegate: RowLayout {
                required property var modelData
                spacing: 6
                Label { text: modelData.clock; font.pixelSize: 10; font.family: "monospace"; color: palette.placeholderText }
                Label { text: modelData.margin; font.pixelSize: 10 }
            }
        }
        ColumnLayout {
            visible: popover.model.whyRest.length > 0
            spacing: 1
            Label { text: "The rest"; font.pixelSize: 10; color: palette.placeholderText }
            Label { objectName: "whyRest"; text: popover.model.whyRest; font.pixelSize: 11 }
        }
    }
}
