import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The headings proposed for tags that have none, by heading, each ticked until the user unticks
// it; nothing is filed before Apply. Open while there are proposals; closing it drops them.
Dialog {
    id: sheet
    objectName: "headingProposals"
    required property var model

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 460
    modal: true
    Overlay.modal: Rectangle { color: "#99000000" }
    visible: model.proposalCount > 0
    closePolicy: Popup.CloseOnEscape
    padding: 20
    onClosed: model.cancelProposals()
    onOpened: applyButton.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            objectName: "proposalsTitle"
            text: "Headings for " + sheet.model.proposalCount + " tags"
            font.bold: true
            font.pixelSize: 15
        }
        Label {
            text: "Untick anything that looks wrong. Nothing is filed until you press Apply, and filing only "
                  + "sorts this list — it never changes a tag or a video."
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(340, sections.implicitHeight + 4)
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            clip: true
            ColumnLayout {
                id: sections
                width: parent.width
                spacing: 14
                Repeater {
                    model: sheet.model.proposalSections
                    delegate: ColumnLayout {
                        required property var modelData
                        objectName: "proposalSection"
                        spacing: 4
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Label { text: modelData.group; font.bold: true }
                            Label { text: modelData.count; color: palette.placeholderText }
                            Item { Layout.fillWidth: true }
                            Button {
                                objectName: "sectionToggle"
                                text: modelData.allTicked ? "None" : "All"
                                flat: true
                                font.underline: hovered
                                palette.buttonText: sheet.palette.link
                                onClicked: sheet.model.toggleSection(modelData.group)
                            }
                        }
                        Repeater {
                            model: modelData.items
                            delegate: RowLayout {
                                required property var modelData
                                spacing: 6
                                CheckBox {
                                    objectName: "proposalCheck"
                                    text: modelData.tag
                                    checked: modelData.accepted
                                    onToggled: sheet.model.toggleProposal(modelData.index)
                                }
                                Label {
                                    text: modelData.count
                                    font.pixelSize: 11
                                    color: palette.placeholderText
                                }
                            }
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                objectName: "tickedText"
                text: sheet.model.tickedCount + " of " + sheet.model.proposalCount + " ticked"
                color: palette.placeholderText
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "proposalsCancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            Button {
                id: applyButton
                objectName: "proposalsApply"
                text: "Apply"
                highlighted: true
                KeyRing { gap: 3 }
                enabled: sheet.model.tickedCount > 0
                onClicked: sheet.model.applyProposals()
                Keys.onReturnPressed: if (enabled) sheet.model.applyProposals()
                Keys.onEnterPressed: if (enabled) sheet.model.applyProposals()
            }
        }
    }
}
