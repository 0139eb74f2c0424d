import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The quick start: four steps, and what the program never does.
ColumnLayout {
    id: page
    required property var help
    spacing: 14

    component Step: RowLayout {
        property int number
        property string title
        property string text
        spacing: 10
        Layout.fillWidth: true
        Label {
            text: parent.number
            font.bold: true
            color: palette.highlight
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 18
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label { text: parent.parent.title; font.weight: Font.DemiBold }
            Label {
                text: parent.parent.text
                color: palette.placeholderText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
    component Promise: RowLayout {
        property string icon
        property string text
        spacing: 8
        IconImage { source: parent.icon; sourceSize: Qt.size(16, 16); color: palette.placeholderText }
        Label { text: parent.text; color: palette.placeholderText }
    }

    Label { text: "Quick start"; font.pixelSize: 20; font.weight: Font.DemiBold }
    Label {
        text: "Four steps. Everything after them is optional."
        color: palette.placeholderText
    }
    Step {
        number: 1
        title: "Play something"
        text: "Open a folder of videos — or drag one onto the window, or open one with the app from the file manager — and the app plays the lot, in order. Stars and tags join in from the left-hand library."
    }
    Label {
        text: "Steps 2 to 4 need the AI features, which come as downloads of their own. Playing, tags, stars and the duplicate finder work without them."
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Step {
        number: 2
        title: "Say what you see"
        text: "Open the tag panel" + (page.help.tagPanelKeys ? " (" + page.help.tagPanelKeys + ")" : "")
              + " while a video plays. The panel offers what the engine thinks fits; click a suggestion to accept it, or its ✕ to say it is not that."
    }
    Step {
        number: 3
        title: "Four of each"
        text: "Training needs four examples of what a tag IS and four of what it is not. Accepts and ✕s both count. The rejections are the half people forget — a tag with no rejections cannot learn."
    }
    Step {
        number: 4
        title: "Train"
        text: "Train the tag from the videos you answered. From then on that tag is offered by your own trained head rather than a guess."
    }
    Rectangle {
        color: palette.mid
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        Layout.topMargin: 4
        Layout.bottomMargin: 4
    }
    ColumnLayout {
        spacing: 6
        Promise { icon: "qrc:/icons/lock-outline.svg"; text: "Nothing is uploaded" }
        Promise { icon: "qrc:/icons/account-circle-outline.svg"; text: "No account, no password — only your computer" }
        Promise { icon: "qrc:/icons/trash-can-outline.svg"; text: "Nothing is deleted outright; removals go to the Trash" }
    }
    Label {
        text: "Where your tags are kept, and how they carry to other devices: see Where my data lives."
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.topMargin: 4
    }
}
