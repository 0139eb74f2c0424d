import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// What stands in a panel's place while no profile is open.
Pane {
    objectName: "noProfileBanner"
    topPadding: 28
    bottomPadding: 28
    background: Rectangle { color: palette.window; opacity: 0.95 }

    ColumnLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        IconImage {
            source: "qrc:/icons/tray.svg"
            sourceSize: Qt.size(26, 26)
            color: palette.placeholderText
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "No profile is open"
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "File ▸ Open Profile brings your tags back. Videos play as usual."
            color: palette.placeholderText
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
