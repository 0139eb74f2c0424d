import QtQuick

// The ring around a control the keyboard reached with Tab, for controls drawn from plain items
// (a styled button draws its own), and for highlighted buttons, whose style draws the keyboard's
// outline in the colour they are filled with: they take it with a gap between. It lies over its
// parent and takes no clicks.
Rectangle {
    readonly property bool shown: !!parent && (parent.visualFocus !== undefined ? parent.visualFocus
                                                                                : parent.activeFocus)
    // The room between the control's edge and the ring.
    property real gap: 1
    objectName: "keyRing"
    anchors.fill: parent
    anchors.margins: -gap
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: palette.highlight
    visible: shown
}
