import QtQuick
import QtQuick.Controls

// One profile tag as a button: with a check mark while every video of the panel carries it
// (a click takes it off), plain while a click adds it.
Button {
    id: chip
    required property string tag
    property bool tagged: false

    objectName: "tagChip"
    text: tag
    icon.source: tagged ? "qrc:/icons/check.svg" : ""
    icon.width: 12
    icon.height: 12
    font.pixelSize: 11
    highlighted: tagged
    flat: false
    padding: 4
    leftPadding: 8
    rightPadding: 8
    // As wide as its text, not the style's minimum button width.
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    focusPolicy: Qt.TabFocus

    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: tagged ? "This video is tagged “" + tag + "” — click to take the tag off"
                         : "Click to tag this “" + tag + "”"
    Accessible.name: tagged ? "Tagged " + tag : "Tag " + tag
}
