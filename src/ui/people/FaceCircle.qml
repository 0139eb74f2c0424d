import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// A face picture in a circle, or the person symbol when there is none or it cannot be read.
Item {
    id: circle
    property url source
    property int size: 56
    property bool ringed: false
    property color ringColor: palette.highlight
    property int ringWidth: 3
    implicitWidth: size
    implicitHeight: size

    Image {
        id: picture
        anchors.fill: parent
        // Cut round by the app's "roundface" images.
        source: circle.source.toString().startsWith("file://")
                ? "image://roundface/" + encodeURIComponent(decodeURIComponent(circle.source.toString().substring(7)))
                : ""
        fillMode: Image.PreserveAspectCrop
        smooth: true
        asynchronous: true
        cache: false
        sourceSize.width: circle.size * 2
        sourceSize.height: circle.size * 2
        visible: status === Image.Ready
    }
    IconImage {
        anchors.centerIn: parent
        visible: picture.status !== Image.Ready
        source: "qrc:/icons/account-circle-outline.svg"
        sourceSize.width: Math.min(32, circle.size)
        sourceSize.height: Math.min(32, circle.size)
        color: palette.placeholderText
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: circle.ringed ? circle.ringWidth : 0
        border.color: circle.ringColor
    }
}
