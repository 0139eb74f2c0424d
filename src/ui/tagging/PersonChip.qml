import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// One named person of the panel's videos: with a check mark while the name is a tag of them (a
// click takes it off), plain while the AI only thinks the person is here (a click adds the name;
// Alt-click or the ✕ says it is not them). The person's face, or a placeholder, in a circle.
Row {
    id: chip
    required property var person // name, tagged, thumbnail
    required property var model  // the panel's TagPanelModel
    property string hoveredPerson
    signal hoverChanged(bool inside)

    readonly property string name: person.name
    objectName: "personChip"
    spacing: 4
    // A name longer than the chip's row is wide ends in "…" rather than being cut mid-letter.
    // What stands beside the name: the chip's padding, the check, the face and what follows the chip.
    readonly property real textRoom: parent && parent.width > 0
                                     ? parent.width - (implicitWidth - body.implicitWidth) - 12
                                       - (chip.person.tagged ? 14 : 0) - 32
                                     : Number.POSITIVE_INFINITY

    Rectangle {
        id: body
        objectName: "personChipBody"
        implicitWidth: content.implicitWidth + 12
        implicitHeight: 34
        radius: 8
        anchors.verticalCenter: parent.verticalCenter
        color: chip.person.tagged ? palette.highlight : hover.hovered ? palette.light : palette.button
        border.width: 1
        border.color: activeFocus ? palette.highlight : palette.mid
        activeFocusOnTab: true

        Row {
            id: content
            anchors.centerIn: parent
            spacing: 4
            IconImage {
                visible: chip.person.tagged
                source: chip.person.tagged ? "qrc:/icons/check.svg" : ""
                sourceSize: Qt.size(10, 10)
                color: palette.highlightedText
                anchors.verticalCenter: parent.verticalCenter
            }
            Item {
                width: 28
                height: 28
                anchors.verticalCenter: parent.verticalCenter
                Canvas {
                    id: face
                    objectName: "personFace"
                    anchors.fill: parent
                    visible: chip.person.thumbnail.toString().length > 0
                    property url source: chip.person.thumbnail
                    property bool loaded: false
                    onSourceChanged: { loaded = false; if (source.toString().length > 0) loadImage(source) }
                    Component.onCompleted: if (source.toString().length > 0) loadImage(source)
                    onImageLoaded: { loaded = isImageLoaded(source); requestPaint() }
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        if (!isImageLoaded(source))
                            return
                        ctx.save()
                        ctx.beginPath()
                        ctx.arc(width / 2, height / 2, width / 2, 0, 2 * Math.PI)
                        ctx.closePath()
                        ctx.clip()
                        ctx.drawImage(source, 0, 0, width, height)
                        ctx.restore()
                    }
                }
                IconImage {
                    objectName: "personPlaceholder"
                    anchors.fill: parent
                    visible: !face.visible || !face.loaded
                    source: "qrc:/icons/account-circle.svg"
                    sourceSize: Qt.size(28, 28)
                    color: chip.person.tagged ? palette.highlightedText : palette.placeholderText
                }
            }
            Text {
                text: chip.name
                textFormat: Text.PlainText
                width: Math.min(implicitWidth, Math.max(24, chip.textRoom))
                elide: Text.ElideRight
                font.pixelSize: 11
                color: chip.person.tagged ? palette.highlightedText : palette.buttonText
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: chip.model.clickPerson(chip.name)
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: menu.popup()
        }
        Keys.onSpacePressed: chip.model.togglePersonTag(chip.name)
        Keys.onReturnPressed: chip.model.togglePersonTag(chip.name)
        Keys.onMenuPressed: menu.popup()

        ToolTip.visible: hover.hovered
        ToolTip.delay: 600
        ToolTip.text: chip.person.tagged ? chip.name + " is in this video — click to take the name off"
                                         : "Click to say " + chip.name + " is in this video; the ✕ says they are not"
        Accessible.role: Accessible.Button
        Accessible.name: chip.person.tagged ? "Take " + chip.name + " off" : "Add " + chip.name
        Accessible.onPressAction: chip.model.togglePersonTag(chip.name)
    }

    ChipRejectButton {
        objectName: "personReject"
        anchors.verticalCenter: parent.verticalCenter
        highlighted: chip.hoveredPerson === chip.name
        restingOpacity: 0.35
        tip: chip.person.tagged ? "Wrong — takes " + chip.name + " off and records it as not them"
                                : "No — " + chip.name + " is not in this video"
        accessibleName: "Not " + chip.name
        onClicked: chip.model.rejectPerson(chip.name)
    }

    Menu {
        id: menu
        MenuItem {
            text: (chip.person.tagged ? "Take " + chip.name + " off" : "Add " + chip.name)
            onTriggered: chip.model.togglePersonTag(chip.name)
        }
        MenuItem { text: "Not " + chip.name; onTriggered: chip.model.rejectPerson(chip.name) }
    }

    HoverHandler {
        id: hover
        onHoveredChanged: chip.hoverChanged(hovered)
    }
}
