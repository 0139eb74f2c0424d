import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Privacy: what the program may work out about the videos, and the hidden-videos password.
SettingsPage {
    id: page
    required property var settings
    // Presents the hidden-videos password sheet of a kind ("create", "change").
    signal passwordSheetRequested(string kind)

    Label {
        text: "Everything the app works out — tags, faces, duplicates — is computed on this computer. Nothing is uploaded, and no model leaves the computer it was downloaded to."
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.bottomMargin: 6
    }
    SettingRow {
        title: "Face Recognition"
        detail: "Find faces, and offer the people you have named. Off means no face is detected, embedded or stored anywhere in the app — and your named people stay, as ordinary tags."
        Switch {
            objectName: "facesSwitch"
            checked: library.facesEnabled
            onToggled: library.facesEnabled = checked
        }
    }
    SettingRow {
        title: "Fingerprint while playing"
        detail: "Remembers a file's identity so a copy that moved can be found again. Costs a disk read per video played."
        Switch {
            objectName: "watchDupesSwitch"
            checked: library.watchDupes
            onToggled: library.watchDupes = checked
        }
    }
    SettingRow {
        title: "Read duplicates end to end"
        detail: "In the duplicate finder: compares the survivors in full instead of two samples, so a match is certain — and slower to get."
        Switch {
            objectName: "verifyDupesSwitch"
            checked: library.verifyDupes
            onToggled: library.verifyDupes = checked
        }
    }
    SettingRow {
        objectName: "hiddenRow"
        title: "Hidden videos"
        detail: page.settings.hiddenSummary
        Row {
            spacing: 8
            Button {
                objectName: "showHiddenButton"
                visible: page.settings.hiddenButtons.indexOf("show") >= 0
                text: "Show…"
                enabled: page.settings.canShowHidden
                onClicked: hiddenVideos.show()
            }
            Button {
                objectName: "setPasswordButton"
                visible: page.settings.hiddenButtons.indexOf("set") >= 0
                text: "Set Password…"
                enabled: page.settings.canSetPassword
                onClicked: page.passwordSheetRequested("create")
            }
            Button {
                objectName: "changePasswordButton"
                visible: page.settings.hiddenButtons.indexOf("change") >= 0
                text: "Change Password…"
                onClicked: page.passwordSheetRequested("change")
            }
            Button {
                objectName: "removePasswordButton"
                visible: page.settings.hiddenButtons.indexOf("remove") >= 0
                text: "Remove"
                onClicked: removeDialog.present()
            }
        }
    }
    RowLayout {
        spacing: 10
        Layout.topMargin: 8
        Button {
            objectName: "openTagsFolderButton"
            text: "Open Tags Folder"
            onClicked: page.settings.openTagsFolder()
        }
        Button {
            objectName: "openModelsFolderButton"
            text: "Open Models Folder"
            onClicked: page.settings.openModelsFolder()
        }
    }
    StatusLine {
        objectName: "privacyStatus"
        message: page.settings.statusTab === "privacy" ? page.settings.status : ""
    }

    // Removing the password asks for it first: without it anyone at the computer could open the
    // hidden list by removing the password and then showing the list.
    Dialog {
        id: removeDialog
        objectName: "removePasswordDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        closePolicy: Popup.CloseOnEscape
        padding: 20
        property string error

        function present() {
            error = ""
            currentField.text = ""
            open()
        }
        function submit() {
            if (currentField.text.length === 0 || page.settings.removing)
                return
            page.settings.removePassword(currentField.text)
        }
        onOpened: currentField.forceActiveFocus()
        onClosed: currentField.text = ""

        Connections {
            target: page.settings
            function onPasswordRemoved() { removeDialog.close() }
            function onRemoveFailed(message) { removeDialog.error = message }
        }
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: removeDialog.opened
            onActivated: removeDialog.submit()
        }

        contentItem: ColumnLayout {
            spacing: 10
            Label {
                text: "Remove the hidden-videos password?"
                font.bold: true
                font.pixelSize: 14
                wrapMode: Text.Wrap
                Layout.preferredWidth: 400
            }
            Label {
                objectName: "removePasswordText"
                text: page.settings.removePasswordText
                wrapMode: Text.Wrap
                Layout.preferredWidth: 400
            }
            TextField {
                id: currentField
                objectName: "removePasswordField"
                placeholderText: "Current password"
                echoMode: TextInput.Password
                onTextEdited: removeDialog.error = ""
                Layout.fillWidth: true
            }
            Label {
                objectName: "removePasswordError"
                visible: removeDialog.error.length > 0
                text: removeDialog.error
                color: "#ff6b6b"
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.preferredWidth: 400
            }
            RowLayout {
                spacing: 8
                Layout.topMargin: 4
                BusyIndicator {
                    visible: page.settings.removing
                    running: visible
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "removePasswordConfirm"
                    text: "Remove Password"
                    highlighted: true
                    enabled: currentField.text.length > 0 && !page.settings.removing
                    opacity: enabled ? 1 : 0.5
                    onClicked: removeDialog.submit()
                }
                Button {
                    objectName: "removePasswordCancel"
                    text: "Cancel"
                    onClicked: removeDialog.close()
                }
            }
        }
    }
}
