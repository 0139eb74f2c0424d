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
        // The words take what the control leaves: a long explanation wraps instead of asking for
        // the control's room.
        Layout.preferredWidth: 120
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
    // As wide as its widest control wants, never less: buttons that appear later (a video hidden
    // while the window is open) widen it at once.
    Item {
        id: controlSlot
        implicitWidth: {
            var widest = 0
            for (var i = 0; i < children.length; ++i)
                if (children[i].visible)
                    widest = Math.max(widest, children[i].width, children[i].implicitWidth)
            return widest
        }
        implicitHeight: childrenRect.height
        Layout.minimumWidth: implicitWidth
        Layout.alignment: Qt.AlignTop | Qt.AlignRight
    }
}
