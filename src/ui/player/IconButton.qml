import QtQuick
import QtQuick.Controls

// A borderless button that shows one icon, with a tooltip and an accessible name.
ToolButton {
    id: control
    property string iconName
    property string tip
    property string accessibleName: tip
    property int iconSize: 22

    display: AbstractButton.IconOnly
    icon.source: iconName ? "qrc:/icons/" + iconName + ".svg" : ""
    icon.width: iconSize
    icon.height: iconSize
    icon.color: enabled ? palette.buttonText : palette.mid
    focusPolicy: Qt.TabFocus
    padding: 4

    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tip
    Accessible.name: accessibleName
}
