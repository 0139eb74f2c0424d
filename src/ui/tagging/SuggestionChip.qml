import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// One tag the AI suggested for the video: a dashed chip (a click adds the tag, Alt-click or the
// ✕ says it is not), the moments where it was seen, the ✕, and the Why button with its popover.
Row {
    id: chip
    required property var suggestion
    required property var model // the panel's TagPanelModel
    property string hoveredTag
    signal hoverChanged(bool inside)

    readonly property string tag: suggestion.tag
    // While the Why popover is open above the chip, no tooltip of the chip covers it.
    readonly property bool explaining: popover.visible
    objectName: "suggestionChip"
    spacing: 3
    // A tag longer than the chip's row is wide ends in "…" rather than being cut mid-letter; its
    // tooltip names it whole. What stands beside the name: the chip's padding and icon, the
    // moments, the ✕ and the Why button.
    readonly property real textRoom: parent && parent.width > 0
                                     ? parent.width - (implicitWidth - body.implicitWidth) - 14 - 13
                                     : Number.POSITIVE_INFINITY

    Item {
        id: body
        objectName: "suggestionChipBody"
        implicitWidth: label.implicitWidth + 14
        implicitHeight: label.implicitHeight + 6
        anchors.verticalCenter: parent.verticalCenter
        activeFocusOnTab: true

        Canvas {
            id: dashes
            anchors.fill: parent
            property color stroke: body.activeFocus ? palette.highlight : palette.placeholderText
            onStrokeChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = stroke
                ctx.lineWidth = 1
                ctx.setLineDash([3, 2])
                const r = 5, w = width - 1, h = height - 1
                ctx.beginPath()
                ctx.roundedRect(0.5, 0.5, w, h, r, r)
                ctx.stroke()
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 5
            color: palette.highlight
            opacity: hover.hovered ? 0.12 : 0
        }
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 3
            IconImage {
                source: "qrc:/icons/" + chip.suggestion.icon + ".svg"
                sourceSize: Qt.size(10, 10)
                color: palette.placeholderText
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "suggestionChipText"
                text: chip.tag
                textFormat: Text.PlainText
                width: Math.min(implicitWidth, Math.max(24, chip.textRoom))
                elide: Text.ElideRight
                font.pixelSize: 11
                color: palette.windowText
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: chip.model.clickSuggestion(chip.tag)
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: menu.popup()
        }
        Keys.onSpacePressed: chip.model.acceptSuggestion(chip.tag)
        Keys.onReturnPressed: chip.model.acceptSuggestion(chip.tag)
        Keys.onMenuPressed: menu.popup()

        ToolTip.visible: hover.hovered && !chip.explaining
        ToolTip.delay: 600
        ToolTip.text: chip.suggestion.help
        Accessible.role: Accessible.Button
        Accessible.name: "Add " + chip.tag
        Accessible.description: chip.suggestion.help
        Accessible.onPressAction: chip.model.acceptSuggestion(chip.tag)
    }

    EvidenceMoments {
        anchors.verticalCenter: parent.verticalCenter
        tag: chip.tag
        moments: chip.suggestion.moments
        more: chip.suggestion.more
        moreHelp: chip.suggestion.moreHelp
        stale: chip.suggestion.stale
        tipsShown: !chip.explaining
        onJump: (seconds) => chip.model.jump(seconds)
        onRefresh: chip.model.lookAgain()
    }

    ChipRejectButton {
        objectName: "suggestionReject"
        anchors.verticalCenter: parent.verticalCenter
        highlighted: chip.hoveredTag === chip.tag
        tip: chip.explaining ? "" : "Not “" + chip.tag + "” — records a negative example for training"
        accessibleName: "Not " + chip.tag
        onClicked: chip.model.rejectSuggestion(chip.tag)
    }

    Item {
        id: why
        objectName: "suggestionWhy"
        implicitWidth: 20
        implicitHeight: 22
        anchors.verticalCenter: parent.verticalCenter
        activeFocusOnTab: true
        IconImage {
            anchors.centerIn: parent
            source: "qrc:/icons/information-outline.svg"
            sourceSize: Qt.size(14, 14)
            color: chip.hoveredTag === chip.tag || why.activeFocus ? palette.highlight : palette.placeholderText
            opacity: chip.hoveredTag === chip.tag || why.activeFocus ? 1.0 : 0.4
        }
        HoverHandler { id: whyHover }
        TapHandler { onTapped: chip.model.showExplanation(chip.tag) }
        Keys.onSpacePressed: chip.model.showExplanation(chip.tag)
        Keys.onReturnPressed: chip.model.showExplanation(chip.tag)
        ToolTip.visible: whyHover.hovered && !popover.visible
        ToolTip.delay: 600
        ToolTip.text: "Why was “" + chip.tag + "” suggested?"
        Accessible.role: Accessible.Button
        Accessible.name: "Why " + chip.tag
        Accessible.onPressAction: chip.model.showExplanation(chip.tag)

        WhyPopover {
            id: popover
            model: chip.model
            // Above the button, its arrow side on the bottom edge.
            x: Math.round((why.width - width) / 2)
            y: -height - 4
            onClosed: if (chip.model.whyTag === chip.tag) chip.model.closeExplanation()
        }
        Connections {
            target: chip.model
            function onWhyChanged() {
                if (chip.model.whyTag === chip.tag) {
                    if (!popover.visible)
                        popover.open()
                } else if (popover.visible) {
                    popover.close()
                }
            }
        }
        Component.onCompleted: if (chip.model.whyTag === chip.tag) popover.open()
    }

    Menu {
        id: menu
        MenuItem { text: "Why was “" + chip.tag + "” suggested?"; onTriggered: chip.model.showExplanation(chip.tag) }
        MenuSeparator {}
        MenuItem { text: "Add " + chip.tag; onTriggered: chip.model.acceptSuggestion(chip.tag) }
        MenuItem { text: "Not " + chip.tag; onTriggered: chip.model.rejectSuggestion(chip.tag) }
    }

    HoverHandler {
        id: hover
        onHoveredChanged: chip.hoverChanged(hovered)
    }
}
