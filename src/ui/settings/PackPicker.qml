import QtQuick
import QtQuick.Controls

// A pack's picker in a feature's row: as wide as the row allows, its entry elided (at the end
// unless told otherwise) when the row is narrower than the entry, and the whole entry in its
// tooltip then.
ComboBox {
    id: picker
    // Where an entry too long for the picker loses its text.
    property int elideMode: Text.ElideRight
    textRole: "label"
    // The entry on show sets the width it asks for (the style measures the widest entry only for
    // a text field).
    implicitContentWidthPolicy: ComboBox.ContentItemImplicitWidth
    // In whole pixels, rounded up: layouts hand out whole pixels, and an entry given its width
    // rounded down lost its last letters to the elision.
    implicitWidth: Math.ceil(Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                      implicitContentWidth + leftPadding + rightPadding))
    font.pixelSize: 10
    implicitHeight: 24

    contentItem: Label {
        objectName: "packPickerText"
        leftPadding: 4
        rightPadding: 4
        text: picker.displayText
        font: picker.font
        color: picker.palette.buttonText
        elide: picker.elideMode
        verticalAlignment: Text.AlignVCenter
    }

    ToolTip.visible: hovered && contentItem.truncated
    ToolTip.delay: 600
    ToolTip.text: displayText
}
