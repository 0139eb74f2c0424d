import QtQuick

// The ring around a control the keyboard reached with Tab, for controls drawn from plain items
// (a styled button draws its own). It lies over its parent and takes no clicks.
Rectangle {
    readonly property bool shown: !!parent && (parent.visualFocus !== undefined ? parent.visualFocus
                                                                                : parent.activeFocus)
    objectName: "keyRing"
    anchors.fill: parent
    anchors.margins: -1
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: palette.highlight
    visible: shown
}
