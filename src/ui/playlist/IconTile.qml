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

    // What gives the tile its height, its tags and its stars (which narrow the name), waits while
    // the pointer rests on the sidebar, so that nothing moves under the pointer; a tile that
    // comes to show another video shows its own at once.
    property string heldPath
    property var heldTags: []
    property int heldFitting: 0
    property int heldRating: 0
    readonly property bool holding: sidebar.layoutHeld && heldPath === path
    readonly property var shownTags: holding ? heldTags : tags
    readonly property int shownFitting: holding ? heldFitting : tagsFitting
    readonly property int shownRating: holding ? heldRating : rating
    Connections {
        target: tile.sidebar
        function onLayoutHeldChanged() {
            if (!tile.sidebar.layoutHeld) {
                tile.heldPath = ""
                return
            }
            tile.heldTags = tile.tags
            tile.heldFitting = tile.tagsFitting
            tile.heldRating = tile.rating
            tile.heldPath = tile.path
        }
    }

    objectName: "iconTile:" + name
    implicitHeight: stack.implicitHeight + 6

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
                visible: tile.shownRating > 0
                text: "★".repeat(tile.shownRating)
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
                    - (tile.problem.length > 0 ? 12 : 0) - (tile.shownRating > 0 ? tile.shownRating * 8 + 3 : 0)
            }
            Item { Layout.fillWidth: true }
        }
        ChipCluster {
            visible: tile.shownTags.length > 0
            names: tile.shownTags
            fitting: tile.shownFitting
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
