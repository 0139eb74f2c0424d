import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// What the centre shows while nothing is loaded: what the program is for, and the first steps.
Item {
    id: stage
    required property var player
    signal openFolderRequested()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 420)
        spacing: 10

        IconImage {
            source: "qrc:/icons/filmstrip-box-multiple.svg"
            sourceSize: Qt.size(52, 52)
            color: palette.mid
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Nothing playing"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Point the app at a folder of videos. Tags, stars and duplicates all follow from there."
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: palette.placeholderText
            Layout.maximumWidth: 380
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter
        }
        RowLayout {
            spacing: 8
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            Button {
                objectName: "openFolderButton"
                text: "Open a Folder…"
                icon.source: "qrc:/icons/folder-outline.svg"
                icon.color: palette.highlightedText
                highlighted: true
                KeyRing { gap: 3 }
                onClicked: stage.openFolderRequested()
            }
            Button {
                id: recentButton
                objectName: "openRecentButton"
                text: "Open Recent"
                icon.source: "qrc:/icons/history.svg"
                icon.color: enabled ? palette.buttonText : palette.mid
                flat: true
                enabled: mainMenu.recentFolders.length > 0
                onClicked: recentMenu.open()
                Menu {
                    id: recentMenu
                    y: recentButton.height
                    Repeater {
                        model: mainMenu.recentFolders
                        delegate: MenuItem {
                            text: modelData.name
                            onTriggered: mainMenu.openFolder(modelData.path)
                        }
                    }
                }
            }
            Button {
                objectName: "takeTourButton"
                visible: !app.tourTaken
                text: "Take the Tour"
                icon.source: "qrc:/icons/help-circle-outline.svg"
                icon.color: palette.buttonText
                flat: true
                onClicked: {
                    app.takeTour()
                    brindlecast.openWindow("help")
                }
            }
        }
        Label {
            text: "No account, nothing uploaded — everything happens on this computer."
            font.pixelSize: 11
            color: palette.mid
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
        }
        AbstractButton {
            id: aiHint
            objectName: "aiHintButton"
            visible: ai.showsAIHint
            text: "AI features are available — Set Up…"
            hoverEnabled: true
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 2
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Tag suggestions and Safe/NSFW sorting are a download away. Everything else already works without them."
            contentItem: Label {
                text: aiHint.text
                font.pixelSize: 11
                font.underline: aiHint.hovered
                color: palette.highlight
            }
            onClicked: {
                app.settingsTab = "ai"
                brindlecast.openWindow("settings")
            }
        }
    }
}
