import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The tags of the playlist's videos as chips: a click wants a tag, a second rules it out, a third
// drops it. The header line folds the chips away, offers All / Any while two tags are wanted,
// and the count and Clear while any filter is set.
ColumnLayout {
    id: strip
    required property var sidebar
    readonly property var model: sidebar.model
    spacing: 4

    RowLayout {
        spacing: 4
        Layout.fillWidth: true

        AbstractButton {
            id: expand
            objectName: "tagStripExpand"
            focusPolicy: Qt.TabFocus
            KeyRing {}
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Click a tag once to want it, twice to rule it out"
            onClicked: strip.model.toggleTagsExpanded()
            contentItem: RowLayout {
                spacing: 3
                IconImage {
                    source: strip.model.chipsShowing ? "qrc:/icons/chevron-down.svg" : "qrc:/icons/chevron-right.svg"
                    sourceSize: Qt.size(10, 10)
                    color: palette.placeholderText
                }
                Label {
                    objectName: "tagStripTitle"
                    text: "Tags in this playlist (" + strip.model.tagCount + ")"
                    font.pixelSize: strip.sidebar.caption2Size
                    color: palette.placeholderText
                }
            }
        }
        // The tags beyond the chips laid out below, in a list made when opened.
        AbstractButton {
            objectName: "tagStripMore"
            visible: strip.model.chipsShowing && strip.model.moreTagsText.length > 0
            focusPolicy: Qt.TabFocus
            KeyRing {}
            hoverEnabled: true
            leftPadding: 6
            rightPadding: 6
            topPadding: 2
            bottomPadding: 2
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Show every tag in a list"
            onClicked: strip.model.allTagsOpen = true
            contentItem: Label {
                text: strip.model.moreTagsText
                font.pixelSize: strip.sidebar.caption2Size
                color: palette.highlight
            }
        }
        Item { Layout.fillWidth: true }
        Row {
            id: modeSwitch
            objectName: "tagModeSwitch"
            visible: strip.model.showModeSwitch
            HoverHandler { id: modeHover }
            ToolTip.visible: modeHover.hovered
            ToolTip.delay: 600
            ToolTip.text: strip.model.modeHelp
            Repeater {
                model: [{ text: "All", any: false }, { text: "Any", any: true }]
                delegate: Button {
                    required property var modelData
                    objectName: "tagMode:" + modelData.text
                    text: modelData.text
                    width: 38
                    height: 18
                    padding: 0
                    font.pixelSize: strip.sidebar.caption2Size
                    focusPolicy: Qt.TabFocus
                    checkable: true
                    checked: strip.model.modeAny === modelData.any
                    highlighted: checked
                    onClicked: {
                        strip.model.modeAny = modelData.any
                        checked = Qt.binding(() => strip.model.modeAny === modelData.any)
                    }
                }
            }
        }
        Label {
            objectName: "tagFilterCount"
            visible: strip.model.filterActive
            text: strip.model.filterCountText
            font.pixelSize: strip.sidebar.caption2Size
            color: palette.placeholderText
        }
        AbstractButton {
            objectName: "tagFilterClear"
            visible: strip.model.filterActive
            focusPolicy: Qt.TabFocus
            KeyRing {}
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Drop every tag filter"
            onClicked: strip.model.clearTagFilter()
            contentItem: Label {
                text: "Clear"
                font.pixelSize: strip.sidebar.caption2Size
                color: palette.highlight
            }
        }
    }

    Flickable {
        id: chipsArea
        objectName: "tagStripChips"
        visible: strip.model.chipsShowing
        Layout.fillWidth: true
        // While the pointer rests on the sidebar the chips keep the lines they have: a new tag
        // that needs another line waits for the pointer to move, or what lies below would move
        // under it.
        readonly property real fullHeight: Math.min(chips.implicitHeight, 74)
        property real shownHeight: fullHeight
        Binding on shownHeight {
            when: !strip.sidebar.layoutHeld
            value: chipsArea.fullHeight
            restoreMode: Binding.RestoreNone
        }
        Layout.preferredHeight: shownHeight
        contentHeight: chips.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        Flow {
            id: chips
            width: chipsArea.width
            spacing: 4
            Repeater {
                model: strip.model.tagChips
                delegate: AbstractButton {
                    id: chip
                    required property string name
                    required property int count
                    required property string help
                    required property string state
                    readonly property string state_: state
                    objectName: "tagChip:" + name
                    focusPolicy: Qt.TabFocus
                    KeyRing {}
                    hoverEnabled: true
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 2
                    bottomPadding: 2
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: help
                    Accessible.name: name
                    onClicked: strip.model.cycleTag(name)
                    background: Rectangle {
                        radius: 4
                        color: chip.state_ === "wanted" ? palette.highlight
                             : chip.state_ === "excluded" ? "#d93025"
                             : chip.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                        border.width: chip.state_ === "neutral" ? 1 : 0
                        border.color: palette.mid
                        opacity: chip.pressed ? 0.7 : 1
                    }
                    contentItem: Row {
                        spacing: 3
                        IconImage {
                            id: stateMark
                            visible: chip.state_ !== "neutral"
                            anchors.verticalCenter: parent.verticalCenter
                            source: chip.state_ === "wanted" ? "qrc:/icons/check.svg" : "qrc:/icons/cancel.svg"
                            sourceSize: Qt.size(9, 9)
                            color: "white"
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            // A name wider than the strip ends in "…"; its tooltip names it whole.
                            width: Math.min(implicitWidth, Math.max(24, chips.width - chip.leftPadding
                                            - chip.rightPadding - 6 - countLabel.implicitWidth
                                            - (stateMark.visible ? stateMark.width + 3 : 0)))
                            elide: Text.ElideRight
                            text: chip.name
                            font.pixelSize: strip.sidebar.caption2Size
                            font.strikeout: chip.state_ === "excluded"
                            color: chip.state_ === "neutral" ? palette.windowText : "white"
                        }
                        Label {
                            id: countLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: chip.count
                            font.pixelSize: 9
                            color: chip.state_ === "neutral" ? palette.placeholderText : Qt.rgba(1, 1, 1, 0.75)
                        }
                    }
                }
            }
        }
    }

    // Every tag of the playlist, a row each: only the rows in sight are made.
    Popup {
        objectName: "tagStripAllPopup"
        parent: Overlay.overlay
        visible: strip.model.allTagsOpen
        onClosed: strip.model.allTagsOpen = false
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        width: 320
        height: Math.min(420, parent ? parent.height - 40 : 420)
        modal: true
        focus: true
        padding: 8
        ListView {
            id: allTags
            objectName: "tagStripAllList"
            anchors.fill: parent
            clip: true
            model: strip.model.allTagChips
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: ItemDelegate {
                required property string name
                required property int count
                required property string help
                required property string state
                objectName: "tagStripListed"
                width: allTags.width
                text: name + "  " + count
                font.pixelSize: 12
                font.strikeout: state === "excluded"
                icon.source: state === "wanted" ? "qrc:/icons/check.svg" : state === "excluded" ? "qrc:/icons/cancel.svg" : ""
                icon.width: 12
                icon.height: 12
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: help
                onClicked: strip.model.cycleTag(name)
            }
        }
    }
}
