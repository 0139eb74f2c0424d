import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What a launch says when Brindlecast runs on the same library but does not answer: the launch
// ends without a window of its own, so that two never write to one library. Answered with OK,
// Return or Escape.
ApplicationWindow {
    id: window
    objectName: "launchRefusedWindow"
    required property string detail
    title: qsTr("Brindlecast")
    visible: true
    flags: Qt.Dialog
    width: 460
    height: content.implicitHeight + 2 * content.anchors.margins
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    palette.window: "#202124"
    palette.windowText: "#e8eaed"
    palette.text: "#e8eaed"
    palette.button: "#34363a"
    palette.buttonText: "#e8eaed"
    palette.highlight: "#4f8cff"
    palette.highlightedText: "#ffffff"

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        Label {
            text: qsTr("Brindlecast did not answer")
            font.bold: true
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "launchRefusedDetail"
            text: window.detail
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        Button {
            text: qsTr("OK")
            Layout.alignment: Qt.AlignRight
            focus: true
            onClicked: window.close()
        }
    }
    Shortcut {
        sequences: [StandardKey.Cancel, "Return", "Enter"]
        onActivated: window.close()
    }
}
