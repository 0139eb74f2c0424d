import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The collapsible label of a tag panel section: chevron, icon and title; a click toggles it.
ToolButton {
    id: toggle
    property bool open: true
    property string iconName
    property string title
    signal toggled()

    flat: true
    padding: 2
    focusPolicy: Qt.TabFocus
    contentItem: RowLayout {
        spacing: 4
        IconImage {
            source: toggle.open ? "qrc:/icons/chevron-down.svg" : "qrc:/icons/chevron-right.svg"
            sourceSize: Qt.size(10, 10)
            color: palette.placeholderText
        }
        IconImage {
            source: "qrc:/icons/" + toggle.iconName + ".svg"
            sourceSize: Qt.size(12, 12)
            color: palette.placeholderText
        }
        Label { text: toggle.title; font.pixelSize: 11; font.bold: true; color: palette.placeholderText }
    }
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: (open ? "Hide " : "Show ") + title.toLowerCase()
    Accessible.name: ToolTip.text
    onClicked: toggled()
}
