import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The look-alike candidates at the end of a tag playlist: videos from anywhere in the library
// that the AI believes look like the open tag's. A click previews one in the player without
// leaving the playlist; Accept tags it, ✕ records that it is not this tag. In list style one row
// per candidate, in icons style a grid of tiles.
Rectangle {
    id: lookAlikes
    required property var sidebar
    required property bool asTiles
    readonly property var model: sidebar.model
    readonly property string tag: model.openTag

    objectName: asTiles ? "lookAlikeGrid" : "lookAlikeList"
    visible: model.lookAlikeShown
    implicitHeight: visible ? stack.implicitHeight + (asTiles ? 12 : 6) : 0
    color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.04)

    ColumnLayout {
        id: stack
        width: parent.width
        spacing: lookAlikes.asTiles ? 6 : 0
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.dark }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: lookAlikes.asTiles ? 0 : 8
            Layout.bottomMargin: lookAlikes.asTiles ? 0 : 2
            spacing: 6
            IconImage {
                source: "qrc:/icons/auto-fix.svg"
                sourceSize: Qt.size(11, 11)
                color: palette.highlight
            }
            Label {
                text: "AI SUGGESTED — not yet tagged by you"
                font.pixelSize: lookAlikes.sidebar.captionSize
                font.weight: Font.DemiBold
                color: palette.highlight
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            BusyIndicator {
                objectName: "lookAlikeSpinner"
                visible: lookAlikes.model.aiLoading
                running: visible
                padding: 0
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
            }
        }
        Label {
            objectName: "lookAlikeIntro"
            text: lookAlikes.asTiles
                  ? "Look-alikes for “" + lookAlikes.tag + "” from anywhere in your library."
                  : "Candidates the AI believes look like “" + lookAlikes.tag
                    + "” from anywhere in your library. Accept the right ones; ✕ the wrong ones to teach it."
            wrapMode: Text.Wrap
            font.pixelSize: lookAlikes.sidebar.caption2Size
            color: palette.placeholderText
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.bottomMargin: lookAlikes.asTiles ? 0 : 4
        }
        Label {
            objectName: "lookAlikeNote"
            readonly property bool empty: lookAlikes.model.aiCandidates.length === 0
            visible: (empty && !lookAlikes.model.aiLoading)
                     || (!lookAlikes.asTiles && !empty && lookAlikes.model.aiNote !== "")
            text: empty && lookAlikes.model.aiNote === "" ? "No candidates found above the confidence bar."
                                                          : lookAlikes.model.aiNote
            wrapMode: Text.Wrap
            font.pixelSize: lookAlikes.sidebar.caption2Size
            color: palette.mid
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 6
        }
        // The rows (list style).
        Repeater {
            model: lookAlikes.asTiles ? [] : lookAlikes.model.aiCandidates
            delegate: Rectangle {
                id: candidateRow
                required property var modelData
                objectName: "lookAlikeRow:" + modelData.name
                Layout.fillWidth: true
                implicitHeight: rowLine.implicitHeight + 6
                color: modelData.previewing ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.18)
                                            : "transparent"
                Rectangle { width: 3; height: parent.height; color: candidateRow.modelData.previewing ? palette.highlight : "transparent" }
                TapHandler { onTapped: lookAlikes.model.previewLookAlike(candidateRow.modelData.key) }
                HoverHandler { id: rowHover }
                ToolTip.visible: rowHover.hovered
                ToolTip.delay: 800
                ToolTip.text: "Click the row to preview it here — the playlist stays put"
                RowLayout {
                    id: rowLine
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 3
                    anchors.bottomMargin: 3
                    spacing: 8
                    Picture {
                        candidate: candidateRow.modelData
                        big: false
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 25
                    }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Label {
                            text: candidateRow.modelData.name
                            elide: Text.ElideMiddle
                            font.pixelSize: lookAlikes.sidebar.captionSize
                            font.weight: candidateRow.modelData.previewing ? Font.DemiBold : Font.Normal
                            Layout.fillWidth: true
                        }
                        Label {
                            text: (candidateRow.modelData.previewing ? "Previewing — " : "AI look-alike — ")
                                  + candidateRow.modelData.percent + " match"
                            font.pixelSize: lookAlikes.sidebar.caption2Size
                            color: candidateRow.modelData.previewing ? palette.highlight : palette.placeholderText
                            opacity: candidateRow.modelData.previewing ? 1 : 0.7
                        }
                    }
                    Button {
                        objectName: "acceptLookAlike"
                        text: "Accept"
                        font.pixelSize: lookAlikes.sidebar.caption2Size
                        padding: 3
                        leftPadding: 6
                        rightPadding: 6
                        focusPolicy: Qt.TabFocus
                        onClicked: lookAlikes.model.acceptLookAlike(candidateRow.modelData.key)
                    }
                    ToolButton {
                        objectName: "rejectLookAlike"
                        icon.source: "qrc:/icons/close.svg"
                        icon.width: 12
                        icon.height: 12
                        display: AbstractButton.IconOnly
                        focusPolicy: Qt.TabFocus
                        Accessible.name: "Not this"
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Not this — records a rejection so the AI learns what this tag is NOT"
                        onClicked: lookAlikes.model.rejectLookAlike(candidateRow.modelData.key)
                    }
                }
            }
        }
        // The tiles (icons style).
        GridLayout {
            id: tiles
            visible: lookAlikes.asTiles
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            columns: Math.max(1, Math.floor((width + 10) / 142))
            columnSpacing: 10
            rowSpacing: 10
            Repeater {
                model: lookAlikes.asTiles ? lookAlikes.model.aiCandidates : []
                delegate: ColumnLayout {
                    id: tile
                    required property var modelData
                    objectName: "lookAlikeTile:" + modelData.name
                    spacing: 4
                    Layout.preferredWidth: (tiles.width - (tiles.columns - 1) * tiles.columnSpacing) / tiles.columns
                    Picture {
                        candidate: tile.modelData
                        big: true
                        Layout.fillWidth: true
                        Layout.preferredHeight: 74
                        TapHandler { onTapped: lookAlikes.model.previewLookAlike(tile.modelData.key) }
                        HoverHandler { id: tileHover }
                        ToolTip.visible: tileHover.hovered
                        ToolTip.delay: 800
                        ToolTip.text: "AI look-alike — click to preview it without leaving this playlist"
                        Label {
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.margins: 4
                            text: tile.modelData.percent
                            font.pixelSize: 9
                            font.weight: Font.DemiBold
                            color: "white"
                            leftPadding: 4
                            rightPadding: 4
                            topPadding: 1
                            bottomPadding: 1
                            background: Rectangle { radius: 4; color: palette.highlight }
                        }
                    }
                    Label {
                        text: tile.modelData.name
                        elide: Text.ElideMiddle
                        font.pixelSize: lookAlikes.sidebar.caption2Size
                        font.weight: tile.modelData.previewing ? Font.DemiBold : Font.Normal
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 6
                        Button {
                            objectName: "acceptLookAlike"
                            text: "Accept"
                            highlighted: true
                            font.pixelSize: lookAlikes.sidebar.caption2Size
                            padding: 2
                            leftPadding: 6
                            rightPadding: 6
                            focusPolicy: Qt.TabFocus
                            onClicked: lookAlikes.model.acceptLookAlike(tile.modelData.key)
                        }
                        Button {
                            objectName: "rejectLookAlike"
                            text: "✕"
                            font.pixelSize: lookAlikes.sidebar.caption2Size
                            padding: 2
                            leftPadding: 6
                            rightPadding: 6
                            focusPolicy: Qt.TabFocus
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: "Not “" + lookAlikes.tag + "” — records a negative example"
                            onClicked: lookAlikes.model.rejectLookAlike(tile.modelData.key)
                        }
                    }
                }
            }
        }
    }

    // A candidate's picture: its poster (or an accent block when posters are off), darkened with
    // a play mark while it is previewed.
    component Picture: Item {
        id: picture
        required property var candidate
        required property bool big
        readonly property real radius: big ? 6 : 4
        PosterView {
            anchors.fill: parent
            visible: lookAlikes.model.showThumbnails
            url: visible ? (picture.big ? picture.candidate.bigPoster : picture.candidate.poster) : ""
            radius: picture.radius
        }
        Rectangle {
            anchors.fill: parent
            visible: !lookAlikes.model.showThumbnails
            radius: picture.radius
            color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b,
                           picture.candidate.previewing ? 0.35 : 0.15)
            IconImage {
                anchors.centerIn: parent
                source: picture.candidate.previewing ? "qrc:/icons/play.svg" : "qrc:/icons/auto-fix.svg"
                sourceSize: Qt.size(picture.big ? 16 : 10, picture.big ? 16 : 10)
                color: palette.highlight
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: lookAlikes.model.showThumbnails && picture.candidate.previewing
            radius: picture.radius
            color: Qt.rgba(0, 0, 0, 0.35)
            IconImage {
                anchors.centerIn: parent
                source: "qrc:/icons/play.svg"
                sourceSize: Qt.size(picture.height > 40 ? 18 : 9, picture.height > 40 ? 18 : 9)
                color: "white"
            }
        }
    }
}
