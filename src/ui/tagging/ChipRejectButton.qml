import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// The ✕ beside a chip: says "not this". Red while the pointer is over its chip, faint otherwise;
// the whole 22 × 22 square takes the click.
Item {
    id: button
    property bool highlighted: false
    property real restingOpacity: 0.55
    property string tip
    property string accessibleName
    signal clicked()

    implicitWidth: 22
    implicitHeight: 22
    activeFocusOnTab: true

    IconImage {
        anchors.centerIn: parent
        source: "qrc:/icons/close-circle.svg"
        sourceSize: Qt.size(15, 15)
        color: button.highlighted || button.activeFocus ? "#d23c32" : palette.placeholderText
        opacity: button.highlighted || button.activeFocus ? 1.0 : button.restingOpacity
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: button.clicked() }
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()

    ToolTip.visible: hover.hovered && tip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tip
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.clicked()
}
