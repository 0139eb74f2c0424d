import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The one-line outcome under a settings page; takes no space while there is nothing to say.
Label {
    property string message
    visible: message.length > 0
    text: message
    font.pixelSize: 11
    color: palette.placeholderText
    wrapMode: Text.Wrap
    Layout.fillWidth: true
    Layout.topMargin: 6
}
