import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Library: whose tags are in force, the recent folders, and a copy of the tags.
SettingsPage {
    id: page
    required property var settings

    SettingRow {
        title: "This profile"
        detail: "Whose tags are in force. Other profiles keep their own and are not merged with yours."
        Row {
            spacing: 8
            Label {
                objectName: "profileName"
                text: library.person
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    SettingRow {
        title: "Recent folders to keep"
        detail: "Pinned folders are not counted — they stay until you unpin them"
        SpinBox {
            objectName: "recentLimitSpin"
            from: 3
            to: 20
            stepSize: 1
            value: library.recentLimit
            editable: false
            onValueModified: library.recentLimit = value
        }
    }
    SettingRow {
        objectName: "recentRow"
        title: "Recent list"
        detail: page.settings.recentText
        Button {
            objectName: "forgetRecentButton"
            text: "Forget Recent"
            enabled: library.recent.length > 0
            onClicked: page.settings.forgetRecent()
        }
    }
    SettingRow {
        objectName: "tagsRow"
        title: "Tags"
        detail: page.settings.tagCountText
        Button {
            objectName: "saveCopyButton"
            text: "Save a Copy…"
            enabled: page.settings.canSaveCopy
            onClicked: saveDialog.present(page.settings.saveFolder, "tags-backup.json")
        }
    }
    StatusLine {
        objectName: "libraryStatus"
        message: page.settings.statusTab === "library" ? page.settings.status : ""
    }

    SaveFileSheet {
        id: saveDialog
        objectName: "saveCopyDialog"
        title: "Save a copy of your tags"
        suffix: "json"
        onChosen: file => page.settings.saveCopy(file)
    }
}
