import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings window: one tab per page. The tab shown is the app model's, so the window reopens
// on the tab that showed last and other windows can choose it before opening this one.
ApplicationWindow {
    id: window
    objectName: "settingsWindow"
    required property var settings

    title: "Settings"
    width: 640
    height: 540
    minimumWidth: 580
    minimumHeight: 470

    // The player window's dark look.
    palette.window: "#202124"
    palette.windowText: "#e8eaed"
    palette.base: "#2a2b2e"
    palette.alternateBase: "#26272a"
    palette.text: "#e8eaed"
    palette.button: "#34363a"
    palette.buttonText: "#e8eaed"
    palette.brightText: "#ffffff"
    palette.highlight: "#4f8cff"
    palette.highlightedText: "#ffffff"
    palette.placeholderText: "#9aa0a6"
    palette.mid: "#5f6368"
    palette.dark: "#17181a"
    palette.light: "#4a4c50"
    palette.toolTipBase: "#303134"
    palette.toolTipText: "#e8eaed"
    palette.disabled.windowText: "#6f7378"
    palette.disabled.text: "#6f7378"
    palette.disabled.buttonText: "#6f7378"
    palette.disabled.button: "#2a2b2e"

    readonly property var tabNames: settings.tabs.map(tab => tab.name)
    readonly property int tabIndex: Math.max(0, tabNames.indexOf(app.settingsTab))

    // The Advanced page describes files that change behind its back; it reads them again
    // whenever it comes into view.
    onActiveChanged: if (active) settings.refreshEngine()

    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        enabled: !hiddenPasswordSheet.opened
        onActivated: window.close()
    }

    header: TabBar {
        id: tabBar
        objectName: "settingsTabBar"
        currentIndex: window.tabIndex
        Repeater {
            model: window.settings.tabs
            delegate: TabButton {
                objectName: "settingsTab_" + modelData.name
                text: modelData.title
                icon.source: modelData.icon
                icon.width: 16
                icon.height: 16
                icon.color: checked ? palette.highlight : palette.buttonText
                width: implicitWidth
                onClicked: app.settingsTab = modelData.name
            }
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: window.tabIndex
        GeneralSettings { objectName: "generalPage"; settings: window.settings }
        AppearanceSettings { objectName: "appearancePage"; settings: window.settings }
        AISettings { objectName: "aiPage"; ai: window.settings.ai }
        PrivacySettings {
            objectName: "privacyPage"
            settings: window.settings
            onPasswordSheetRequested: kind => hiddenPasswordSheet.present(kind)
        }
        LibrarySettings { objectName: "libraryPage"; settings: window.settings }
        AdvancedSettings { objectName: "advancedPage"; settings: window.settings }
    }

    // The hidden-videos password sheet, for a first password or a new one.
    HiddenPasswordSheet {
        id: hiddenPasswordSheet
        objectName: "settingsPasswordSheet"
        lock: library.lock
        onSucceeded: kind => window.settings.passwordSet(kind)
    }
}
