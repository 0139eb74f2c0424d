import QtQuick
import QtQuick.Controls

// A small bordered button of the tag panel's heading rows, with its help text.
Button {
    property string tip
    font.pixelSize: 11
    padding: 3
    leftPadding: 8
    rightPadding: 8
    focusPolicy: Qt.TabFocus
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tip
}
