import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A save panel: the file's name and the folder it goes in, chosen with the folder chooser. Qt's
// own save dialog empties the name when the user enters another folder, keeps Save disabled
// while a name is typed, and answers a typed name with a bare path instead of a file address;
// this sheet keeps the name through a change of folder and always answers with a file address.
Dialog {
    id: sheet
    property url folder
    property string suffix: ""
    // The address of the file the user chose.
    signal chosen(url file)
    // Closed without a choice: Cancel, Escape, or the window going away.
    signal cancelled()
    property bool answered: false

    function present(startFolder, proposedName) {
        answered = false
        folder = startFolder
        nameField.text = proposedName
        open()
    }
    // The name as it will be written: trimmed, with the suffix added when it lacks it.
    function finalName() {
        var name = nameField.text.trim()
        if (suffix.length > 0 && !name.toLowerCase().endsWith("." + suffix.toLowerCase()))
            name += "." + suffix
        return name
    }
    readonly property bool nameUsable: nameField.text.trim().length > 0 && nameField.text.indexOf("/") < 0
                                       && nameField.text.trim() !== "." && nameField.text.trim() !== ".."
    function save() {
        if (!nameUsable)
            return
        var base = folder.toString()
        if (!base.endsWith("/"))
            base += "/"
        var file = base + encodeURIComponent(finalName())
        answered = true
        close()
        chosen(file)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 40 : 480)
    modal: true
    Overlay.modal: Rectangle { objectName: "saveSheetShade"; color: "#99000000" }
    closePolicy: Popup.CloseOnEscape
    padding: 20
    onClosed: if (!answered) cancelled()
    onOpened: {
        nameField.forceActiveFocus()
        var dot = nameField.text.lastIndexOf(".")
        nameField.select(0, dot > 0 ? dot : nameField.text.length)
    }

    contentItem: ColumnLayout {
        spacing: 12
        GridLayout {
            columns: 3
            columnSpacing: 8
            rowSpacing: 8
            Layout.fillWidth: true
            Label { text: "Save As:"; Layout.alignment: Qt.AlignRight }
            TextField {
                id: nameField
                objectName: "saveSheetName"
                selectByMouse: true
                Layout.columnSpan: 2
                Layout.fillWidth: true
                onAccepted: sheet.save()
            }
            Label { text: "Where:"; Layout.alignment: Qt.AlignRight }
            Label {
                objectName: "saveSheetFolder"
                text: {
                    var url = sheet.folder.toString()
                    return url.startsWith("file://") ? decodeURIComponent(url.substring(7)) : url
                }
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Button {
                objectName: "saveSheetChooseFolder"
                text: "Choose…"
                onClicked: {
                    folderChooser.currentFolder = sheet.folder
                    folderChooser.open()
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 4
            Button {
                objectName: "saveSheetCancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            Button {
                objectName: "saveSheetSave"
                text: "Save"
                highlighted: true
                KeyRing { gap: 3 }
                enabled: sheet.nameUsable
                onClicked: sheet.save()
            }
        }
    }

    FolderChooser {
        id: folderChooser
        objectName: "saveSheetFolderChooser"
        title: "Choose a folder"
        acceptLabel: "Choose"
        canMakeFolders: true
        // Back to the name, so that Return saves as it did before the folder was chosen.
        onAccepted: {
            sheet.folder = chosenFolder
            nameField.forceActiveFocus()
        }
        onRejected: nameField.forceActiveFocus()
    }
}
