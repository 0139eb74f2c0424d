import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Advanced: the engine's state and check, and where the program keeps its data on disk.
SettingsPage {
    id: page
    required property var settings

    Label {
        text: "The engine"
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: palette.placeholderText
    }
    SettingRow {
        objectName: "engineRow"
        title: page.settings.engineTitle
        detail: page.settings.engineDetail
        Button {
            objectName: "checkEngineButton"
            text: page.settings.checking ? "Checking…" : "Check"
            enabled: !page.settings.checking
            onClicked: page.settings.checkEngine()
        }
    }
    SettingRow {
        objectName: "supportRow"
        title: "Where things live"
        detail: page.settings.supportPath
        Button {
            objectName: "revealSupportButton"
            text: "Reveal"
            onClicked: page.settings.revealSupportFolder()
        }
    }
    SettingRow {
        objectName: "logRow"
        title: "Engine log"
        detail: page.settings.logText
        Button {
            objectName: "openLogButton"
            text: "Open Log"
            enabled: page.settings.canOpenLog
            onClicked: page.settings.openLog()
        }
    }
    SettingRow {
        title: "Model files"
        detail: "Downloaded once, kept beside the tags"
        Button {
            objectName: "showModelsButton"
            text: "Show"
            onClicked: page.settings.openModelsFolder()
        }
    }
    StatusLine {
        objectName: "advancedStatus"
        message: page.settings.checkResult
    }
}
