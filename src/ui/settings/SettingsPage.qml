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
    // A page taller than the window shows its scroll bar all the time, not only while it moves:
    // a row cut at the bottom edge would otherwise seem to be all there is.
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

    ColumnLayout {
        id: column
        x: 20
        y: 14
        width: page.availableWidth - 40
        spacing: 0
    }
}
