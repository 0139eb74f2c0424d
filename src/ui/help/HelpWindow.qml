import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The help window: the list of pages on the left, the page in app.helpPage on the right.
DarkWindow {
    id: window
    objectName: "helpWindow"
    required property var help

    title: "Help"
    width: 700
    height: 520
    minimumWidth: 620
    minimumHeight: 440

    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        onActivated: window.close()
    }
    // Up and Down walk the list of pages.
    Shortcut {
        sequence: "Down"
        onActivated: window.step(1)
    }
    Shortcut {
        sequence: "Up"
        onActivated: window.step(-1)
    }
    function step(by) {
        var names = help.pages.map(page => page.name)
        var at = names.indexOf(app.helpPage)
        app.helpPage = names[Math.max(0, Math.min(names.length - 1, at + by))]
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            color: "#26272a"
            Layout.preferredWidth: 184
            Layout.fillHeight: true
            Column {
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 2
                Repeater {
                    model: window.help.pages
                    delegate: AbstractButton {
                        id: row
                        required property var modelData
                        readonly property bool shown: app.helpPage === modelData.name
                        objectName: "helpPageRow_" + modelData.name
                        width: parent.width
                        implicitHeight: rowContent.implicitHeight + 8
                        onClicked: app.helpPage = modelData.name
                        Keys.onReturnPressed: app.helpPage = modelData.name
                        Keys.onEnterPressed: app.helpPage = modelData.name
                        // The ring shows where Tab has put the keyboard focus.
                        background: Rectangle {
                            objectName: "helpPageRowBackground"
                            radius: 5
                            color: row.shown ? Qt.rgba(0.31, 0.55, 1, 0.15)
                                             : row.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
                            border.width: row.visualFocus ? 2 : 0
                            border.color: palette.highlight
                        }
                        contentItem: RowLayout {
                            id: rowContent
                            spacing: 7
                            IconImage {
                                source: row.modelData.icon
                                sourceSize: Qt.size(16, 16)
                                color: row.shown ? palette.highlight : palette.placeholderText
                                Layout.leftMargin: 6
                                Layout.preferredWidth: 16
                            }
                            Label {
                                text: row.modelData.title
                                font.weight: row.shown ? Font.DemiBold : Font.Normal
                                Layout.fillWidth: true
                                Layout.rightMargin: 6
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            color: palette.mid
            Layout.preferredWidth: 1
            Layout.fillHeight: true
        }
        ScrollView {
            id: scroller
            objectName: "helpScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: pageLoader.implicitHeight + 40
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            clip: true

            Loader {
                id: pageLoader
                objectName: "helpPage"
                x: 20
                y: 20
                width: scroller.availableWidth - 40
                property string shownPage: app.helpPage
                sourceComponent: ({ quickStart: quickStartComponent, shortcuts: shortcutsComponent, hidden: hiddenComponent, data: dataComponent })[app.helpPage]
                onLoaded: scroller.ScrollBar.vertical.position = 0
            }
        }
    }

    Component { id: quickStartComponent; QuickStartPage { objectName: "quickStartPage"; help: window.help } }
    Component { id: shortcutsComponent; ShortcutsPage { objectName: "shortcutsPage"; help: window.help } }
    Component { id: hiddenComponent; HiddenVideosPage { objectName: "hiddenPage"; help: window.help } }
    Component { id: dataComponent; DataPage { objectName: "dataPage"; help: window.help } }
}
