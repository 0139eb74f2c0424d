import QtQuick
import QtQuick.Dialogs

// A folder chooser that answers with the folder the user is in, unless they picked one of its
// subfolders. Qt's chooser highlights the first subfolder of every folder it enters (it selects
// that one before it announces the new current folder), and such a highlight is not a choice.
FolderDialog {
    property bool picked: false
    readonly property url chosenFolder: picked && selectedFolder.toString().length > 0 ? selectedFolder
                                                                                       : currentFolder
    onSelectedFolderChanged: picked = true
    onCurrentFolderChanged: picked = false
    onVisibleChanged: if (visible) picked = false
}
