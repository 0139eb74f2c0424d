import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// The mark of a video that failed to play: missing (red) or there but unplayable (orange).
IconImage {
    id: badge
    property string problem   // "missing" or "corrupted"
    property bool small: false

    objectName: "fileBadge:" + problem
    visible: problem.length > 0
    source: problem === "missing" ? "qrc:/icons/close-circle.svg" : "qrc:/icons/alert.svg"
    sourceSize: Qt.size(small ? 9 : 12, small ? 9 : 12)
    color: problem === "missing" ? "#ff5f57" : "#ff9f0a"

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: problem === "missing" ? "Missing — the file is not on disk any more"
                                        : "Corrupted or unsupported — the file is there but will not play"
}
