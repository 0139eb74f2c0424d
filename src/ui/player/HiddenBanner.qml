import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The one-line strip over the hidden list while it plays, with the way to lock it again.
Pane {
    id: banner
    objectName: "hiddenBanner"
    padding: 0
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    background: Rectangle { color: palette.window; opacity: 0.82 }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: "These videos are hidden from the rest of the app. Locking asks for the password again next time."

    RowLayout {
        anchors.fill: parent
        spacing: 6
        IconImage {
            source: "qrc:/icons/eye-off.svg"
            sourceSize: Qt.size(16, 16)
            color: palette.windowText
        }
        Label {
            text: "Hidden — unlocked for this session"
            font.pixelSize: 11
            maximumLineCount: 1
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
        Item { Layout.minimumWidth: 4 }
        Label {
            objectName: "hiddenBannerLock"
            text: "Lock Now"
            font.pixelSize: 11
            font.underline: lockArea.containsMouse
            color: palette.highlight
            Accessible.role: Accessible.Link
            Accessible.name: text
            MouseArea {
                id: lockArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: hiddenVideos.lock()
            }
        }
    }
}
