import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings window: one tab per page. The tab shown is the app model's, so the window reopens
// on the tab that showed last and other windows can choose it before opening this one.
DarkWindow {
    id: window
    objectName: "settingsWindow"
    required property var settings

    title: "Settings"
    width: 640
    height: 540
    minimumWidth: 580
    minimumHeight: 470

    readonly property var tabNames: settings.tabs.map(tab => tab.name)
    readonly property int tabIndex: Math.max(0, tabNames.indexOf(app.settingsTab))

    // The Advanced page describes files that change behind its back; it reads them again
    // whenever it comes into view.
    onActiveChanged: if (active) settings.refreshEngine()
    onVisibleChanged: if (visible) settings.windowOpened()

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
                id: tab
                objectName: "settingsTab_" + modelData.name
                text: modelData.title
                icon.source: modelData.icon
                icon.width: 16
                icon.height: 16
                icon.color: checked ? palette.highlight : palette.buttonText
                font.bold: checked
                width: implicitWidth
                onClicked: app.settingsTab = modelData.name
                Keys.onReturnPressed: app.settingsTab = modelData.name
                Keys.onEnterPressed: app.settingsTab = modelData.name
                // The tab on show is underlined in the accent colour: the icon's colour alone was
                // too faint a mark.
                Rectangle {
                    objectName: "settingsTabMark"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 3
                    visible: tab.checked
                    color: palette.highlight
                }
                // The style draws no focus on a tab, so Tab would seem to go nowhere.
                Rectangle {
                    objectName: "settingsTabFocusRing"
                    anchors.fill: parent
                    visible: tab.visualFocus
                    color: "transparent"
                    radius: 2
                    border.width: 2
                    border.color: palette.highlight
                }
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
