import QtQuick
import QtQuick.Controls.impl

// A video's poster frame, loaded in the background while the view is on screen (leaving the
// screen cancels it), with a placeholder until it arrives or when there is none.
Item {
    id: poster
    // The poster's image URL (the rows model's poster or bigPoster).
    property string url
    property real radius: 3

    Rectangle {
        anchors.fill: parent
        radius: poster.radius
        color: Qt.rgba(palette.placeholderText.r, palette.placeholderText.g, palette.placeholderText.b, 0.15)
        // A video without a poster gets an empty image.
        visible: image.status !== Image.Ready || image.implicitWidth <= 1
        IconImage {
            anchors.centerIn: parent
            source: "qrc:/icons/filmstrip.svg"
            sourceSize: Qt.size(14, 14)
            color: palette.mid
        }
    }
    Image {
        id: image
        objectName: "poster"
        anchors.fill: parent
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        clip: true
        source: poster.url
    }
}
