import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// One video of the list: poster, badge, stars, name, duplicate mark and tags, then the verdict,
// remark, date and size columns that the width allows. A click selects (and plays on a plain click); a secondary
// click opens the row menu.
Rectangle {
    id: row
    required property var sidebar   // the PlaylistSidebar
    required property int index
    required property string path
    required property string name
    required property bool current
    required property bool selected
    required property int rating
    required property var tags
    required property string problem
    required property bool duplicate
    required property string date
    required property string size
    required property string poster
    // The keyboard is on this row.
    property bool keyFocused: false
    // The chips and the remark follow the analysis records and the engine's phase.
    readonly property var verdict: { sidebar.model.verdictRevision; return sidebar.model.verdict(path) }

    // The tag line shows once the video has tags; while the pointer rests on the sidebar the row
    // keeps its height until the pointer moves.
    property bool tagsShown: tags.length > 0
    Binding on tagsShown {
        when: !row.sidebar.layoutHeld
        value: row.tags.length > 0
        restoreMode: Binding.RestoreNone
    }

    objectName: "videoRow:" + name
    implicitHeight: Math.max(sidebar.model.showPoster ? 46 : 34, nameCell.implicitHeight + 10)
    color: selected ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.25)
         : current ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.18)
         : hover.hovered ? Qt.rgba(palette.placeholderText.r, palette.placeholderText.g, palette.placeholderText.b, 0.1)
         : "transparent"

    // Read when the row comes on screen, and again when a reused row shows another video.
    Component.onCompleted: sidebar.model.rows.loadInfo(index)
    onPathChanged: {
        sidebar.model.rows.loadInfo(index)
        // A reused row shows another video: its own tags, not those held for the one before.
        Qt.callLater(function() { row.tagsShown = row.tags.length > 0 })
    }

    Rectangle {
        width: 3
        height: parent.height
        color: palette.highlight
        visible: row.current
    }

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        spacing: 0

        // Name cell: poster, the title line and the tags; only the name gives way when space is
        // short.
        Item {
            id: nameCell
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: Math.max(posterView.visible ? 36 : 0, texts.implicitHeight)
            clip: true
            PosterView {
                id: posterView
                visible: row.sidebar.model.showPoster
                url: visible ? row.poster : ""
                width: 64
                height: 36
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                id: texts
                x: posterView.visible ? 72 : 0
                width: nameCell.width - x - 4
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Row {
                    id: titleLine
                    spacing: 4
                    width: parent.width
                    readonly property real others: (badge.visible ? badge.width + spacing : 0)
                                                    + (stars.visible ? stars.implicitWidth + spacing : 0)
                                                    + (dupe.visible ? dupe.width + spacing : 0)
                    FileBadge {
                        id: badge
                        problem: row.problem
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        id: stars
                        visible: row.rating > 0
                        text: "★".repeat(row.rating)
                        color: "#ffcc00"
                        font.pixelSize: row.sidebar.captionSize - 1
                        anchors.verticalCenter: parent.verticalCenter
                        HoverHandler { id: starsHover }
                        ToolTip.visible: starsHover.hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Rated " + row.rating + " of 5 stars"
                    }
                    Label {
                        objectName: "rowName"
                        text: row.name
                        elide: Text.ElideMiddle
                        font.weight: row.current ? Font.DemiBold : Font.Normal
                        width: Math.min(implicitWidth, titleLine.width - titleLine.others)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    IconImage {
                        id: dupe
                        visible: row.duplicate
                        source: "qrc:/icons/content-duplicate.svg"
                        sourceSize: Qt.size(11, 11)
                        color: "#ff9f0a"
                        anchors.verticalCenter: parent.verticalCenter
                        HoverHandler { id: dupeHover }
                        ToolTip.visible: dupeHover.hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Another copy of this file is in the index"
                    }
                }
                ChipRow {
                    visible: row.tagsShown
                    names: row.tags
                    fontSize: row.sidebar.caption2Size
                    width: parent.width
                }
            }
        }
        Label {
            visible: row.sidebar.model.showDate
            text: row.date
            horizontalAlignment: Text.AlignRight
            font.pixelSize: row.sidebar.caption2Size
            color: palette.placeholderText
            Layout.preferredWidth: 78
        }
        Label {
            visible: row.sidebar.model.showSize
            text: row.size
            horizontalAlignment: Text.AlignRight
            font.pixelSize: row.sidebar.caption2Size
            color: palette.placeholderText
            Layout.preferredWidth: 62
        }
        Item {
            visible: row.sidebar.model.showVerdict
            Layout.preferredWidth: 116
            Layout.fillHeight: true
            ClassifyChips {
                anchors.centerIn: parent
                sidebar: row.sidebar
                path: row.path
                verdict: row.verdict
            }
        }
        Label {
            objectName: "verdictRemark"
            visible: row.sidebar.model.showRemark
            text: row.verdict.remark
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: row.sidebar.caption2Size
            color: palette.placeholderText
            Layout.preferredWidth: row.sidebar.model.remarkWidth
        }
        Item { Layout.preferredWidth: 22 }
    }

    Rectangle {
        objectName: "rowKeyRing"
        anchors.fill: parent
        color: "transparent"
        radius: 3
        border.width: 2
        border.color: palette.highlight
        visible: row.keyFocused
    }

    HoverHandler { id: hover }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: row.sidebar.model.click(row.path)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.sidebar.openRowMenu(row.path)
    }
}
