import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Appearance: the playlist's look and the widths of the two side panels.
SettingsPage {
    id: page
    required property var settings

    SettingRow {
        objectName: "defaultViewRow"
        title: "Default view"
        detail: page.settings.defaultViewDetail
        // The options in the order List, Poster frames; the library counts icons first.
        SegmentedPicker {
            objectName: "viewPicker"
            labels: ["List", "Poster frames"]
            segmentWidth: 100
            current: library.playlistStyle === 1 ? 0 : 1
            onChosen: index => library.playlistStyle = index === 0 ? 1 : 0
        }
    }
    SettingRow {
        title: "Poster frames in the list"
        detail: "A thumbnail on every row. Turning this off makes rows shorter and a big list faster to scan."
        Switch {
            objectName: "thumbnailsSwitch"
            checked: library.showThumbnails
            onToggled: library.showThumbnails = checked
        }
    }
    SettingRow {
        objectName: "panelWidthsRow"
        title: "Panel widths"
        detail: page.settings.panelWidthText
        Button {
            objectName: "resetWidthsButton"
            text: "Reset"
            onClicked: page.settings.resetPanelWidths()
        }
    }
}
