import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// One profile tag as a chip: with a check mark while every video of the panel carries it (a
// click takes it off), plain while a click adds it. Drawn from plain items, not a styled button:
// a profile can hold thousands of tags, and every one is a chip.
Rectangle {
    id: chip
    required property string tag
    property bool tagged: false
    signal clicked()

    objectName: "tagChip"
    implicitWidth: content.implicitWidth + 16
    implicitHeight: 24
    radius: 6
    color: tagged ? palette.highlight : hover.hovered ? palette.light : palette.button
    border.width: 1
    border.color: activeFocus ? palette.highlight : palette.mid
    activeFocusOnTab: true

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4
        IconImage {
            visible: chip.tagged
            source: chip.tagged ? "qrc:/icons/check.svg" : ""
            sourceSize: Qt.size(12, 12)
            color: palette.highlightedText
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: chip.tag
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: chip.tagged ? palette.highlightedText : palette.buttonText
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: chip.clicked() }
    Keys.onSpacePressed: chip.clicked()
    Keys.onReturnPressed: chip.clicked()
    Keys.onEnterPressed: chip.clicked()

    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: tagged ? "This video is tagged “" + tag + "” — click to take the tag off"
                         : "Click to tag this “" + tag + "”"
    Accessible.role: Accessible.Button
    Accessible.name: tagged ? "Tagged " + tag : "Tag " + tag
    Accessible.onPressAction: chip.clicked()
}
