import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brindlecast.Native

// The folder chooser every window shares, a sheet over its window: the crumbs of the folder the
// user is in, its subfolders, and a button that takes the folder the user picked. A click on a
// row picks that folder; with no row picked the button takes the folder the user is in. Entering
// a folder picks nothing, so the row marked as picked is always the folder the button takes, and
// the line beside the buttons names it. It can make a new folder where the user is.
Dialog {
    id: chooser
    // The folder on show, and the subfolder the user picked in it (empty: none).
    property url currentFolder
    property url selectedFolder
    property string acceptLabel: "Choose"
    property bool canMakeFolders: false
    readonly property url chosenFolder: selectedFolder.toString().length > 0 ? selectedFolder : currentFolder
    property bool naming: false
    property string problem: ""

    function pathOf(url) {
        var text = url.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text
    }
    function nameOf(url) {
        var path = pathOf(url)
        if (path.length > 1 && path.endsWith("/"))
            path = path.substring(0, path.length - 1)
        var slash = path.lastIndexOf("/")
        return slash >= 0 && path.length > 1 ? path.substring(slash + 1) : path
    }
    // The folders from the top down to the one on show, each {name, folder}.
    function crumbsOf(url) {
        var text = url.toString()
        if (!text.startsWith("file:///"))
            return []
        var parts = text.substring(8).split("/").filter(part => part.length > 0)
        var made = [{ name: "/", folder: "file:///" }]
        var address = "file://"
        for (var i = 0; i < parts.length; ++i) {
            address += "/" + parts[i]
            made.push({ name: decodeURIComponent(parts[i]), folder: address })
        }
        return made
    }
    // The listing says whether the folder is there: asking here would hold the window on a share
    // that does not answer.
    function goInto(folder) {
        if (folder.toString().length === 0)
            return
        currentFolder = folder
    }
    function goUp() {
        var crumbs = crumbsOf(currentFolder)
        if (crumbs.length > 1)
            goInto(crumbs[crumbs.length - 2].folder)
    }
    function pick(index) {
        if (index < 0 || index >= folders.count)
            return
        selectedFolder = folders.get(index, "fileUrl")
        list.positionViewAtIndex(index, ListView.Contain)
    }
    function pickedIndex() {
        var picked = selectedFolder.toString()
        for (var i = 0; i < folders.count; ++i)
            if (folders.get(i, "fileUrl").toString() === picked)
                return i
        return -1
    }
    function startNaming() {
        problem = ""
        naming = true
        nameField.text = "untitled folder"
        nameField.forceActiveFocus()
        nameField.selectAll()
    }
    function makeFolder() {
        var made = helper.makeFolder(currentFolder, nameField.text)
        if (made.error) {
            problem = made.error
            return
        }
        naming = false
        problem = ""
        folders.refresh()
        selectedFolder = made.folder
        list.forceActiveFocus()
    }

    FolderChooserModel { id: helper }

    onCurrentFolderChanged: {
        selectedFolder = ""
        naming = false
        problem = ""
    }
    onAboutToShow: {
        if (currentFolder.toString().length === 0)
            currentFolder = helper.home()
        selectedFolder = ""
        naming = false
        problem = ""
    }
    onOpened: list.forceActiveFocus()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 40 : 560)
    height: Math.min(460, parent ? parent.height - 40 : 460)
    modal: true
    // The window behind is shaded, in every window that asks (the style's shade did not show
    // outside the player window).
    Overlay.modal: Rectangle { objectName: "folderChooserShade"; color: "#99000000" }
    closePolicy: Popup.CloseOnEscape
    padding: 16
    topPadding: 8

    header: ColumnLayout {
        spacing: 6
        Label {
            objectName: "folderChooserTitle"
            visible: chooser.title.length > 0
            text: chooser.title
            font.bold: true
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }
        ListView {
            id: crumbs
            objectName: "folderChooserCrumbs"
            orientation: ListView.Horizontal
            clip: true
            spacing: 0
            model: chooser.crumbsOf(chooser.currentFolder)
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            Layout.topMargin: chooser.title.length > 0 ? 0 : 12
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            onCountChanged: Qt.callLater(crumbs.positionViewAtEnd)
            delegate: ToolButton {
                objectName: "folderChooserCrumb"
                required property var modelData
                required property int index
                readonly property bool last: index === crumbs.count - 1
                height: 30
                text: modelData.name + (last ? "" : "  ›")
                font.bold: last
                onClicked: chooser.goInto(modelData.folder)
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 8
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: palette.base
            // The list takes the keys (arrows, Return, Backspace) itself: its frame says when.
            border.color: list.activeFocus ? palette.highlight : palette.mid
            border.width: list.activeFocus ? 2 : 1
            radius: 3
            ListView {
                id: list
                objectName: "folderChooserList"
                anchors.fill: parent
                anchors.margins: 2
                clip: true
                focus: true
                activeFocusOnTab: true
                // No current row: the view would hand it the keys, and Return would press the row
                // again instead of taking the folder. The picked row is marked by itself.
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                model: FolderChooserRows {
                    id: folders
                    // The last folder that was listed: where a folder found gone goes back to.
                    property url lastListed
                    folder: chooser.visible ? chooser.currentFolder : ""
                    onStatusChanged: {
                        if (status === FolderChooserRows.Ready)
                            lastListed = folder
                        else if (status === FolderChooserRows.Missing && chooser.visible)
                            chooser.currentFolder = lastListed.toString().length > 0 && lastListed.toString() !== folder.toString()
                                ? lastListed : helper.home()
                    }
                }
                delegate: ItemDelegate {
                    objectName: "folderChooserRow"
                    required property string fileName
                    required property url fileUrl
                    required property int index
                    readonly property bool picked: fileUrl.toString() === chooser.selectedFolder.toString()
                    width: ListView.view.width
                    height: 30
                    text: fileName
                    icon.source: "qrc:/icons/folder-outline.svg"
                    icon.width: 16
                    icon.height: 16
                    icon.color: picked ? palette.highlightedText : palette.text
                    highlighted: picked
                    // The rows are the list's: Tab goes to the list as a whole.
                    focusPolicy: Qt.NoFocus
                    onClicked: {
                        chooser.selectedFolder = fileUrl
                        list.forceActiveFocus()
                    }
                    onDoubleClicked: chooser.goInto(fileUrl)
                }
                Keys.onUpPressed: chooser.pick(Math.max(0, chooser.pickedIndex() - 1))
                Keys.onDownPressed: {
                    var at = chooser.pickedIndex()
                    chooser.pick(at < 0 ? 0 : Math.min(folders.count - 1, at + 1))
                }
                Keys.onRightPressed: if (chooser.selectedFolder.toString().length > 0) chooser.goInto(chooser.selectedFolder)
                Keys.onLeftPressed: chooser.goUp()
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Backspace) {
                        chooser.goUp()
                        event.accepted = true
                    }
                }
                Keys.onReturnPressed: chooser.accept()
                Keys.onEnterPressed: chooser.accept()

                Label {
                    anchors.centerIn: parent
                    visible: folders.status === FolderChooserRows.Ready && folders.count === 0
                    text: "No folders in here."
                    color: palette.placeholderText
                }
            }
        }
        RowLayout {
            visible: chooser.naming
            spacing: 8
            Layout.fillWidth: true
            Label { text: "New folder:" }
            TextField {
                id: nameField
                objectName: "folderChooserNewName"
                selectByMouse: true
                Layout.fillWidth: true
                onAccepted: chooser.makeFolder()
                onTextEdited: chooser.problem = ""
                Keys.onEscapePressed: event => {
                    chooser.naming = false
                    list.forceActiveFocus()
                    event.accepted = true
                }
            }
            Button {
                objectName: "folderChooserMake"
                text: "Make"
                onClicked: chooser.makeFolder()
            }
        }
        Label {
            objectName: "folderChooserProblem"
            visible: chooser.problem.length > 0
            text: chooser.problem
            color: "#f28b82"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Button {
                objectName: "folderChooserNewFolder"
                visible: chooser.canMakeFolders && !chooser.naming
                text: "New Folder…"
                onClicked: chooser.startNaming()
            }
            Label {
                objectName: "folderChooserTakes"
                text: "“" + chooser.nameOf(chooser.chosenFolder) + "”"
                color: palette.placeholderText
                elide: Text.ElideMiddle
                horizontalAlignment: Text.AlignRight
                Layout.fillWidth: true
            }
            Button {
                objectName: "folderChooserCancel"
                text: "Cancel"
                onClicked: chooser.reject()
            }
            Button {
                objectName: "folderChooserAccept"
                text: chooser.acceptLabel
                highlighted: true
                KeyRing { gap: 3 }
                enabled: chooser.chosenFolder.toString().length > 0
                onClicked: chooser.accept()
            }
        }
    }
}
