import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// A video's two Safe/NSFW chips: the current verdict (the user's answer, else the machine's) is
// filled and checked, with a plain check for the user's answer and a circled one for the
// machine's; a click records the user's answer. `verdict` is the sidebar model's verdict().
Row {
    id: chips
    required property var sidebar
    required property string path
    required property var verdict

    spacing: 4
    Repeater {
        model: [{ label: "safe", text: "Safe" }, { label: "nsfw", text: "NSFW" }]
        delegate: AbstractButton {
            id: chip
            required property var modelData
            readonly property bool current: modelData.label === "safe" ? chips.verdict.safeCurrent
                                                                      : chips.verdict.nsfwCurrent
            objectName: "verdictChip:" + modelData.label
            width: 55
            height: 18
            enabled: !(modelData.label === "safe" ? chips.verdict.safeDisabled : chips.verdict.nsfwDisabled)
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            Accessible.name: "Mark " + modelData.text
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: enabled ? "Mark it " + modelData.text + " yourself" : "You marked it " + modelData.text
            onClicked: chips.sidebar.model.mark(chips.path, modelData.label)
            background: Rectangle {
                radius: height / 2
                color: chip.current ? palette.highlight
                     : Qt.rgba(palette.placeholderText.r, palette.placeholderText.g, palette.placeholderText.b,
                               chip.hovered && chip.enabled ? 0.28 : 0.16)
            }
            contentItem: Row {
                leftPadding: 5
                spacing: 2
                IconImage {
                    source: chips.verdict.userMarked ? "qrc:/icons/check.svg" : "qrc:/icons/check-circle-outline.svg"
                    sourceSize: Qt.size(9, 9)
                    color: chip.current ? palette.highlightedText : palette.text
                    opacity: chip.current ? 1 : 0
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    text: chip.modelData.text
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    color: chip.current ? palette.highlightedText : palette.text
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
