import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// One video of the poster grid: the big poster (an accent border on the playing video, a check
// on a selected one), the badge, stars and name, and the tags that fit in two lines.
Item {
    id: tile
    required property var sidebar
    required property string path
    required property string name
    required property bool current
    required property bool selected
    required property int rating
    required property var tags
    required property int tagsFitting
    required property string problem
    required property string bigPoster
    // The keyboard is on this tile.
    property bool keyFocused: false

    objectName: "iconTile:" + name

    Rectangle {
        width: parent.width
        height: stack.height + 6
        radius: 6
        color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.22)
        visible: tile.selected
    }

    ColumnLayout {
        id: stack
        anchors.horizontalCenter: parent.horizontalCenter
        y: 3
        width: 132
        spacing: 4

        Item {
            Layout.preferredWidth: 132
            Layout.preferredHeight: 74
            PosterView {
                anchors.fill: parent
                url: tile.bigPoster
                radius: 4
            }
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: "transparent"
                border.width: 2
                border.color: tile.current ? palette.highlight : "transparent"
            }
            Rectangle {
                visible: tile.selected
                x: 4
                y: 4
                width: 16
                height: 16
                radius: 8
                color: "white"
                IconImage {
                    anchors.centerIn: parent
                    source: "qrc:/icons/check-circle.svg"
                    sourceSize: Qt.size(18, 18)
                    color: palette.highlight
                }
            }
        }
        RowLayout {
            Layout.preferredWidth: 132
            spacing: 3
            Item { Layout.fillWidth: true }
            FileBadge { problem: tile.problem; small: true; visible: tile.problem.length > 0 }
            Label {
                visible: tile.rating > 0
                text: "★".repeat(tile.rating)
                color: "#ffcc00"
                font.pixelSize: 8
            }
            Label {
                text: tile.name
                font.pixelSize: tile.sidebar.caption2Size
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.maximumWidth: 132 - 6
                    - (tile.problem.length > 0 ? 12 : 0) - (tile.rating > 0 ? tile.rating * 8 + 3 : 0)
            }
            Item { Layout.fillWidth: true }
        }
        ChipCluster {
            visible: tile.tags.length > 0
            names: tile.tags
            fitting: tile.tagsFitting
            Layout.preferredWidth: 132
        }
    }

    Rectangle {
        objectName: "tileKeyRing"
        width: parent.width
        height: stack.height + 6
        radius: 6
        color: "transparent"
        border.width: 2
        border.color: palette.highlight
        visible: tile.keyFocused
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: tile.sidebar.model.click(tile.path)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: tile.sidebar.openRowMenu(tile.path)
    }
}
