import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brindlecast.Native

// The hidden-videos password sheet: choose the first password, unlock the hidden list, or change
// the password. Its texts, enabling and the lock call live in the model; the view only shows
// them. present(kind) starts each presentation with empty fields.
Dialog {
    id: sheet
    objectName: "hiddenPasswordSheet"
    required property var lock

    // The lock operation succeeded for a sheet of `kind` (also after the sheet was closed).
    signal succeeded(string kind)
    // The presentation ended without success.
    signal abandoned()
    // The user closed the sheet.
    signal dismissed()

    readonly property HiddenPasswordSheetModel model: HiddenPasswordSheetModel { lock: sheet.lock }

    function present(kind) {
        model.present(kind)
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle { color: "#99000000" }
    closePolicy: Popup.CloseOnEscape
    padding: 20

    onOpened: (model.asksCurrent ? currentField : passwordField).forceActiveFocus()
    onClosed: model.dismiss()

    Connections {
        target: sheet.model
        function onSucceeded(kind) { sheet.succeeded(kind) }
        function onAbandoned() { sheet.abandoned() }
        function onDismissed() { sheet.dismissed() }
        function onCloseRequested() { sheet.close() }
    }

    // Return reaches the primary button wherever the focus is; the model ignores it while the
    // button is disabled.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: sheet.model.submit()
    }

    contentItem: ColumnLayout {
        width: 430
        spacing: 10

        Label {
            objectName: "hiddenSheetTitle"
            text: sheet.model.title
            font.bold: true
            font.pixelSize: 14
            wrapMode: Text.Wrap
            Layout.preferredWidth: 430
        }

        TextField {
            id: currentField
            objectName: "hiddenSheetCurrent"
            visible: sheet.model.asksCurrent
            placeholderText: sheet.model.currentLabel
            echoMode: TextInput.Password
            text: sheet.model.current
            onTextEdited: sheet.model.current = text
            Layout.fillWidth: true
        }
        Rectangle {
            visible: sheet.model.asksCurrent
            color: palette.mid
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }
        TextField {
            id: passwordField
            objectName: "hiddenSheetPassword"
            placeholderText: sheet.model.passwordLabel
            echoMode: TextInput.Password
            text: sheet.model.password
            onTextEdited: sheet.model.password = text
            Layout.fillWidth: true
        }
        TextField {
            id: confirmField
            objectName: "hiddenSheetConfirm"
            visible: sheet.model.asksConfirm
            placeholderText: sheet.model.confirmLabel
            echoMode: TextInput.Password
            text: sheet.model.confirm
            onTextEdited: sheet.model.confirm = text
            Layout.fillWidth: true
        }

        Label {
            objectName: "hiddenSheetError"
            visible: sheet.model.error.length > 0
            text: sheet.model.error
            color: "#ff6b6b"
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.preferredWidth: 430
        }
        Label {
            objectName: "hiddenSheetExplanation"
            text: sheet.model.explanation
            color: palette.placeholderText
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.preferredWidth: 430
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.topMargin: 4
            BusyIndicator {
                objectName: "hiddenSheetSpinner"
                visible: sheet.model.busy
                running: visible
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "hiddenSheetCancel"
                text: sheet.model.cancelTitle
                onClicked: sheet.close()
            }
            Button {
                objectName: "hiddenSheetPrimary"
                text: sheet.model.primaryTitle
                highlighted: true
                KeyRing { gap: 3 }
                enabled: sheet.model.canSubmit && !sheet.model.busy
                // The window's palette draws disabled buttons like enabled ones.
                opacity: enabled ? 1 : 0.5
                onClicked: sheet.model.submit()
            }
        }
    }
}
