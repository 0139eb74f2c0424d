import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Brindlecast.Native

// The panel over the bottom of the video for tagging what is on screen: the playing video, or
// the picked videos when two or more are picked. Typed tags, the AI's suggestions with their
// moments and Why, the tags read from the file, the profile's tags as one-click chips and the
// tags the user said the videos are not.
Item {
    id: panel
    required property var player

    readonly property var sharedLibrary: library
    readonly property var sharedApp: app
    readonly property var sharedJournal: journal
    readonly property var sharedTranscripts: transcripts
    readonly property var sharedAI: ai
    readonly property var sharedPeople: people
    readonly property TagPanelModel model: TagPanelModel {
        player: panel.player
        library: panel.sharedLibrary
        app: panel.sharedApp
        journal: panel.sharedJournal
        transcripts: panel.sharedTranscripts
        ai: panel.sharedAI
        faces: panel.sharedPeople.faceStore
    }
    // The Your tags list shows while it is open or while the videos share a tag.
    readonly property bool tagsShown: model.tagsOpen || model.sharedTags.length > 0
    // The tag or suggestion chip under the pointer: every chip of that tag lights its ✕.
    property string hoveredTag
    property string hoveredPerson
    function hoverPerson(name, inside) {
        if (inside)
            hoveredPerson = name
        else if (hoveredPerson === name)
            hoveredPerson = ""
    }
    function hoverChip(tag, inside) {
        if (inside)
            hoveredTag = tag
        else if (hoveredTag === tag)
            hoveredTag = ""
    }

    implicitHeight: frame.implicitHeight + 14
    // The pointer rests on the tag chips: whatever a click there changes, the chips stay where
    // they are (the place that shows the panel keeps its top edge too) until the pointer leaves.
    readonly property bool holding: chipsHover.hovered

    // Add Face…: the add-person sheet, starting on the first video tagged here, while this is set.
    property bool showingAddFace: false
    Loader {
        objectName: "addFaceLoader"
        active: panel.showingAddFace
        sourceComponent: Component {
            AddPersonSheet {
                parent: Overlay.overlay
                model: panel.model.addFaceModel()
                onClosed: panel.showingAddFace = false
                Component.onCompleted: openFor(panel.model.addFaceVideo())
            }
        }
    }

    // Typing goes to the entry field at once when the panel opens by keyboard.
    function focusEntry() { entry.forceActiveFocus() }

    Shortcut {
        sequence: mainMenu.keys("closeTagPanel")
        onActivated: app.showTagPanel = false
    }

    // Every tag of the Your tags list, a row each: only the rows in sight are made.
    Popup {
        id: allTags
        objectName: "allTagsPopup"
        parent: Overlay.overlay
        visible: panel.model.moreOpen
        onClosed: panel.model.moreOpen = false
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        width: 320
        height: Math.min(420, parent ? parent.height - 40 : 420)
        modal: true
        focus: true
        padding: 8
        ColumnLayout {
            anchors.fill: parent
            spacing: 6
            Label {
                text: panel.model.countText
                font.pixelSize: 11
                font.bold: true
                color: palette.placeholderText
            }
            ListView {
                id: allTagsList
                objectName: "allTagsList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: panel.model.allChips
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: ItemDelegate {
                    required property string chipText
                    required property int index
                    readonly property bool tagged: index < panel.model.allOwnCount
                    objectName: "listedTag"
                    width: allTagsList.width
                    text: chipText
                    font.pixelSize: 12
                    icon.source: tagged ? "qrc:/icons/check.svg" : ""
                    icon.width: 12
                    icon.height: 12
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: tagged ? "This video is tagged “" + chipText + "” — click to take the tag off"
                                         : "Click to tag this “" + chipText + "”"
                    onClicked: panel.model.clickListed(index)
                }
            }
        }
    }

    Pane {
        id: frame
        objectName: "tagPanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.bottomMargin: 14
        padding: 12
        // Opaque: with nothing to blur the picture behind it, a moving video seen through the
        // panel would make its text and chips hard to read.
        background: Rectangle {
            objectName: "panelBackground"
            radius: 12
            color: palette.window
            border.color: palette.mid
            border.width: 1
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "tagPanelTitle"
                    text: panel.model.title
                    font.bold: true
                    font.pixelSize: 15
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                IconButton {
                    objectName: "tagPanelClose"
                    iconName: "close-circle"
                    iconSize: 18
                    tip: "Close (esc)"
                    accessibleName: "Close the tag panel"
                    icon.color: palette.placeholderText
                    onClicked: app.showTagPanel = false
                }
            }

            ColumnLayout {
                objectName: "peopleSection"
                visible: panel.model.facesEnabled
                Layout.fillWidth: true
                spacing: 8
                SectionToggle {
                    objectName: "peopleToggle"
                    open: panel.model.peopleOpen
                    iconName: "account-multiple"
                    title: "People"
                    onToggled: panel.model.peopleOpen = !panel.model.peopleOpen
                }
                ChipFlow {
                    objectName: "peopleChips"
                    visible: panel.model.peopleOpen && panel.model.people.length > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? implicitHeight : 0
                    spacing: 6
                    Repeater {
                        model: panel.model.people
                        delegate: PersonChip {
                            required property var modelData
                            person: modelData
                            model: panel.model
                            hoveredPerson: panel.hoveredPerson
                            onHoverChanged: (inside) => panel.hoverPerson(modelData.name, inside)
                        }
                    }
                }
                RowLayout {
                    objectName: "faceScanStrip"
                    visible: panel.model.peopleOpen && panel.model.indexing
                    spacing: 6
                    Layout.fillWidth: true
                    Label {
                        visible: text.length > 0
                        text: panel.model.indexProgress
                        font.pixelSize: 11
                        color: palette.placeholderText
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    ToolButton {
                        text: "Stop"
                        font.pixelSize: 11
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Stop the scan at the next video"
                        onClicked: panel.model.stopIndexing()
                    }
                }
                ToolButton {
                    objectName: "addFaceButton"
                    visible: panel.model.peopleOpen && !panel.model.indexing
                    text: "Add Face…"
                    icon.source: "qrc:/icons/account-plus.svg"
                    icon.width: 14
                    icon.height: 14
                    icon.color: palette.buttonText
                    font.pixelSize: 11
                    padding: 3
                    focusPolicy: Qt.TabFocus
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Add a person from the current video — pick the face, name it, and the app finds them everywhere"
                    Accessible.name: "Add Face"
                    // Space plays and pauses the video; Return presses the button.
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: if (panel.model.mayAddFace()) panel.showingAddFace = true
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid; Layout.topMargin: 2; Layout.bottomMargin: 2 }
            }

            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: entry
                    objectName: "tagEntry"
                    Layout.fillWidth: true
                    placeholderText: "Type tags, separated by commas"
                    text: panel.model.typed
                    onTextEdited: panel.model.typed = text
                    onAccepted: panel.model.applyTyped()
                    Accessible.name: "Tags to add"
                }
                Button {
                    objectName: "tagApply"
                    text: "Apply"
                    enabled: panel.model.canApply
                    onClicked: panel.model.applyTyped()
                }
            }

            RowLayout {
                objectName: "suggestingIndicator"
                visible: panel.model.suggestingHere
                spacing: 6
                BusyIndicator { running: parent.visible; Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
                Label { text: "Suggesting tags…"; font.pixelSize: 11; color: palette.placeholderText }
            }

            ColumnLayout {
                objectName: "suggestionSection"
                visible: panel.model.suggestions.length > 0 || panel.model.canLookAgain
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    IconImage {
                        source: "qrc:/icons/creation.svg"
                        sourceSize: Qt.size(12, 12)
                        color: palette.placeholderText
                    }
                    Label {
                        objectName: "suggestionTitle"
                        text: panel.model.suggestionTitle
                        font.pixelSize: 11
                        color: palette.placeholderText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.minimumWidth: 40
                    }
                    PanelButton {
                        objectName: "dismissAll"
                        visible: panel.model.suggestions.length > 0
                        text: "Dismiss All"
                        tip: "Clear these suggestions without saying yes or no to any of them — nothing is learned"
                        onClicked: panel.model.dismissAll()
                    }
                    PanelButton {
                        objectName: "lookAgain"
                        text: "Look Again"
                        enabled: !panel.model.suggestingAny
                        tip: "Ask the engine about this video again. This is the pass that also records when each tag "
                             + "was seen, so it fills in the times beside the chips."
                        onClicked: panel.model.lookAgain()
                    }
                    Label {
                        objectName: "transcribeProgress"
                        visible: panel.model.transcribingHere
                        text: panel.model.transcribeProgress
                        font.pixelSize: 11
                        font.family: "monospace"
                        color: palette.placeholderText
                    }
                    PanelButton {
                        objectName: "transcribeCancel"
                        visible: panel.model.transcribingHere
                        text: "Cancel"
                        tip: "Stop transcribing. Nothing is written for half a transcript."
                        onClicked: panel.model.cancelTranscription()
                    }
                    PanelButton {
                        objectName: "transcribe"
                        visible: !panel.model.transcribingHere
                        enabled: !panel.model.transcribingAny
                        text: panel.model.transcribeLabel
                        tip: "Write down what is said in this video, with the times. The English speech model "
                             + "(PocketSphinx) runs on this computer and gives a rough transcript; nothing is uploaded."
                        onClicked: panel.model.transcribe()
                    }
                }
                Label {
                    objectName: "zeroShotNote"
                    visible: text.length > 0
                    text: panel.model.zeroShotNote
                    font.pixelSize: 11
                    color: palette.placeholderText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                ChipFlow {
                    objectName: "suggestionChips"
                    visible: panel.model.suggestions.length > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    spacing: 6
                    Repeater {
                        model: panel.model.suggestions
                        delegate: SuggestionChip {
                            required property var modelData
                            suggestion: modelData
                            model: panel.model
                            hoveredTag: panel.hoveredTag
                            onHoverChanged: (inside) => panel.hoverChip(modelData.tag, inside)
                        }
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid; Layout.topMargin: 2; Layout.bottomMargin: 2 }
            }

            ColumnLayout {
                objectName: "fileTagsSection"
                visible: panel.model.fileTags.length > 0
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    spacing: 6
                    IconImage {
                        source: "qrc:/icons/magnify.svg"
                        sourceSize: Qt.size(12, 12)
                        color: palette.placeholderText
                    }
                    Label { text: "From the file"; font.pixelSize: 11; font.bold: true; color: palette.placeholderText }
                    Label { text: "read, not guessed"; font.pixelSize: 11; color: palette.mid }
                    Item { Layout.fillWidth: true }
                }
                ChipFlow {
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    spacing: 6
                    Repeater {
                        model: panel.model.fileTags
                        delegate: Label {
                            required property string modelData
                            text: modelData
                            font.pixelSize: 11
                            color: palette.placeholderText
                            leftPadding: 7
                            rightPadding: 7
                            topPadding: 2
                            bottomPadding: 2
                            background: Rectangle {
                                radius: height / 2
                                color: Qt.rgba(palette.placeholderText.r, palette.placeholderText.g,
                                               palette.placeholderText.b, 0.12)
                            }
                            HoverHandler { id: fileChipHover }
                            ToolTip.visible: fileChipHover.hovered
                            ToolTip.delay: 600
                            ToolTip.text: "“" + modelData + "” was read from the file itself — the capture date, "
                                          + "the folder, the camera or the GPS. No AI involved. Re-run Auto-Tag to change it"
                        }
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid; Layout.topMargin: 2; Layout.bottomMargin: 2 }
            }

            ColumnLayout {
                objectName: "yourTagsSection"
                visible: panel.model.hasUserTags
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    ToolButton {
                        objectName: "yourTagsToggle"
                        flat: true
                        padding: 2
                        focusPolicy: Qt.TabFocus
                        contentItem: RowLayout {
                            spacing: 4
                            IconImage {
                                source: panel.tagsShown ? "qrc:/icons/chevron-down.svg" : "qrc:/icons/chevron-right.svg"
                                sourceSize: Qt.size(10, 10)
                                color: palette.placeholderText
                            }
                            IconImage {
                                source: "qrc:/icons/tag-outline.svg"
                                sourceSize: Qt.size(12, 12)
                                color: palette.placeholderText
                            }
                            Label { text: "Your tags"; font.pixelSize: 11; font.bold: true; color: palette.placeholderText }
                        }
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: (panel.tagsShown ? "Hide " : "Show ") + "your tags"
                        Accessible.name: ToolTip.text
                        onClicked: panel.model.tagsOpen = !panel.model.tagsOpen
                    }
                    Label {
                        objectName: "yourTagsCount"
                        text: panel.model.countText
                        font.pixelSize: 11
                        color: palette.placeholderText
                    }
                    // The tags beyond the chips laid out below, in a list made when opened.
                    Rectangle {
                        objectName: "moreChips"
                        visible: panel.model.moreText.length > 0
                        implicitWidth: moreLabel.implicitWidth + 12
                        implicitHeight: moreLabel.implicitHeight + 4
                        radius: 4
                        color: moreHover.hovered ? palette.light : "transparent"
                        border.width: 1
                        border.color: palette.mid
                        Text {
                            id: moreLabel
                            objectName: "moreChipsText"
                            anchors.centerIn: parent
                            text: panel.model.moreText
                            font.pixelSize: 11
                            color: palette.highlight
                        }
                        HoverHandler { id: moreHover }
                        TapHandler { onTapped: panel.model.moreOpen = true }
                        ToolTip.visible: moreHover.hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Show every tag in a list"
                        Accessible.role: Accessible.Button
                        Accessible.name: "Show every tag"
                        Accessible.onPressAction: panel.model.moreOpen = true
                    }
                    Item { Layout.fillWidth: true }
                }
                ScrollView {
                    id: yourTags
                    objectName: "yourTagsList"
                    // Scrolls the chip the keyboard came to into view.
                    function show(chip) {
                        const flick = contentItem
                        const top = chip.mapToItem(chips, 0, 0).y
                        if (top < flick.contentY)
                            flick.contentY = top
                        else if (top + chip.height > flick.contentY + height)
                            flick.contentY = top + chip.height - height
                    }
                    visible: panel.tagsShown
                    Layout.fillWidth: true
                    // At most 132 points, in whole rows of chips: a row cut in half would read as
                    // chips cut off; the rows below scroll into view, and "+N more" lists them all.
                    Layout.preferredHeight: Math.min(Math.floor((132 + chips.spacing) / (24 + chips.spacing))
                                                     * (24 + chips.spacing) - chips.spacing, chips.implicitHeight)
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOff
                    clip: true
                    HoverHandler {
                        id: chipsHover
                        onHoveredChanged: panel.model.holdChips = hovered
                    }
                    ChipFlow {
                        id: chips
                        width: parent.width
                        height: implicitHeight
                        spacing: 6
                        Repeater {
                            model: panel.model.ownChips
                            delegate: TagChip {
                                required property string chipText
                                required property bool chipGone
                                required property bool chipMoved
                                gone: chipGone
                                moved: chipMoved
                                tag: chipText
                                tagged: !chipMoved
                                hoveredTag: panel.hoveredTag
                                onHoverChanged: (inside) => panel.hoverChip(chipText, inside)
                                onClicked: tagged ? panel.model.untag(chipText) : panel.model.tagTargets(chipText)
                                onRejectClicked: panel.model.sayNot(chipText)
                                onKeysCame: yourTags.show(this)
                            }
                        }
                        Repeater {
                            model: panel.model.otherChips
                            delegate: TagChip {
                                required property string chipText
                                required property bool chipGone
                                required property bool chipMoved
                                gone: chipGone
                                moved: chipMoved
                                tag: chipText
                                tagged: chipMoved
                                hoveredTag: panel.hoveredTag
                                onHoverChanged: (inside) => panel.hoverChip(chipText, inside)
                                onClicked: tagged ? panel.model.untag(chipText) : panel.model.tagTargets(chipText)
                                onRejectClicked: panel.model.sayNot(chipText)
                                onKeysCame: yourTags.show(this)
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "saidNotSection"
                visible: panel.model.saidNotChips.count > 0
                Layout.fillWidth: true
                spacing: 8
                Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid; Layout.topMargin: 2; Layout.bottomMargin: 2 }
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    SectionToggle {
                        objectName: "saidNotToggle"
                        open: panel.model.rejectsOpen
                        iconName: "close-circle-outline"
                        title: "Said not"
                        onToggled: panel.model.rejectsOpen = !panel.model.rejectsOpen
                    }
                    Label {
                        objectName: "saidNotText"
                        text: panel.model.saidNotText
                        font.pixelSize: 11
                        color: palette.placeholderText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                ChipFlow {
                    objectName: "saidNotList"
                    visible: panel.model.rejectsOpen
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? implicitHeight : 0
                    spacing: 6
                    Repeater {
                        model: panel.model.saidNotChips
                        delegate: TagChip {
                            required property string chipText
                            tag: chipText
                            saidNot: true
                            onClicked: panel.model.takeBackNot(chipText)
                        }
                    }
                }
            }
        }
    }
}
