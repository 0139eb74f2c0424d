import QtQuick
import QtQuick.Controls

// Five stars: filled up to the current rating. Clicking the current rating's star clears it.
Row {
    id: control
    property int current: 0
    property bool compact: false
    // Gives the text of a star's tooltip and accessible name.
    property var textFor: function(n) { return "" }
    signal chosen(int rating)

    spacing: compact ? 1 : 2

    Repeater {
        model: 5
        delegate: ToolButton {
            readonly property int value: index + 1
            readonly property bool filled: value <= control.current
            display: AbstractButton.IconOnly
            focusPolicy: Qt.TabFocus
            padding: 1
            enabled: control.enabled
            icon.source: filled ? "qrc:/icons/star.svg" : "qrc:/icons/star-outline.svg"
            icon.color: !enabled ? palette.mid : (filled ? "#f5c518" : palette.placeholderText)
            icon.width: control.compact ? 13 : 18
            icon.height: control.compact ? 13 : 18
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: control.textFor(value)
            Accessible.name: control.textFor(value)
            onClicked: control.chosen(value === control.current ? 0 : value)
        }
    }
}
