import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One page of the settings window: its rows top to bottom, scrolling when the window is low.
ScrollView {
    id: page
    default property alias content: column.data
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 28
    clip: true

    ColumnLayout {
        id: column
        x: 20
        y: 14
        width: page.availableWidth - 40
        spacing: 0
    }
}
