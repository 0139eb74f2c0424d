import QtQuick
import QtQuick.Controls

// A video's tags on one line: the first three as chips, then "+N" for the rest; cut at the
// trailing edge. Its help text lists every name.
Item {
    id: chips
    property var names: []
    property real fontSize: 10

    implicitHeight: line.implicitHeight
    clip: true

    Row {
        id: line
        spacing: 4
        Repeater {
            model: chips.names.slice(0, 3)
            delegate: Label {
                required property string modelData
                text: modelData
                font.pixelSize: chips.fontSize
                leftPadding: 5
                rightPadding: 5
                topPadding: 1
                bottomPadding: 1
                background: Rectangle {
                    radius: height / 2
                    color: Qt.rgba(palette.placeholderText.r, palette.placeholderText.g, palette.placeholderText.b, 0.18)
                }
            }
        }
        Label {
            visible: chips.names.length > 3
            text: "+" + (chips.names.length - 3)
            font.pixelSize: chips.fontSize
            color: palette.placeholderText
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: chips.names.join(", ")
}
