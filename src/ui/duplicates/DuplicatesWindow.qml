import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "Find Duplicates" window: saved folder scans, the scan itself, the sets of identical
// copies with the copy to keep in each, preview, and the discard of every other copy.
DarkWindow {
    id: window
    objectName: "duplicatesWindow"
    required property var model
    required property var preview
    required property var requests

    readonly property var finder: duplicates.finder
    readonly property bool started: app.ready && finder !== null && model !== null
    // The key of the copy selected in the list (it may no longer be listed).
    property string selected: ""

    title: "Find Duplicates"
    width: 900
    height: 660
    minimumWidth: 780
    minimumHeight: 520

    onVisibleChanged: {
        if (model)
            model.setShown(visible)
        if (visible && started)
            model.refreshIfStale()
    }

    function showPreview(key) {
        previewSheet.path = model.fullPath(key)
        previewSheet.open()
    }

    Label {
        anchors.centerIn: parent
        visible: !window.started
        text: "Starting…"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: window.started

        // 1. The scan area.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Label { text: "Scan result:" }
                ComboBox {
                    objectName: "scanPicker"
                    Layout.preferredWidth: 260
                    model: window.model.scans
                    textRole: "name"
                    currentIndex: window.model.scanIndex
                    onActivated: index => window.model.selectScan(index)
                }
                Button { objectName: "newScanButton"; text: "New…"; onClicked: window.model.newScan() }
                Button {
                    objectName: "renameScanButton"
                    text: "Rename…"
                    enabled: window.model.canEditScan
                    onClicked: window.model.renameScan()
                }
                Button {
                    objectName: "deleteScanButton"
                    text: "Delete"
                    enabled: window.model.canEditScan
                    onClicked: window.model.deleteScan()
                }
                Item { Layout.fillWidth: true }
            }

            // The built-in scan explains itself.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                visible: window.model.scanKind === "auto"
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: "Copies noticed during playback, from earlier runs."
                        font.pixelSize: 12
                        color: palette.placeholderText
                    }
                    Item { Layout.fillWidth: true }
                    Label { text: window.model.lastRun; font.pixelSize: 12; color: palette.placeholderText }
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: palette.placeholderText
                    text: "Nothing is added here any more. To look for copies, choose a folder scan above — and run Find Moved or Missing Files first, so a video that simply moved is not taken for a copy."
                }
            }

            // A folder scan: its folders, and adding one.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                visible: window.model.scanKind === "folders"
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 2
                    Label {
                        visible: window.model.scanFolders.length === 0
                        text: "No folders yet — add one to scan."
                        font.pixelSize: 12
                        color: palette.placeholderText
                    }
                    Repeater {
                        model: window.model.scanFolders
                        RowLayout {
                            required property string modelData
                            Layout.fillWidth: true
                            Label {
                                Layout.fillWidth: true
                                text: modelData
                                elide: Text.ElideLeft
                                font.pixelSize: 12
                            }
                            IconButton {
                                objectName: "removeFolderButton"
                                iconName: "minus-circle-outline"
                                iconSize: 16
                                tip: "Remove this folder from the scan"
                                onClicked: window.model.removeFolder(modelData)
                            }
                        }
                    }
                }
                // As wide whatever the last run says, so the folders' buttons beside it stand still.
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop | Qt.AlignRight
                    Layout.preferredWidth: 300
                    Layout.maximumWidth: 300
                    spacing: 4
                    Button {
                        objectName: "addFolderButton"
                        Layout.alignment: Qt.AlignRight
                        text: "Add Folder…"
                        onClicked: window.model.addFolder()
                    }
                    Label {
                        objectName: "scanLastRun"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideLeft
                        text: window.model.lastRun
                        font.pixelSize: 12
                        color: palette.placeholderText
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

        // 3. The toolbar.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            Button {
                objectName: "startScanButton"
                visible: !window.finder || !window.finder.scanning
                text: "Start Scan"
                enabled: window.model.canStart
                onClicked: window.finder.startScan()
            }
            Button {
                objectName: "stopScanButton"
                visible: window.finder && window.finder.scanning
                text: "Stop"
                onClicked: window.finder.stopScan()
            }
            BusyIndicator {
                visible: window.finder && window.finder.scanning
                running: visible
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            CheckBox {
                objectName: "verifyToggle"
                text: "Verify in full"
                checked: window.model.verify
                onToggled: window.model.verify = checked
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Read matching files end to end before offering to remove them"
            }
            Rectangle { width: 1; height: 16; color: palette.mid }
            Button {
                id: keepButton
                objectName: "keepMenuButton"
                text: "Keep…"
                Layout.preferredWidth: 90
                enabled: window.model.hasGroups
                onClicked: keepMenu.popup(keepButton, 0, keepButton.height)
                Menu {
                    id: keepMenu
                    objectName: "keepMenu"
                    MenuItem { objectName: "keepTagged"; text: "Tagged Copy"; onTriggered: window.model.applyKeepPolicy(0) }
                    MenuItem { objectName: "keepOldest"; text: "Oldest Copy"; onTriggered: window.model.applyKeepPolicy(1) }
                    MenuItem { objectName: "keepShortest"; text: "Shortest Path"; onTriggered: window.model.applyKeepPolicy(2) }
                }
            }
            Item { Layout.fillWidth: true }
            TextField {
                objectName: "filterField"
                Layout.preferredWidth: 200
                placeholderText: "Filter"
                text: window.finder ? window.finder.filter : ""
                onTextEdited: window.finder.filter = text
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

        // 5. The sets.
        ListView {
            id: setList
            objectName: "setList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: window.model.sets
            ScrollBar.vertical: ScrollBar {}
            delegate: ColumnLayout {
                id: setItem
                required property var modelData
                width: setList.width
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.topMargin: 8
                    Label {
                        objectName: "setTitle"
                        text: setItem.modelData.title
                        font.pixelSize: 12
                        font.bold: true
                    }
                    IconButton {
                        objectName: "verifiedMark"
                        visible: setItem.modelData.verified
                        iconName: "check-decagram"
                        iconSize: 14
                        icon.color: "#2e9b45"
                        tip: "Read end to end; these are byte for byte the same"
                    }
                    Item { Layout.fillWidth: true }
                }
                Repeater {
                    model: setItem.modelData.rows
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        objectName: "copyRow"
                        property string key: modelData.key
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        implicitHeight: 44
                        radius: 4
                        color: window.selected === key ? palette.highlight
                                                      : (rowHover.hovered ? palette.alternateBase : "transparent")
                        HoverHandler { id: rowHover }
                        TapHandler {
                            acceptedButtons: Qt.LeftButton
                            onTapped: window.selected = row.key
                            onDoubleTapped: { window.selected = row.key; window.showPreview(row.key) }
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: { window.selected = row.key; rowMenu.popup() }
                        }
                        Menu {
                            id: rowMenu
                            objectName: "copyRowMenu"
                            MenuItem { text: "Preview…"; onTriggered: window.showPreview(row.key) }
                            MenuItem { text: "Reveal in File Manager"; onTriggered: window.model.reveal(row.key) }
                            MenuSeparator {}
                            MenuItem {
                                objectName: "spareItem"
                                text: "Take This Copy Out of the List"
                                onTriggered: window.model.spare(row.key)
                            }
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 4
                            anchors.rightMargin: 8
                            spacing: 8
                            IconButton {
                                objectName: "keepButton"
                                iconName: row.modelData.keeper ? "radiobox-marked" : "radiobox-blank"
                                icon.color: row.modelData.keeper ? palette.highlight : palette.placeholderText
                                tip: "Keep this copy and discard the rest of the set"
                                onClicked: window.model.keep(setItem.modelData.id, row.key)
                            }
                            IconButton {
                                objectName: "previewButton"
                                iconName: "play-circle-outline"
                                tip: "Preview this video"
                                onClicked: window.showPreview(row.key)
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Label {
                                    Layout.fillWidth: true
                                    text: row.modelData.name
                                    elide: Text.ElideRight
                                    color: window.selected === row.key ? palette.highlightedText : palette.windowText
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: row.modelData.folder
                                    elide: Text.ElideLeft
                                    font.pixelSize: 12
                                    color: window.selected === row.key ? palette.highlightedText : palette.placeholderText
                                }
                            }
                            IconButton {
                                objectName: "tagMark"
                                visible: row.modelData.tags.length > 0
                                iconName: "tag-outline"
                                iconSize: 14
                                tip: row.modelData.tags
                            }
                            Label {
                                objectName: "whyLabel"
                                visible: row.modelData.keeper
                                Layout.preferredWidth: 110
                                horizontalAlignment: Text.AlignRight
                                text: row.modelData.why
                                font.pixelSize: 12
                                color: window.selected === row.key ? palette.highlightedText : palette.placeholderText
                            }
                        }
                    }
                }
            }

            // The placeholder follows the sets before the filter.
            ColumnLayout {
                anchors.centerIn: parent
                visible: window.started && !window.model.hasGroups
                spacing: 6
                IconButton {
                    Layout.alignment: Qt.AlignHCenter
                    iconName: "content-duplicate"
                    iconSize: 40
                    enabled: false
                }
                Label {
                    objectName: "emptyTitle"
                    Layout.alignment: Qt.AlignHCenter
                    font.pixelSize: 17
                    font.bold: true
                    text: window.finder && window.finder.scanning ? "Scanning…" : "No duplicates in the index"
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    color: palette.placeholderText
                    text: window.finder && window.finder.scanning ? window.finder.status
                                                                 : "Run a scan, or let the player fingerprint what you watch."
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }

        // 7. The bottom bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Label {
                objectName: "bottomText"
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: window.model.bottomText
                font.pixelSize: 12
                color: palette.placeholderText
            }
            Button {
                objectName: "discardButton"
                text: "Discard " + window.model.discardCount + (window.model.discardCount === 1 ? " Copy…" : " Copies…")
                enabled: window.model.discardCount > 0 && !(window.finder && window.finder.scanning)
                         && !(window.finder && window.finder.discarding)
                onClicked: confirmDiscard.open()
            }
        }
    }

    // Closes as every other window of the program does; an open sheet takes Escape first.
    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        onActivated: window.close()
    }
    Shortcut {
        sequence: "Space"
        enabled: window.started && !previewSheet.visible && !confirmDiscard.visible
        onActivated: if (window.selected !== "") window.showPreview(window.selected)
    }

    Dialog {
        id: confirmDiscard
        objectName: "confirmDiscard"
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        width: 460
        title: "Discard " + window.model.discardCount + (window.model.discardCount === 1 ? " copy?" : " copies?")
        contentItem: Label {
            wrapMode: Text.Wrap
            text: "The copy marked Keep in each set stays where it is. The rest go to the Trash, or to the folder you nominate on a volume that has none. Their tags are carried over to the copy being kept first.\n\nNothing is deleted."
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmDiscardButton"
                text: "Discard"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { confirmDiscard.close(); window.model.discard() }
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: confirmDiscard.close()
            }
        }
    }

    DuplicatePreviewSheet {
        id: previewSheet
        preview: window.preview
    }

    ShellDialogs {
        anchors.fill: parent
        requests: window.requests
    }

    // The window's own notice: the outcome of a discard or of a keep policy, told where the user
    // is looking.
    Dialog {
        id: noticeDialog
        objectName: "duplicatesNotice"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, window.width - 40)
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        visible: window.started && window.model.hasNotice
        closePolicy: Popup.CloseOnEscape
        padding: 20
        onOpened: noticeOk.forceActiveFocus()
        onClosed: window.model.dismissNotice()
        contentItem: ColumnLayout {
            spacing: 10
            Label {
                objectName: "duplicatesNoticeTitle"
                text: window.started ? window.model.noticeTitle : ""
                font.bold: true
                font.pixelSize: 14
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "duplicatesNoticeDetail"
                text: window.started ? window.model.noticeDetail : ""
                visible: text.length > 0
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                id: noticeOk
                objectName: "duplicatesNoticeOk"
                text: "OK"
                highlighted: true
                Layout.alignment: Qt.AlignRight
                onClicked: noticeDialog.close()
                Keys.onReturnPressed: noticeDialog.close()
                Keys.onEnterPressed: noticeDialog.close()
            }
        }
    }
}
