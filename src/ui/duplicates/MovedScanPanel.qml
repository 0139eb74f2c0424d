import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The moved-files panel of the playlist sidebar: what the search will check or is checking, where
// missing files are looked for, start and stop, and (expanded) the videos whose new place must be
// chosen and the references found nowhere. It keeps no state of its own.
Pane {
    id: panel
    objectName: "movedScanPanel"
    required property var scan
    // Whether the review block shows; the host binds it to duplicates.movedExpanded.
    property bool expanded: duplicates.movedExpanded

    padding: 10

    // Buttons at the small control size the sidebar has room for.
    component PanelButton: Button {
        implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
        font.pixelSize: 11
        topPadding: 3
        bottomPadding: 3
        leftPadding: 8
        rightPadding: 8
    }
    readonly property bool running: scan.phase === "checking" || scan.phase === "indexing"
    readonly property bool clean: scan.candidateRows.length === 0 && scan.unmatchedRows.length === 0

    function lastComponent(path) {
        const trimmed = path.replace(/\/+$/, "")
        return trimmed.substring(trimmed.lastIndexOf("/") + 1)
    }

    ColumnLayout {
        width: parent.width
        spacing: 8

        // Status row.
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            IconButton {
                objectName: "movedStateIcon"
                enabled: false
                iconSize: 16
                padding: 0
                iconName: scan.phase === "checking" ? "layers-outline"
                        : scan.phase === "indexing" ? "magnify"
                        : scan.phase === "idle" ? "source-branch"
                        : panel.clean ? "check-circle-outline" : "sync-alert"
                icon.color: panel.running ? palette.highlight
                          : (panel.clean ? "#2e9b45" : "#d9822b")
            }
            Label {
                objectName: "movedStatus"
                Layout.fillWidth: true
                text: scan.statusLine
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 12
                color: scan.phase === "idle" ? palette.placeholderText : palette.windowText
            }
        }

        // Control row.
        Flow {
            Layout.fillWidth: true
            spacing: 6
            ProgressBar {
                visible: scan.phase === "checking" && scan.checkTotal > 0
                width: 80
                from: 0
                to: Math.max(1, scan.checkTotal)
                value: scan.checkedCount
            }
            BusyIndicator {
                visible: scan.phase === "indexing"
                running: visible
                width: 18
                height: 18
            }
            PanelButton {
                objectName: "movedStop"
                visible: panel.running
                text: "Stop"
                onClicked: scan.cancel()
            }
            // The scope group.
            Label { visible: !panel.running; text: "in:"; font.pixelSize: 12; color: palette.placeholderText }
            Label {
                objectName: "movedSearchRoot"
                visible: !panel.running && scan.searchRoot !== ""
                width: Math.min(implicitWidth, 120)
                text: panel.lastComponent(scan.searchRoot)
                elide: Text.ElideMiddle
                font.pixelSize: 12
            }
            IconButton {
                objectName: "movedClearRoot"
                visible: !panel.running && scan.searchRoot !== ""
                iconName: "close-circle"
                iconSize: 12
                tip: "Search everywhere again"
                onClicked: scan.searchRoot = ""
            }
            Label {
                visible: !panel.running && scan.searchRoot === ""
                text: "everywhere"
                font.pixelSize: 12
                color: palette.mid
            }
            PanelButton {
                objectName: "movedChoose"
                visible: !panel.running
                text: "Choose…"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Look for the missing files only inside a folder you pick"
                onClicked: {
                    if (scan.searchRoot !== "")
                        folderDialog.currentFolder = "file://" + scan.searchRoot
                    folderDialog.open()
                }
            }
            PanelButton {
                objectName: "movedScanButton"
                visible: !panel.running
                text: "Scan"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Check every video in the playlist and hunt for the ones that have moved"
                onClicked: duplicates.startMovedScan()
            }
            PanelButton {
                objectName: "movedDone"
                visible: !panel.running
                text: "Done"
                // The one "Done": it closes the review with the panel (a second "Done" beside the
                // review said the same thing twice).
                onClicked: { duplicates.movedArmed = false; duplicates.movedExpanded = false; scan.reset() }
            }
        }

        // Review block.
        ColumnLayout {
            visible: panel.expanded
            Layout.fillWidth: true
            spacing: 8
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(220, reviewList.implicitHeight)
                visible: !panel.clean
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AsNeeded
                ColumnLayout {
                    id: reviewList
                    width: panel.width - 2 * panel.padding
                    spacing: 8
                    Label {
                        visible: scan.candidateRows.length > 0
                        text: "This name lives in several places — tick the right one"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: scan.candidateRows
                        delegate: ItemDelegate {
                            id: candidate
                            required property var modelData
                            objectName: "movedCandidate"
                            Layout.fillWidth: true
                            padding: 2
                            onClicked: scan.toggle(modelData.id)
                            contentItem: RowLayout {
                                spacing: 6
                                IconButton {
                                    enabled: false
                                    iconSize: 16
                                    padding: 0
                                    iconName: scan.chosen.indexOf(candidate.modelData.id) >= 0 ? "checkbox-marked"
                                                                                               : "checkbox-blank-outline"
                                    icon.color: scan.chosen.indexOf(candidate.modelData.id) >= 0 ? palette.highlight
                                                                                                 : palette.placeholderText
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 1
                                    Label { text: candidate.modelData.oldName; font.pixelSize: 12 }
                                    Label {
                                        Layout.fillWidth: true
                                        text: "→  " + candidate.modelData.newFolder
                                        font.pixelSize: 11
                                        color: palette.placeholderText
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideMiddle
                                    }
                                }
                            }
                        }
                    }
                    Label {
                        visible: scan.unmatchedRows.length > 0
                        text: "File not found on any share — its reference can be removed"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: scan.unmatchedRows
                        delegate: RowLayout {
                            id: missing
                            required property var modelData
                            objectName: "movedMissing"
                            Layout.fillWidth: true
                            spacing: 6
                            IconButton { enabled: false; iconName: "folder-question-outline"; iconSize: 16; padding: 0 }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Label { text: missing.modelData.name; font.pixelSize: 12 }
                                Label {
                                    Layout.fillWidth: true
                                    text: missing.modelData.folder
                                    elide: Text.ElideMiddle
                                    font.pixelSize: 11
                                    color: palette.placeholderText
                                }
                            }
                            PanelButton {
                                objectName: "movedRemoveReference"
                                text: "Remove Reference"
                                onClicked: scan.removeReference(library, missing.modelData.key)
                            }
                        }
                    }
                }
            }
            // Action bar.
            Flow {
                Layout.fillWidth: true
                spacing: 6
                PanelButton {
                    objectName: "movedUndoRepairs"
                    visible: scan.hasRepaired && scan.candidateRows.length === 0
                    enabled: scan.canUndoRepairs
                    text: "Undo Repairs"
                    onClicked: scan.undoRepairs(library)
                }
                PanelButton {
                    objectName: "movedRemoveAll"
                    visible: scan.unmatchedRows.length > 0
                    text: "Remove All " + scan.unmatchedRows.length + "…"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Drop every reported reference in one undoable edit"
                    onClicked: scan.removeAllReferences(library)
                }
                Label {
                    visible: scan.candidateRows.length > 0
                    height: 24
                    verticalAlignment: Text.AlignVCenter
                    text: scan.chosen.length + " ticked"
                    font.pixelSize: 12
                    color: palette.placeholderText
                }
                PanelButton {
                    objectName: "movedAll"
                    visible: scan.candidateRows.length > 0
                    text: "All"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Tick one row per moved video"
                    onClicked: scan.chooseFirstOfEach()
                }
                PanelButton {
                    objectName: "movedRetag"
                    visible: scan.candidateRows.length > 0
                    text: "Re-tag " + scan.chosen.length
                    highlighted: true
                    enabled: scan.chosen.length > 0
                    onClicked: scan.applyChosen(library)
                }
            }
        }
    }

    FolderChooser {
        id: folderDialog
        objectName: "movedFolderChooser"
        title: "Look for the missing files inside this folder"
        onAccepted: {
            if (chosenFolder.toString().startsWith("file://"))
                scan.searchRoot = decodeURIComponent(chosenFolder.toString().substring(7))
        }
    }
}
