import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// Where in the video the suggested tag was seen: up to three clock times that jump the player
// there and a count of the rest; or, when the file changed since, one button that asks for a
// fresh look at it.
Row {
    id: line
    property string tag
    property var moments: []
    property int more: 0
    property string moreHelp
    property bool stale: false
    property bool tipsShown: true
    signal jump(real seconds)
    signal refresh()

    objectName: "evidenceMoments"
    spacing: 4
    visible: stale || moments.length > 0

    ToolButton {
        objectName: "momentsChanged"
        visible: line.stale
        flat: true
        padding: 2
        display: AbstractButton.TextBesideIcon
        icon.source: "qrc:/icons/sync.svg"
        icon.width: 10
        icon.height: 10
        icon.color: "#d9822b"
        text: "changed"
        font.pixelSize: 10
        palette.buttonText: "#d9822b"
        focusPolicy: Qt.TabFocus
        ToolTip.visible: hovered && line.tipsShown
        ToolTip.delay: 600
        ToolTip.text: "This video's file has changed since the app looked at it, so the times it found then no longer "
                      + "point at anything. Click to look at the file as it is now."
        onClicked: line.refresh()
    }
    Repeater {
        model: line.stale ? [] : line.moments
        delegate: ToolButton {
            required property var modelData
            objectName: "moment"
            flat: true
            padding: 2
            text: modelData.clock
            contentItem: Label {
                text: modelData.clock
                font.pixelSize: 10
                font.family: "monospace"
                color: palette.placeholderText
            }
            focusPolicy: Qt.TabFocus
            ToolTip.visible: hovered && line.tipsShown
            ToolTip.delay: 600
            ToolTip.text: "Where the app saw “" + line.tag + "” — click to jump there"
            onClicked: line.jump(modelData.start)
        }
    }
    Label {
        objectName: "momentsMore"
        visible: !line.stale && line.more > 0
        anchors.verticalCenter: parent.verticalCenter
        text: "+" + line.more
        font.pixelSize: 10
        font.family: "monospace"
        color: palette.mid
        HoverHandler { id: moreHover }
        ToolTip.visible: moreHover.hovered && line.tipsShown
        ToolTip.delay: 600
        ToolTip.text: line.moreHelp
    }
}
