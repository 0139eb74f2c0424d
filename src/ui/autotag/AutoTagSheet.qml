import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.impl
import Brindlecast.Native

// The "Tag from Metadata" sheet on one folder: plans the folder when shown, lists what each rule
// would add, reads the files when a ticked rule needs them, applies the ticked rules as one
// batch and offers Undo. Closing it (Cancel, Done, Escape) asks the presenter to remove it.
Item {
    id: host
    property string folder
    signal closeRequested()

    readonly property color secondary: palette.placeholderText
    readonly property color tertiary: Qt.darker(palette.placeholderText, 1.35)
    readonly property int callout: Qt.application.font.pixelSize
    readonly property int caption: Math.max(9, Qt.application.font.pixelSize - 2)
    readonly property int caption2: Math.max(9, Qt.application.font.pixelSize - 3)

    AutoTagSheetModel {
        id: sheetModel
        objectName: "autoTagSheetModel"
        root: host.folder
        library: appLibrary
    }
    readonly property var appLibrary: library

    Popup {
        id: sheet
        objectName: "autoTagSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // Its own size, unless the window is smaller: then the list of rules scrolls.
        width: Math.min(480, parent.width - 16)
        height: Math.min(470, parent.height - 16)
        modal: true
        focus: true
        padding: 18
        closePolicy: Popup.CloseOnEscape
        Overlay.modal: Rectangle { color: "#99000000" }
        onOpened: sheetModel.shown()
        onClosed: {
            sheetModel.hidden()
            host.closeRequested()
        }

        // Ctrl+Z takes the batch back while the result is shown; Return is Done.
        Shortcut {
            sequence: "Ctrl+Z"
            enabled: sheet.opened && sheetModel.hasResult
            onActivated: sheetModel.undo()
        }
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: sheet.opened && sheetModel.hasResult
            onActivated: sheet.close()
        }

        contentItem: ColumnLayout {
            spacing: 12

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    text: "Tag from Metadata"
                    font.bold: true
                    font.pixelSize: host.callout + 2
                }
                Label {
                    objectName: "autoTagExplanation"
                    text: sheetModel.explanation
                    color: host.secondary
                    font.pixelSize: host.caption
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Switch {
                    objectName: "autoTagSubfolders"
                    text: "Include subfolders"
                    font.pixelSize: host.callout
                    checked: sheetModel.includeSubfolders
                    enabled: !sheetModel.hasResult
                    onToggled: sheetModel.includeSubfolders = checked
                }
            }

            // The phase area.
            ColumnLayout {
                objectName: "autoTagPhase"
                spacing: 6
                Layout.fillWidth: true
                Layout.fillHeight: sheetModel.view === "plan" || sheetModel.view === "reading"

                ProgressBar {
                    objectName: "autoTagProgress"
                    visible: sheetModel.view === "progress" || sheetModel.view === "idle"
                    indeterminate: sheetModel.indeterminate
                    value: sheetModel.progress
                    Layout.fillWidth: sheetModel.view !== "idle"
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    visible: sheetModel.view === "progress"
                    text: sheetModel.statusText
                    color: host.secondary
                    font.pixelSize: host.callout
                }
                Label {
                    visible: sheetModel.view === "failed"
                    text: sheetModel.statusText
                    color: "#f28b82"
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                // The plan: the count line and the rules.
                ColumnLayout {
                    objectName: "autoTagPlan"
                    visible: sheetModel.view === "plan" || sheetModel.view === "reading"
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Label {
                        objectName: "autoTagCountLine"
                        text: sheetModel.countLine
                        color: host.secondary
                        font.pixelSize: host.callout
                    }
                    ScrollView {
                        id: scroller
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                        contentWidth: availableWidth
                        clip: true
                        // Scrolls so that the row holding the item with the keyboard focus is in sight.
                        function reveal(item) {
                            const flick = scroller.contentItem
                            const top = item.mapToItem(flick.contentItem, 0, 0).y
                            if (top < flick.contentY)
                                flick.contentY = top
                            else if (top + item.height > flick.contentY + flick.height)
                                flick.contentY = Math.min(top + item.height - flick.height,
                                                          Math.max(0, flick.contentHeight - flick.height))
                        }
                        Column {
                            width: scroller.availableWidth
                            spacing: 6
                            Repeater {
                                model: sheetModel.ruleOrder
                                delegate: ColumnLayout {
                                    id: row
                                    readonly property var info: sheetModel.rows[modelData]
                                    visible: info !== undefined
                                    width: parent.width
                                    spacing: 1
                                    RowLayout {
                                        spacing: 6
                                        Switch {
                                            objectName: "autoTagRule:" + modelData
                                            text: row.info ? row.info.title : ""
                                            font.pixelSize: host.callout
                                            checked: row.info ? row.info.ticked : false
                                            onToggled: sheetModel.setTicked(modelData, checked)
                                            onActiveFocusChanged: if (activeFocus) scroller.reveal(row)
                                        }
                                        Rectangle {
                                            objectName: "autoTagBadge:" + modelData
                                            visible: row.info !== undefined && row.info.badge !== ""
                                            readonly property color tone: row.info && row.info.badgeWarns ? "#fbbc04" : host.secondary
                                            color: Qt.rgba(tone.r, tone.g, tone.b, row.info && row.info.badgeWarns ? 0.22 : 0.16)
                                            radius: height / 2
                                            implicitWidth: badgeText.implicitWidth + 10
                                            implicitHeight: badgeText.implicitHeight + 2
                                            Label {
                                                id: badgeText
                                                anchors.centerIn: parent
                                                text: row.info ? row.info.badge : ""
                                                color: parent.tone
                                                font.pixelSize: host.caption2
                                            }
                                        }
                                        // Beside the title, where the list's scroll bar never
                                        // lies over it (at the end of a long description it did).
                                        AbstractButton {
                                            id: namesButton
                                            Layout.alignment: Qt.AlignVCenter
                                            objectName: "autoTagShowNames:" + modelData
                                            visible: row.info !== undefined && row.info.canShowNames
                                            text: row.info && row.info.namesShown ? "hide" : "show"
                                            hoverEnabled: true
                                            focusPolicy: Qt.StrongFocus
                                            padding: 0
                                            background: Item {}
                                            contentItem: Label {
                                                text: namesButton.text
                                                color: palette.highlight
                                                font.pixelSize: host.caption2
                                                font.underline: namesButton.hovered || namesButton.visualFocus
                                            }
                                            onClicked: sheetModel.toggleNames(modelData)
                                            onActiveFocusChanged: if (activeFocus) scroller.reveal(row)
                                        }
                                    }
                                    Label {
                                        objectName: "autoTagDescription:" + modelData
                                        text: row.info ? row.info.description : ""
                                        color: host.tertiary
                                        font.pixelSize: host.caption
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        Layout.leftMargin: 20
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        id: namesLabel
                                        objectName: "autoTagNames:" + modelData
                                        visible: row.info !== undefined && row.info.namesShown && row.info.names !== ""
                                        // Unfolded under the last rows, the values would lie below
                                        // the visible part of the list: bring them into sight.
                                        onVisibleChanged: if (visible) Qt.callLater(() => scroller.reveal(namesLabel))
                                        text: row.info ? row.info.names : ""
                                        color: host.secondary
                                        font.pixelSize: host.caption2
                                        wrapMode: Text.Wrap
                                        Layout.fillWidth: true
                                        Layout.leftMargin: 20
                                        Layout.rightMargin: 4
                                    }
                                }
                            }
                        }
                    }
                }

                // Reading the files: the plan stays above, the progress and Stop below.
                ProgressBar {
                    visible: sheetModel.view === "reading"
                    value: sheetModel.progress
                    Layout.fillWidth: true
                }
                RowLayout {
                    visible: sheetModel.view === "reading"
                    spacing: 6
                    Label {
                        objectName: "autoTagReading"
                        text: sheetModel.statusText
                        color: host.secondary
                        font.pixelSize: host.caption
                    }
                    Button {
                        objectName: "autoTagStop"
                        text: "Stop"
                        font.pixelSize: host.caption2
                        padding: 2
                        onClicked: sheetModel.stop()
                    }
                }

                // The result of the batch.
                ColumnLayout {
                    objectName: "autoTagResult"
                    visible: sheetModel.view === "result"
                    spacing: 6
                    RowLayout {
                        spacing: 6
                        IconImage {
                            source: "qrc:/icons/check-circle.svg"
                            sourceSize: Qt.size(16, 16)
                            color: "#81c995"
                        }
                        Label {
                            objectName: "autoTagResultText"
                            text: sheetModel.resultText
                            color: "#81c995"
                        }
                    }
                    Label {
                        text: "Undo removes every tag this batch added."
                        color: host.secondary
                        font.pixelSize: host.caption
                    }
                }

                Label {
                    objectName: "autoTagRefusal"
                    visible: sheetModel.refusal !== ""
                    text: sheetModel.refusal
                    color: "#f28b82"
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            Item {
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                visible: !(sheetModel.view === "plan" || sheetModel.view === "reading")
            }

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Item { Layout.fillWidth: true; visible: !sheetModel.hasResult }
                Button {
                    objectName: "autoTagCancel"
                    visible: !sheetModel.hasResult
                    text: "Cancel"
                    onClicked: sheet.close()
                }
                Button {
                    objectName: "autoTagApply"
                    visible: !sheetModel.hasResult
                    // A lone "&" would mark a shortcut letter.
                    text: sheetModel.applyTitle.replace("&", "&&")
                    enabled: sheetModel.applyEnabled
                    highlighted: true
                    KeyRing { gap: 3 }
                    onClicked: sheetModel.apply()
                }
                Button {
                    objectName: "autoTagUndo"
                    visible: sheetModel.hasResult
                    text: "Undo"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Ctrl+Z"
                    onClicked: sheetModel.undo()
                }
                Button {
                    objectName: "autoTagDone"
                    visible: sheetModel.hasResult
                    text: "Done"
                    highlighted: true
                    KeyRing { gap: 3 }
                    onClicked: sheet.close()
                }
            }
        }
    }

    Component.onCompleted: sheet.open()
}
