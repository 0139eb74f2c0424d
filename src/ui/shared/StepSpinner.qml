import QtQuick

// A small spinner for work that goes on in the background: eight dots that step round eight
// times a second. Qt's busy indicator turns on every frame, and a window drawn in software
// redraws whole for it, which keeps the render thread and the drawing threads busy while the
// video is paused; this one asks for a frame only at each step. It stands still while it is not
// running, hidden, or its window is minimized.
Item {
    id: spinner
    property bool running: false
    property color color: palette.text
    readonly property bool turning: running && visible && Window.window !== null
                                    && Window.window.visibility !== Window.Minimized
                                    && Window.window.visibility !== Window.Hidden
    property int step: 0

    objectName: "stepSpinner"
    implicitWidth: 14
    implicitHeight: 14

    Repeater {
        model: 8
        Rectangle {
            required property int index
            readonly property real angle: index * Math.PI / 4
            readonly property real size: Math.max(2, spinner.width / 5)
            width: size
            height: size
            radius: size / 2
            color: spinner.color
            x: spinner.width / 2 + Math.sin(angle) * (spinner.width - size) / 2 - size / 2
            y: spinner.height / 2 - Math.cos(angle) * (spinner.height - size) / 2 - size / 2
            opacity: 0.2 + 0.8 * ((index - spinner.step + 8) % 8) / 7
        }
    }
    Timer {
        interval: 125
        repeat: true
        running: spinner.turning
        onTriggered: spinner.step = (spinner.step + 7) % 8
    }
}
