import QtQuick
import QtQuick.Dialogs

// A folder chooser that answers with the folder the user is in, unless they picked one of its
// subfolders. Qt's chooser highlights the first subfolder of every folder it enters (it selects
// that one before it announces the new current folder), and such a highlight is not a choice. In
// a folder without subfolders nothing is selected and Qt would disable the button: the folder
// itself is selected then, so it can be chosen from inside.
FolderDialog {
    id: chooser
    property bool picked: false
    property bool selectingItself: false
    readonly property url chosenFolder: picked && selectedFolder.toString().length > 0 ? selectedFolder
                                                                                       : currentFolder
    function selectCurrentIfNothing() {
        if (!visible || selectedFolder.toString().length > 0 || currentFolder.toString().length === 0)
            return
        selectingItself = true
        selectedFolder = currentFolder
        selectingItself = false
    }
    onSelectedFolderChanged: if (!selectingItself) picked = true
    onCurrentFolderChanged: {
        picked = false
        Qt.callLater(chooser.selectCurrentIfNothing)
    }
    onVisibleChanged: {
        if (!visible)
            return
        picked = false
        Qt.callLater(chooser.selectCurrentIfNothing)
    }
}
