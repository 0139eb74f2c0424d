import QtQuick
import QtQuick.Controls

// A video's tags wrapped over a few lines of a tile: as many chips as the estimate says fit
// in `maxLines` lines (`fitting` is that count), then "+N" for the rest. Its help text lists every
// name.
Item {
    id: cluster
    property var names: []
    property int fitting: names.length

    implicitHeight: flow.implicitHeight

    Flow {
        id: flow
        width: parent.width
        spacing: 3
        Repeater {
            model: cluster.names.slice(0, cluster.fitting)
            delegate: Label {
                required property string modelData
                objectName: "clusterChip"
                text: modelData
                // A name longer than the tile is wide ends in "…" within it; the help text names
                // it whole.
                width: Math.min(implicitWidth, flow.width)
                elide: Text.ElideRight
                font.pixelSize: 9
                leftPadding: 4
                rightPadding: 4
                topPadding: 1
                bottomPadding: 1
                background: Rectangle {
                    radius: height / 2
                    color: Qt.rgba(palette.placeholderText.r, palette.placeholderText.g, palette.placeholderText.b, 0.18)
                }
            }
        }
        Label {
            visible: cluster.fitting < cluster.names.length
            text: "+" + (cluster.names.length - cluster.fitting)
            font.pixelSize: 9
            color: palette.placeholderText
            leftPadding: 2
            rightPadding: 2
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && cluster.names.length > 0
    ToolTip.delay: 600
    ToolTip.text: cluster.names.join(", ")
}
