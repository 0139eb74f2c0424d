import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// General: the playback defaults. Every control writes its library setting, which saves at once.
SettingsPage {
    id: page
    required property var settings

    SettingRow {
        title: "Skip step"
        detail: "How far the ← and → keys jump"
        SegmentedPicker {
            objectName: "skipPicker"
            labels: page.settings.skipLabels
            segmentWidth: 42
            current: page.settings.skipSteps.indexOf(library.skipSeconds)
            onChosen: index => library.skipSeconds = page.settings.skipSteps[index]
        }
    }
    SettingRow {
        title: "Default speed"
        detail: "What a video starts at; the transport bar can change it while playing"
        ComboBox {
            objectName: "speedPicker"
            width: 120
            model: page.settings.speedLabels
            currentIndex: page.settings.speeds.indexOf(library.speed)
            onActivated: index => library.speed = page.settings.speeds[index]
        }
    }
    SettingRow {
        title: "Play a folder in"
        detail: "Folder order keeps the order the files came in"
        ComboBox {
            objectName: "orderPicker"
            width: 150
            model: page.settings.orderLabels
            currentIndex: library.order
            onActivated: index => library.order = index
        }
    }
    SettingRow {
        title: "Resume where I left off"
        detail: "Skips the first 30 seconds and the last 30 — at either end, starting over is the right thing"
        Switch {
            objectName: "resumeSwitch"
            checked: library.resumeEnabled
            onToggled: library.resumeEnabled = checked
        }
    }
    SettingRow {
        title: "Ask which profile at startup"
        detail: "Only matters on a computer holding more than one profile. You can always switch in Tag Profiles."
        Switch {
            objectName: "askProfileSwitch"
            checked: library.askProfileAtStartup
            onToggled: library.askProfileAtStartup = checked
        }
    }
}
