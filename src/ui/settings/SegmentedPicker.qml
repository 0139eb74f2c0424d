import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row of joined buttons of which one is chosen: `labels` name them, `current` is the chosen
// index and `chosen(index)` reports a click.
Row {
    id: picker
    property var labels: []
    property int current: -1
    property real segmentWidth: 40
    signal chosen(int index)

    spacing: 0
    Repeater {
        model: picker.labels
        delegate: Button {
            objectName: picker.objectName + "_" + index
            text: modelData
            width: picker.segmentWidth
            checkable: true
            checked: index === picker.current
            highlighted: checked
            onClicked: {
                picker.chosen(index)
                checked = Qt.binding(() => index === picker.current)
            }
        }
    }
}
