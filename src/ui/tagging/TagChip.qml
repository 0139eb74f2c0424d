import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// One profile tag as a chip with its ✕: with a check mark while every video of the panel
// carries it (a click takes it off), plain while a click adds it, struck through while the user
// said the videos are not it (a click takes that back; no ✕). Drawn from plain items, not a
// styled button: a profile can hold thousands of tags, and every one is a chip.
Row {
    id: chip
    required property string tag
    property bool tagged: false
    property bool saidNot: false
    // A chip that has left its list but keeps its room while the pointer rests on the chips.
    property bool gone: false
    // A chip whose tag went on or off the videos while the pointer rests on the chips: it shows
    // its new state where it stood, as wide as it was (the check mark's room as before, no mark),
    // so that nothing moves under the pointer.
    property bool moved: false
    // The panel's chip under the pointer: every chip of that tag lights its ✕.
    property string hoveredTag
    signal clicked()
    signal rejectClicked()
    signal hoverChanged(bool inside)
    // The keyboard came to the chip (Tab): a list that scrolls brings it into view.
    signal keysCame()

    objectName: "tagChip"
    spacing: 3
    // A name longer than the chip's row is wide ends in "…" rather than being cut mid-letter; its
    // tooltip names it whole.
    readonly property real textRoom: parent && parent.width > 0
                                     ? parent.width - 16 - (mark.visible ? mark.width + content.spacing : 0)
                                       - spacing - 22
                                     : Number.POSITIVE_INFINITY
    opacity: gone ? 0 : 1
    enabled: !gone

    Rectangle {
        id: body
        objectName: "tagChipBody"
        implicitWidth: content.implicitWidth + 16
        implicitHeight: 24
        radius: 6
        color: chip.tagged ? palette.highlight : hover.hovered ? palette.light : palette.button
        border.width: 1
        border.color: activeFocus ? palette.highlight : palette.mid
        activeFocusOnTab: true

        Row {
            id: content
            anchors.centerIn: parent
            spacing: chip.saidNot ? 3 : 4
            IconImage {
                id: mark
                visible: chip.moved ? !chip.tagged : chip.tagged || chip.saidNot
                opacity: chip.moved ? 0 : 1
                source: chip.tagged ? "qrc:/icons/check.svg" : chip.saidNot ? "qrc:/icons/undo-variant.svg" : ""
                sourceSize: chip.saidNot ? Qt.size(10, 10) : Qt.size(12, 12)
                color: chip.tagged ? palette.highlightedText : palette.placeholderText
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "tagChipText"
                text: chip.tag
                textFormat: Text.PlainText
                width: Math.min(implicitWidth, Math.max(24, chip.textRoom))
                elide: Text.ElideRight
                font.pixelSize: 11
                font.strikeout: chip.saidNot
                color: chip.tagged ? palette.highlightedText : chip.saidNot ? palette.placeholderText : palette.buttonText
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        TapHandler { onTapped: chip.clicked() }
        onActiveFocusChanged: if (activeFocus) chip.keysCame()
        Keys.onSpacePressed: chip.clicked()
        Keys.onReturnPressed: chip.clicked()
        Keys.onEnterPressed: chip.clicked()

        ToolTip.visible: hover.hovered
        ToolTip.delay: 600
        ToolTip.text: chip.saidNot ? "You said this is NOT “" + chip.tag + "”. Click to take that back."
                    : chip.tagged ? "This video is tagged “" + chip.tag + "” — click to take the tag off"
                    : "Click to tag this “" + chip.tag + "”; the ✕ says it is NOT"
        Accessible.role: Accessible.Button
        Accessible.name: chip.saidNot ? "Take back not " + chip.tag : chip.tagged ? "Tagged " + chip.tag : "Tag " + chip.tag
        Accessible.onPressAction: chip.clicked()
    }

    ChipRejectButton {
        objectName: "tagChipReject"
        visible: !chip.saidNot
        anchors.verticalCenter: body.verticalCenter
        highlighted: chip.hoveredTag === chip.tag
        tip: chip.tagged ? "Wrong — takes “" + chip.tag + "” off and records it as NOT this"
                         : "Not “" + chip.tag + "” — records a negative example for training"
        accessibleName: "Not " + chip.tag
        onClicked: chip.rejectClicked()
    }
    // The said-not chip keeps the ✕'s room so that rows do not shift.
    Item { visible: chip.saidNot; width: 22; height: 22 }

    HoverHandler {
        id: hover
        onHoveredChanged: chip.hoverChanged(hovered)
    }
}
