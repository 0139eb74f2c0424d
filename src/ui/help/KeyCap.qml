import QtQuick
import QtQuick.Controls

// One key of the shortcut table on a small key-shaped chip; a mouse gesture is plain text.
Item {
    id: cap
    required property string text
    readonly property bool gesture: ["double-click", "Ctrl-click", "Shift-click"].indexOf(text) >= 0

    implicitWidth: gesture ? Math.max(34, plain.implicitWidth) : label.implicitWidth + 12
    implicitHeight: gesture ? plain.implicitHeight : label.implicitHeight + 4

    Label {
        id: plain
        objectName: "keyGesture"
        visible: cap.gesture
        anchors.centerIn: parent
        text: cap.text
        font.pixelSize: 11
        color: palette.placeholderText
    }
    Rectangle {
        objectName: "keyChip"
        visible: !cap.gesture
        anchors.fill: parent
        radius: 4
        color: Qt.rgba(0.6, 0.63, 0.65, 0.12)
        border.color: Qt.rgba(0.6, 0.63, 0.65, 0.25)
        border.width: 0.5
        Label {
            id: label
            anchors.centerIn: parent
            text: cap.text
            font.family: "monospace"
            font.pixelSize: 11
        }
    }
}
