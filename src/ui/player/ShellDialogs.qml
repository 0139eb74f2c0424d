import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The app shell's questions (app.dialogs): an alert with an optional line of text, the folder
// chooser and the save panel. Every alert is a dialog of its own that answers only its own
// question, so a dialog still closing cannot answer the next one.
Item {
    id: shell
    required property var requests

    property int shownSerial: -1
    property int folderSerial: -1
    property int saveSerial: -1
    property var alert: null

    function sync() {
        if (requests.kind === "alert" && shownSerial !== requests.serial) {
            shownSerial = requests.serial
            alert = alertComponent.createObject(shell, {
                serial: requests.serial,
                message: requests.message,
                informativeText: requests.informativeText,
                confirmTitle: requests.confirmTitle,
                warning: requests.warning,
                hasField: requests.hasField,
                fieldText: requests.fieldText,
                fieldWidth: requests.fieldWidth,
                fieldSelection: requests.fieldSelection,
                choices: requests.choices
            })
            alert.open()
        } else if (requests.kind === "folder" && shownSerial !== requests.serial) {
            shownSerial = requests.serial
            folderSerial = requests.serial
            const folderDialog = folderLoader.made()
            folderDialog.title = requests.message
            folderDialog.acceptLabel = requests.confirmTitle
            folderDialog.currentFolder = requests.startFolder
            folderDialog.open()
        } else if (requests.kind === "save" && shownSerial !== requests.serial) {
            shownSerial = requests.serial
            saveSerial = requests.serial
            const saveDialog = saveLoader.made()
            saveDialog.title = requests.message
            saveDialog.present(requests.startFolder, requests.fieldText)
        } else if (requests.kind === "") {
            // The question was answered or taken back; nothing shown may answer it again.
            if (alert) {
                alert.close()
                alert = null
            }
            if (saveLoader.item && saveLoader.item.dialog.opened)
                saveLoader.item.dialog.close()
            if (folderLoader.item && folderLoader.item.dialog.opened)
                folderLoader.item.dialog.close()
        }
    }
    Connections {
        target: shell.requests
        function onChanged() { shell.sync() }
    }
    Component.onCompleted: sync()
    // A question whose window closes is cancelled: nobody is left to answer it.
    Connections {
        target: shell.Window.window
        function onVisibleChanged() {
            if (!shell.Window.window.visible && shell.requests.kind !== "")
                shell.requests.cancel(shell.requests.serial)
        }
    }

    Component {
        id: alertComponent

        Dialog {
            id: dialog
            objectName: "shellAlert"
            property int serial
            property string message
            property string informativeText
            property string confirmTitle
            property bool warning
            property bool hasField
            property string fieldText
            property int fieldWidth
            property int fieldSelection: -1
            property var choices: []

            parent: Overlay.overlay
            anchors.centerIn: parent
            width: 440
            modal: true
            Overlay.modal: Rectangle { objectName: "shellAlertShade"; color: "#99000000" }
            closePolicy: Popup.CloseOnEscape
            padding: 20
            onOpened: {
                if (hasField) {
                    if (fieldSelection >= 0)
                        field.select(0, fieldSelection)
                    else
                        field.selectAll()
                    field.forceActiveFocus()
                } else if (choices.length > 0) {
                    choice.forceActiveFocus()
                } else {
                    confirmButton.forceActiveFocus()
                }
            }
            // Escape, "Cancel", or the question taken back: an answered question ignores it.
            onClosed: {
                shell.requests.cancel(serial)
                destroy()
            }

            function confirm() { shell.requests.confirm(serial, choices.length > 0 ? String(choice.currentIndex) : field.text) }

            contentItem: ColumnLayout {
                spacing: 14
                RowLayout {
                    spacing: 14
                    Layout.fillWidth: true
                    IconImage {
                        visible: dialog.warning
                        source: "qrc:/icons/alert-outline.svg"
                        sourceSize: Qt.size(36, 36)
                        color: "#f2b33d"
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        Label {
                            objectName: "shellAlertMessage"
                            text: dialog.message
                            font.bold: true
                            font.pixelSize: 14
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Label {
                            text: dialog.informativeText
                            visible: text.length > 0
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        TextField {
                            id: field
                            objectName: "shellAlertField"
                            visible: dialog.hasField
                            text: dialog.fieldText
                            Layout.preferredWidth: dialog.fieldWidth
                            selectByMouse: true
                            onAccepted: dialog.confirm()
                        }
                        ComboBox {
                            id: choice
                            objectName: "shellAlertChoice"
                            visible: dialog.choices.length > 0
                            model: dialog.choices
                            Layout.preferredWidth: 340
                            Layout.preferredHeight: 25
                            Keys.onReturnPressed: dialog.confirm()
                            Keys.onEnterPressed: dialog.confirm()
                        }
                    }
                }
                RowLayout {
                    spacing: 8
                    Layout.alignment: Qt.AlignRight
                    Layout.topMargin: 4
                    Button {
                        objectName: "shellAlertCancel"
                        text: "Cancel"
                        onClicked: dialog.close()
                    }
                    Button {
                        id: confirmButton
                        objectName: "shellAlertConfirm"
                        text: dialog.confirmTitle
                        highlighted: true
                        KeyRing { gap: 3 }
                        onClicked: dialog.confirm()
                        Keys.onReturnPressed: dialog.confirm()
                        Keys.onEnterPressed: dialog.confirm()
                    }
                }
            }
        }
    }

    // The folder chooser and the save sheet are made for the first question that needs them and
    // kept: most starts ask neither.
    Loader {
        id: folderLoader
        active: false
        function made() {
            active = true
            return item.dialog
        }
        sourceComponent: Item {
            readonly property alias dialog: folderDialog
            FolderChooser {
                id: folderDialog
                objectName: "shellFolderDialog"
                canMakeFolders: true
                onAccepted: shell.requests.chooseFolderUrl(shell.folderSerial, chosenFolder)
                onRejected: shell.requests.cancel(shell.folderSerial)
            }
        }
    }

    // Qt's own save dialog empties the name when the user enters another folder and keeps Save
    // disabled while a name is typed there.
    Loader {
        id: saveLoader
        active: false
        anchors.fill: parent
        function made() {
            active = true
            return item.dialog
        }
        sourceComponent: Item {
            readonly property alias dialog: saveDialog
            SaveFileSheet {
                id: saveDialog
                objectName: "shellSaveDialog"
                onChosen: file => shell.requests.chooseSaveUrl(shell.saveSerial, file)
                onCancelled: shell.requests.cancel(shell.saveSerial)
            }
        }
    }
}
