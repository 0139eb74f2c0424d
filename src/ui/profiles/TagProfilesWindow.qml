import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The "Tag Profiles" window: the profiles here and on the shares with their actions on the left,
// and the tags of the profile shown on the right, with the actions that keep them in order.
DarkWindow {
    id: window
    objectName: "tagProfilesWindow"
    required property var model

    title: "Tag Profiles"
    width: 940
    height: 580
    minimumWidth: 680 // the profiles at their preferred width beside the narrowest tags pane
    minimumHeight: 380

    onVisibleChanged: if (visible) model.appear()

    // Closes as every other window of the program does.
    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        onActivated: window.close()
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        // ---- the profiles
        ColumnLayout {
            SplitView.minimumWidth: 240
            SplitView.preferredWidth: 330
            SplitView.maximumWidth: 340
            spacing: 0
            clip: true

            ListView {
                id: profileList
                objectName: "profileList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: window.model.rows
                currentIndex: window.model.chosenRow
                keyNavigationEnabled: false
                activeFocusOnTab: true
                highlightFollowsCurrentItem: false
                Keys.onUpPressed: window.model.choose(Math.max(0, window.model.chosenRow - 1))
                Keys.onDownPressed: window.model.choose(Math.min(count - 1, window.model.chosenRow + 1))
                ScrollBar.vertical: ScrollBar {}
                Accessible.name: "Profiles"
                // The list takes the keys as a whole (Up and Down choose a profile); the style
                // draws nothing for a focused list, so Tab would seem to go nowhere.
                Rectangle {
                    objectName: "profileListFocusRing"
                    parent: profileList
                    anchors.fill: parent
                    z: 1
                    visible: profileList.activeFocus
                    color: "transparent"
                    border.width: 2
                    border.color: palette.highlight
                }

                delegate: ItemDelegate {
                    id: profileRow
                    required property var modelData
                    required property int index
                    objectName: "profileRow"
                    property string name: modelData.name
                    width: ListView.view.width
                    highlighted: index === window.model.chosenRow
                    focusPolicy: Qt.NoFocus
                    topPadding: 6
                    bottomPadding: 6
                    onClicked: {
                        profileList.forceActiveFocus()
                        window.model.choose(index)
                    }
                    Accessible.name: modelData.title + ", " + modelData.detail
                    contentItem: RowLayout {
                        spacing: 6
                        IconImage {
                            source: profileRow.modelData.open ? "qrc:/icons/account-circle.svg"
                                                              : "qrc:/icons/account-circle-outline.svg"
                            sourceSize: Qt.size(22, 22)
                            color: profileRow.modelData.open ? palette.highlight : palette.placeholderText
                            Layout.alignment: Qt.AlignVCenter
                        }
                        ColumnLayout {
                            spacing: 1
                            Layout.fillWidth: true
                            RowLayout {
                                spacing: 4
                                Layout.fillWidth: true
                                Label {
                                    objectName: "profileRowTitle"
                                    text: profileRow.modelData.title
                                    font.bold: profileRow.modelData.open
                                    color: profileRow.modelData.blank ? palette.placeholderText : palette.windowText
                                    elide: Text.ElideRight
                                    Layout.fillWidth: profileRow.modelData.open ? false : true
                                    Layout.maximumWidth: profileRow.width - 80
                                }
                                Label {
                                    visible: profileRow.modelData.open
                                    text: "yours"
                                    font.pixelSize: 10
                                    color: palette.placeholderText
                                }
                                Item { Layout.fillWidth: true; visible: profileRow.modelData.open }
                            }
                            Label {
                                objectName: "profileRowDetail"
                                text: profileRow.modelData.detail
                                font.pixelSize: 10
                                color: palette.placeholderText
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }

            Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

            ColumnLayout {
                objectName: "profileControls"
                Layout.fillWidth: true
                Layout.margins: 10
                spacing: 6

                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    ControlButton { objectName: "newProfileButton"; text: "New Profile…"; onClicked: window.model.newProfile() }
                    ControlButton { objectName: "duplicateProfileButton"; text: "Duplicate…"; onClicked: window.model.duplicateProfile() }
                    Item { Layout.fillWidth: true }
                    ControlButton {
                        objectName: "useProfileButton"
                        text: "Use This Profile"
                        enabled: !window.model.showsOpenProfile
                        onClicked: window.model.useProfile()
                    }
                }
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    ControlButton {
                        objectName: "renameProfileButton"
                        text: "Rename…"
                        enabled: window.model.canRenameProfile
                        onClicked: window.model.renameProfile()
                    }
                    ControlButton {
                        objectName: "deleteProfileButton"
                        text: "Delete…"
                        enabled: window.model.canDeleteProfile
                        onClicked: window.model.deleteProfile()
                    }
                    Item { Layout.fillWidth: true }
                }
                CheckBox {
                    objectName: "askAtStartup"
                    text: "Ask which profile at startup"
                    font.pixelSize: 11
                    checked: library.askProfileAtStartup
                    onToggled: library.askProfileAtStartup = checked
                }
                RowLayout {
                    objectName: "publishAsRow"
                    visible: window.model.showsOpenProfile
                    spacing: 6
                    Label { text: "Publishes as"; font.pixelSize: 11; color: palette.placeholderText }
                    TextField {
                        objectName: "deviceField"
                        placeholderText: "device name"
                        text: window.model.deviceDraft
                        onTextEdited: window.model.deviceDraft = text
                        onAccepted: window.model.setDevice()
                        enabled: !library.isPublishing
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 11
                        Layout.maximumWidth: 130
                        Layout.preferredWidth: 130
                        selectByMouse: true
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "The file name your tags publish under on the shares (tags-<name>.json). One name per computer."
                        Accessible.name: "Device name"
                    }
                    Button {
                        objectName: "setDeviceButton"
                        text: "Set"
                        flat: true
                        font.pixelSize: 11
                        font.underline: hovered
                        palette.buttonText: window.palette.link
                        enabled: window.model.deviceDraft !== library.device && !library.isPublishing
                        onClicked: window.model.setDevice()
                    }
                }
            }
        }

        // ---- the tags of the profile shown
        ColumnLayout {
            SplitView.minimumWidth: 340
            SplitView.fillWidth: true
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 10
                spacing: 8
                Label {
                    objectName: "paneTitle"
                    text: window.model.paneTitle
                    font.bold: true
                    font.pixelSize: 15
                    elide: Text.ElideRight
                    Layout.maximumWidth: 260
                }
                BusyIndicator {
                    objectName: "paneLoading"
                    running: window.model.loading
                    visible: running
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                }
                Item { Layout.fillWidth: true }
                CheckBox {
                    objectName: "groupedToggle"
                    visible: window.model.showsOpenProfile
                    text: "Grouped"
                    font.pixelSize: 11
                    checked: window.model.grouped
                    onToggled: window.model.grouped = checked
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "File tags under headings like Place, Person, Event"
                }
                CheckBox {
                    objectName: "readinessToggle"
                    visible: window.model.showsOpenProfile
                    text: "Readiness"
                    font.pixelSize: 11
                    checked: window.model.showHealth
                    onToggled: window.model.showHealth = checked
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Show how many yes and no examples each tag has, and what it still needs"
                }
                Label {
                    objectName: "tagCountLabel"
                    text: window.model.tagCount + (window.model.tagCount === 1 ? " tag" : " tags")
                    font.pixelSize: 11
                    color: palette.placeholderText
                }
            }

            Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

            // The empty state.
            ColumnLayout {
                objectName: "tagsEmpty"
                visible: window.model.tagRows.length === 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8
                Item { Layout.fillHeight: true }
                IconImage {
                    source: "qrc:/icons/tag-outline.svg"
                    sourceSize: Qt.size(40, 40)
                    color: palette.placeholderText
                    Layout.alignment: Qt.AlignHCenter
                }
                // Centred as text across the whole pane, so that a pane narrower than the words
                // wraps them instead of pushing them against the divider.
                Label {
                    objectName: "emptyTitle"
                    text: window.model.loading ? "Reading…" : "No tags yet"
                    font.bold: true
                    font.pixelSize: 15
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                }
                Label {
                    objectName: "emptyDetail"
                    text: window.model.showsOpenProfile ? "Tag a video with Ctrl+T and it will appear here."
                                                        : "Nothing has been published under this profile."
                    color: palette.placeholderText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                }
                Item { Layout.fillHeight: true }
            }

            ListView {
                id: tagList
                objectName: "tagList"
                visible: window.model.tagRows.length > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: window.model.tagRows
                activeFocusOnTab: true
                keyNavigationEnabled: false
                ScrollBar.vertical: ScrollBar {}
                Accessible.name: "Tags"
                // The keyboard's place in the list: a name, found again after the rows change.
                property string cursor: ""

                function rowOf(name) {
                    for (let i = 0; i < count; ++i) {
                        const row = window.model.tagRows[i]
                        if (!row.header && row.name === name)
                            return i
                    }
                    return -1
                }
                function step(by, extend) {
                    let i = rowOf(cursor)
                    for (let j = i + by; j >= 0 && j < count; j += by) {
                        const row = window.model.tagRows[j]
                        if (row.header)
                            continue
                        cursor = row.name
                        window.model.select(row.name, extend ? 2 : 0)
                        positionViewAtIndex(j, ListView.Contain)
                        return
                    }
                }
                Keys.onUpPressed: event => step(-1, event.modifiers & Qt.ShiftModifier)
                Keys.onDownPressed: event => step(1, event.modifiers & Qt.ShiftModifier)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
                        window.model.selectAll()
                        event.accepted = true
                    }
                }

                delegate: Loader {
                    required property var modelData
                    width: ListView.view.width
                    sourceComponent: modelData.header ? headerRow : tagRow
                    property var row: modelData
                }

                Component {
                    id: headerRow
                    Label {
                        objectName: "tagSectionHeader"
                        text: parent.row.name
                        font.bold: true
                        font.pixelSize: 12
                        color: palette.placeholderText
                        leftPadding: 10
                        topPadding: 8
                        bottomPadding: 2
                    }
                }
                Component {
                    id: tagRow
                    ItemDelegate {
                        id: rowItem
                        objectName: "tagRow"
                        readonly property string name: parent.row.name
                        readonly property bool selected: window.model.selectedTags.indexOf(name) >= 0
                        width: parent.width
                        highlighted: selected
                        focusPolicy: Qt.NoFocus
                        topPadding: 4
                        bottomPadding: 4
                        leftPadding: 10
                        rightPadding: 10
                        Accessible.name: name + ", " + parent.row.count + " videos" + (selected ? ", picked" : "")
                        // Ctrl adds or takes away, Shift picks a run.
                        MouseArea {
                            anchors.fill: parent
                            onClicked: mouse => {
                                tagList.forceActiveFocus()
                                tagList.cursor = rowItem.name
                                window.model.select(rowItem.name, (mouse.modifiers & Qt.ControlModifier) ? 1
                                                    : (mouse.modifiers & Qt.ShiftModifier) ? 2 : 0)
                            }
                        }
                        contentItem: RowLayout {
                            spacing: 6
                            Label {
                                text: rowItem.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: rowItem.selected ? palette.highlightedText : palette.windowText
                                Layout.maximumWidth: rowItem.width - 140 - (marks.visible ? marks.implicitWidth + 6 : 0)
                            }
                            Label {
                                objectName: "orphanNote"
                                visible: window.model.showsOpenProfile && rowItem.parent.row.orphan
                                text: "nothing left"
                                font.pixelSize: 10
                                color: palette.placeholderText
                            }
                            Item { Layout.fillWidth: true }
                            // How close the tag is to a trained head.
                            RowLayout {
                                id: marks
                                objectName: "readinessMarks"
                                readonly property var health: rowItem.parent.row.health
                                visible: window.model.showsOpenProfile && health !== undefined
                                spacing: 4
                                Label {
                                    objectName: "readinessExamples"
                                    text: parent.health ? parent.health.examples : ""
                                    font.family: "DejaVu Sans Mono"
                                    font.pixelSize: 10
                                    color: rowItem.selected ? palette.highlightedText : palette.placeholderText
                                }
                                Label {
                                    objectName: "readinessNeeds"
                                    visible: parent.health ? !parent.health.ready : false
                                    text: parent.health ? parent.health.needs : ""
                                    font.pixelSize: 10
                                    // Orange reads badly on the blue of a selected row.
                                    color: rowItem.selected ? palette.highlightedText : "#f0a030"
                                    HoverHandler { id: needsHover }
                                    ToolTip.visible: needsHover.hovered
                                    ToolTip.delay: 600
                                    ToolTip.text: "A tag needs 4 yes and 4 no before a head can be fitted"
                                }
                                IconImage {
                                    objectName: "readinessSeal"
                                    visible: parent.health ? parent.health.ready : false
                                    source: "qrc:/icons/check-decagram.svg"
                                    sourceSize: Qt.size(11, 11)
                                    color: rowItem.selected ? palette.highlightedText : "#4caf50"
                                    HoverHandler { id: sealHover }
                                    ToolTip.visible: sealHover.hovered
                                    ToolTip.delay: 600
                                    ToolTip.text: "Enough examples — the next training pass will fit a head for this tag"
                                }
                            }
                            Label {
                                text: rowItem.parent.row.count
                                font.family: "DejaVu Sans Mono"
                                font.pixelSize: 11
                                color: rowItem.selected ? palette.highlightedText : palette.placeholderText
                            }
                        }
                    }
                }
            }

            Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

            // The toolbar: the actions on the open profile's tags, or why there are none.
            Flow {
                objectName: "tagToolbar"
                visible: window.model.showsOpenProfile
                Layout.fillWidth: true
                Layout.margins: 10
                spacing: 6
                readonly property int picked: window.model.selectedTags.length

                Button {
                    objectName: "renameTagButton"
                    text: "Rename…"
                    enabled: parent.picked === 1
                    onClicked: window.model.renameTag()
                }
                Button {
                    objectName: "mergeTagsButton"
                    text: "Merge…"
                    enabled: parent.picked >= 2
                    // The help text of a disabled button still shows: it says what would enable it.
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: parent.picked > 1 ? "Fold " + parent.picked + " tags into one"
                                                    : "Pick two or more tags to fold into one"
                    onClicked: window.model.mergeTags()
                }
                Button {
                    id: fileUnderButton
                    objectName: "fileUnderButton"
                    text: "File under…"
                    enabled: parent.picked > 0
                    onClicked: fileUnderMenu.opened ? fileUnderMenu.close() : fileUnderMenu.open()
                    Menu {
                        id: fileUnderMenu
                        objectName: "fileUnderMenu"
                        y: fileUnderButton.height
                        Repeater {
                            model: window.model.headingNames
                            delegate: MenuItem {
                                required property string modelData
                                objectName: "fileUnderHeading"
                                text: modelData
                                onTriggered: window.model.fileUnder(modelData)
                            }
                        }
                        MenuSeparator {
                            visible: window.model.headingNames.length > 0
                            height: visible ? implicitHeight : 0
                        }
                        MenuItem {
                            objectName: "newHeadingItem"
                            text: "New Heading…"
                            onTriggered: window.model.newHeading()
                        }
                        MenuItem {
                            objectName: "removeFromHeadingItem"
                            text: "Remove from Heading"
                            onTriggered: window.model.removeFromHeading()
                        }
                    }
                }
                Button {
                    objectName: "sortAllButton"
                    text: "Sort All…"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Suggest a heading for every tag — you approve before anything is filed"
                    onClicked: window.model.sortAll()
                }
                Button {
                    objectName: "deleteTagsButton"
                    text: "Delete…"
                    enabled: parent.picked > 0
                    onClicked: window.model.deleteTags()
                }
                // One width whatever the label says, so that no button after it moves to another
                // row while the user reaches for it; a label that does not fit is cut short and
                // shown whole in the help text.
                Button {
                    objectName: "undoButton"
                    text: window.model.undoText
                    enabled: window.model.canUndo
                    width: 190
                    onClicked: window.model.undo()
                    contentItem: Label {
                        text: parent.text
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        color: parent.enabled ? palette.buttonText : palette.placeholderText
                    }
                    ToolTip.visible: hovered && implicitWidth > width
                    ToolTip.delay: 600
                    ToolTip.text: text
                }
                Button {
                    objectName: "trainTagsButton"
                    text: window.model.training ? "Training…" : "Train Tags from Me"
                    enabled: !window.model.training
                    onClicked: window.model.trainTags()
                }
                Button {
                    objectName: "trainNsfwButton"
                    text: window.model.nsfwTraining ? "Training…" : "Train Safe/NSFW Boundary"
                    enabled: !window.model.nsfwTraining
                    onClicked: window.model.trainNsfwBoundary()
                }
                Button {
                    objectName: "clearOrphansButton"
                    text: "Clear Orphans…"
                    onClicked: window.model.clearOrphans()
                }
                Button {
                    objectName: "publishNowButton"
                    text: "Publish Now"
                    onClicked: window.model.publishNow()
                }
            }
            RowLayout {
                objectName: "readOnlyLine"
                visible: !window.model.showsOpenProfile
                Layout.fillWidth: true
                Layout.margins: 10
                spacing: 6
                IconImage {
                    source: "qrc:/icons/lock-outline.svg"
                    sourceSize: Qt.size(14, 14)
                    color: palette.placeholderText
                }
                Label {
                    objectName: "readOnlyText"
                    text: "Only " + window.model.shownProfile + "’s own devices can change these tags."
                    font.pixelSize: 11
                    color: palette.placeholderText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }
    }

    // The buttons under the profile list: compact, so that three fit the column's width.
    component ControlButton: Button {
        font.pixelSize: 12
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
    }

    HeadingProposalsSheet { model: window.model }

    // The window's own notice: an outcome or a refusal of one of its actions.
    Dialog {
        id: noticeDialog
        objectName: "profilesNotice"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, window.width - 40)
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        visible: window.model.hasNotice
        closePolicy: Popup.CloseOnEscape
        padding: 20
        onOpened: noticeOk.forceActiveFocus()
        onClosed: window.model.dismissNotice()
        contentItem: ColumnLayout {
            spacing: 10
            Label {
                objectName: "profilesNoticeTitle"
                text: window.model.noticeTitle
                font.bold: true
                font.pixelSize: 14
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "profilesNoticeDetail"
                text: window.model.noticeDetail
                visible: text.length > 0
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                id: noticeOk
                objectName: "profilesNoticeOk"
                text: "OK"
                highlighted: true
                KeyRing { gap: 3 }
                Layout.alignment: Qt.AlignRight
                onClicked: noticeDialog.close()
                Keys.onReturnPressed: noticeDialog.close()
                Keys.onEnterPressed: noticeDialog.close()
            }
        }
    }

    ShellDialogs {
        anchors.fill: parent
        requests: window.model.dialogs
    }
}
