import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// What hiding videos does and does not do, with the list's state and the ways in and out.
ColumnLayout {
    id: page
    required property var help
    spacing: 14

    component Box: Rectangle {
        id: box
        property string icon
        property string heading
        property string text
        radius: 6
        color: Qt.rgba(0.6, 0.63, 0.65, 0.08)
        border.color: Qt.rgba(0.6, 0.63, 0.65, 0.25)
        implicitHeight: boxColumn.implicitHeight + 24
        Layout.fillWidth: true
        ColumnLayout {
            id: boxColumn
            x: 12
            y: 12
            width: box.width - 24
            spacing: 8
            RowLayout {
                spacing: 6
                IconImage { source: box.icon; sourceSize: Qt.size(16, 16); color: palette.windowText }
                Label { text: box.heading; font.weight: Font.DemiBold; font.pixelSize: 14 }
            }
            Label {
                text: box.text
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Layout.fillWidth: true
            }
        }
    }

    Label { text: "Hidden videos"; font.pixelSize: 20; font.weight: Font.DemiBold }
    Label {
        text: "Hide individual videos so they disappear from the playlist, tag lists, counts, duplicates and the AI — and reveal them again behind a password."
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Box {
        icon: "qrc:/icons/eye-off.svg"
        heading: "What hiding does"
        text: "• The video is left out of everything this app shows or does.\n"
              + "• There is no tag, no tag playlist and no row in the library panel for them — the only ways in are View → Show Hidden Videos… in the menu bar, this page's button and Settings → Privacy.\n"
              + "• Its tags, favourite mark and resume position are kept, so unhiding restores it exactly as it was.\n"
              + "• Nothing the app shows while it is locked names a hidden video — the library panel's Resume row skips it.\n"
              + "• Hiding never deletes anything."
    }
    Box {
        icon: "qrc:/icons/alert-outline.svg"
        heading: "What hiding does NOT do"
        text: "The file itself is untouched — not renamed, not moved, not encrypted. The file manager, and any other app on this computer, can still open it. The password keeps this app's list out of sight; it does not protect the file."
    }
    RowLayout {
        spacing: 10
        Label { objectName: "hiddenCountLine"; text: page.help.hiddenCountLine }
        Button {
            objectName: "showHiddenVideosButton"
            text: "Show Hidden Videos…"
            enabled: page.help.canShowHidden
            onClicked: hiddenVideos.show()
        }
        Button {
            objectName: "lockNowButton"
            text: "Lock Now"
            enabled: page.help.canLock
            onClicked: hiddenVideos.lock()
        }
    }
    Label {
        text: "Forgot the password? The hidden list is a plain JSON file (`state.json`, the `hidden` list) and the password record is `hidden.json` — both under the app's support folder, shown on the next page. Removing `hidden.json` clears the password and leaves the hidden videos hidden; the list can then be edited by hand."
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
