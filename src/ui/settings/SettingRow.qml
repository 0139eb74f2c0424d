import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One setting: its title and explanation on the left, its control on the right at its own size;
// a long explanation wraps and never pushes the control out.
RowLayout {
    id: row
    property string title
    property string detail
    default property alias control: controlSlot.data

    spacing: 18
    Layout.fillWidth: true
    Layout.topMargin: 7
    Layout.bottomMargin: 7

    ColumnLayout {
        spacing: 1
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Label {
            objectName: "settingTitle"
            text: row.title
            font.pixelSize: 13
            Layout.fillWidth: true
        }
        Label {
            objectName: "settingDetail"
            visible: row.detail.length > 0
            text: row.detail
            font.pixelSize: 11
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    Item {
        id: controlSlot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        Layout.alignment: Qt.AlignTop | Qt.AlignRight
    }
}
