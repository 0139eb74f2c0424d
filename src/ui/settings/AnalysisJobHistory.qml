import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The open profile's analysis jobs, newest ten first, with the state and day of each, the job
// message, and a button to stop the running job or to run a job's unfinished videos again.
// Collapsed until the user opens it.
ColumnLayout {
    id: history
    objectName: "analysisHistory"
    required property var ai
    property bool expanded: false
    spacing: 0
    Layout.topMargin: 8
    Layout.bottomMargin: 8

    ItemDelegate {
        objectName: "historyDisclosure"
        text: "Analysis history"
        font.pixelSize: 13
        icon.source: history.expanded ? "qrc:/icons/chevron-down.svg" : "qrc:/icons/chevron-right.svg"
        icon.width: 14
        icon.height: 14
        leftPadding: 0
        topPadding: 4
        bottomPadding: 4
        Accessible.name: "Analysis history, " + (history.expanded ? "open" : "closed")
        onClicked: history.expanded = !history.expanded
    }

    ColumnLayout {
        visible: history.expanded
        spacing: 0
        Layout.fillWidth: true
        Layout.leftMargin: 20

        Label {
            objectName: "historyError"
            visible: text.length > 0
            text: history.ai.historyError
            font.pixelSize: 11
            color: "#f0a040"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        // The last job's word ("Transcribed 2 lines."): an outcome, not a warning.
        Label {
            objectName: "historyNotice"
            visible: text.length > 0
            text: history.ai.historyNotice
            font.pixelSize: 11
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "historyEmpty"
            visible: history.ai.historyEmpty
            text: "No analysis jobs in this profile yet."
            font.pixelSize: 11
            color: palette.placeholderText
        }
        Repeater {
            model: history.ai.historyRows
            delegate: Item {
                id: jobRow
                required property var modelData
                objectName: "historyRow"
                readonly property string jobID: modelData.id
                implicitHeight: Math.max(texts.implicitHeight, buttons.implicitHeight) + 6
                Layout.fillWidth: true
                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.right: buttons.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Label {
                        objectName: "historyTitle"
                        text: jobRow.modelData.title
                        font.pixelSize: 12
                    }
                    Label {
                        objectName: "historyDay"
                        text: jobRow.modelData.day
                        font.pixelSize: 11
                        color: palette.placeholderText
                    }
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    Button {
                        objectName: "historyStop"
                        visible: jobRow.modelData.button === "stop"
                        text: "Stop"
                        onClicked: history.ai.stopJob()
                    }
                    Button {
                        objectName: "historyRetry"
                        visible: jobRow.modelData.button === "retry"
                        enabled: jobRow.modelData.enabled
                        text: "Retry unfinished"
                        onClicked: history.ai.retryJob(jobRow.modelData.id)
                    }
                }
            }
        }
    }
}
