import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The keyboard shortcuts, made from the keys the player window binds.
ColumnLayout {
    id: page
    required property var help
    spacing: 16

    Label { text: "Keyboard shortcuts"; font.pixelSize: 20; font.weight: Font.DemiBold }
    Label {
        text: "Right-click any tag in the library for its own menu — play it, gather it into a folder, rename it."
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Repeater {
        model: page.help.shortcutSections
        delegate: ColumnLayout {
            objectName: "shortcutSection_" + index
            required property var modelData
            required property int index
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: modelData.title
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: palette.placeholderText
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Repeater {
                    model: modelData.rows
                    // A row hangs from its own edges, not from a layout inside the table's layout:
                    // Qt did not lay such a row out again once its wrapped text had its width, so
                    // the first rows stood over the next ones until the window was resized.
                    delegate: Item {
                        required property var modelData
                        implicitHeight: row.implicitHeight + 9
                        Layout.fillWidth: true
                        RowLayout {
                            id: row
                            objectName: "shortcutRow"
                            property var keys: modelData.keys
                            spacing: 12
                            y: 4
                            anchors.left: parent.left
                            anchors.right: parent.right
                            Item {
                                implicitHeight: chips.implicitHeight
                                Layout.preferredWidth: 132
                                Row {
                                    id: chips
                                    spacing: 4
                                    Repeater {
                                        model: modelData.keys
                                        delegate: KeyCap {
                                            required property string modelData
                                            text: modelData
                                        }
                                    }
                                }
                            }
                            Label {
                                objectName: "shortcutWhat"
                                text: modelData.what
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Label {
                                text: modelData.where
                                font.pixelSize: 11
                                color: palette.placeholderText
                                Layout.leftMargin: 8
                            }
                        }
                        Rectangle {
                            color: Qt.rgba(0.37, 0.39, 0.41, 0.6)
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 1
                        }
                    }
                }
            }
        }
    }
    Label {
        text: page.help.settingsKeys + " opens Settings, where the skip step, the default speed and Face Recognition live."
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
