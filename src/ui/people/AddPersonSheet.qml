import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// Names a person from a face: choose a video or photo, pick one of the faces found in it, then
// pick a person already known or type a new name (with an optional portrait for a new person).
Dialog {
    id: sheet
    objectName: "addPersonSheet"
    required property var model
    property url source: ""
    property string selectedFace: ""
    property string pickedExisting: ""
    property url photo: ""
    readonly property string trimmedName: nameField.text.trim()
    readonly property bool hasSource: source.toString().length > 0

    modal: true
    Overlay.modal: Rectangle { color: "#99000000" }
    width: 470
    // Centred on what it shows, except while the pointer is on it: then it keeps its top edge
    // while what it shows grows or shrinks below (the portrait row of a new name, a person
    // picked), so that nothing moves under the pointer, and moves up only as far as it must to
    // stay within the window.
    property real topEdge: 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: topEdge
    function keepWithin() {
        if (!parent)
            return
        const room = parent.height - implicitHeight
        topEdge = Math.max(0, pointerOn.hovered ? Math.min(topEdge, room) : Math.round(room / 2))
    }
    onAboutToShow: keepWithin()
    onImplicitHeightChanged: keepWithin()
    Connections {
        target: sheet.parent
        function onHeightChanged() { sheet.keepWithin() }
    }
    padding: 16
    closePolicy: Popup.CloseOnEscape

    function openFor(file) {
        source = file || ""
        selectedFace = ""
        pickedExisting = ""
        photo = ""
        nameField.text = ""
        if (sheet.model.people.length === 0)
            sheet.model.refresh()
        open()
        sheet.model.detectFaces(source)
    }
    function commit() {
        if (selectedFace.length === 0)
            return
        const name = (pickedExisting.length > 0 ? pickedExisting : nameField.text).trim()
        if (name.length === 0)
            return
        close()
        sheet.model.addPerson(name, selectedFace, source, photo)
    }

    FileDialog {
        id: sourceDialog
        objectName: "addPersonSourceDialog"
        title: "Choose a video or photo"
        nameFilters: ["Videos and pictures (*.mp4 *.mov *.m4v *.mkv *.avi *.webm *.jpg *.jpeg *.png *.bmp *.webp *.tiff)", "All files (*)"]
        onAccepted: { sheet.source = selectedFile; sheet.model.detectFaces(selectedFile) }
    }
    FileDialog {
        id: photoDialog
        title: "Choose a portrait photo"
        nameFilters: ["Pictures (*.jpg *.jpeg *.png *.bmp *.webp *.tiff)"]
        onAccepted: sheet.photo = selectedFile
    }

    contentItem: ColumnLayout {
        spacing: 12
        HoverHandler { id: pointerOn }
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Add a face"; font.bold: true; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "addPersonClose"
                iconName: "close-circle"
                tip: "Close without adding anyone"
                onClicked: sheet.close()
            }
        }
        Label {
            text: "Pick a face the app found, then match it to a person you know."
            font.pixelSize: 11
            color: palette.placeholderText
        }
        Label {
            visible: sheet.hasSource
            text: sheet.source.toString().split("/").pop()
            elide: Text.ElideMiddle
            Layout.fillWidth: true
            font.pixelSize: 11
            color: palette.placeholderText
        }

        // Detecting
        RowLayout {
            visible: sheet.model.detecting
            spacing: 8
            BusyIndicator { running: visible; implicitWidth: 20; implicitHeight: 20 }
            Label { text: "Detecting faces…"; font.pixelSize: 11; color: palette.placeholderText }
        }
        // No source
        ColumnLayout {
            visible: !sheet.model.detecting && !sheet.hasSource
            spacing: 6
            Label { text: "Pick a video or photo that shows the person."; font.pixelSize: 11; color: palette.placeholderText }
            Button {
                objectName: "chooseSourceButton"
                text: "Choose video or photo…"
                onClicked: sourceDialog.open()
            }
        }
        // No faces, or the faces could not be looked for
        ColumnLayout {
            visible: !sheet.model.detecting && sheet.hasSource && sheet.model.foundFaces.length === 0
            spacing: 6
            Layout.fillWidth: true
            Label {
                objectName: "noFacesText"
                text: sheet.model.detectProblem.length > 0 ? "Could not look for faces: " + sheet.model.detectProblem
                                                           : "No faces found in that file."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                font.pixelSize: 11
                color: palette.placeholderText
            }
            Button {
                text: "Choose a different file…"
                onClicked: { sheet.source = ""; sheet.model.clearFaces() }
            }
        }
        // Faces found
        ColumnLayout {
            visible: !sheet.model.detecting && sheet.model.foundFaces.length > 0
            spacing: 8
            Layout.fillWidth: true
            Label { text: "STEP 1 — Faces found in this video"; font.pixelSize: 11; font.bold: true; color: palette.placeholderText }
            Label { text: "Select the face you want to name."; font.pixelSize: 11; color: palette.placeholderText }
            GridLayout {
                columns: 5
                rowSpacing: 8
                Repeater {
                    model: sheet.model.foundFaces
                    delegate: AbstractButton {
                        required property var modelData
                        objectName: "faceTile"
                        implicitWidth: 70
                        implicitHeight: 70
                        Accessible.name: "Face"
                        contentItem: FaceCircle {
                            size: 64
                            source: modelData.thumbnail
                            ringed: sheet.selectedFace === modelData.hash
                        }
                        onClicked: sheet.selectedFace = sheet.selectedFace === modelData.hash ? "" : modelData.hash
                    }
                }
            }
            MenuSeparator { Layout.fillWidth: true }
            Label { text: "STEP 2 — Match it to someone you know"; font.pixelSize: 11; font.bold: true; color: palette.placeholderText }
            ScrollView {
                visible: sheet.model.people.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(150, peopleGrid.implicitHeight + 4)
                clip: true
                GridLayout {
                    id: peopleGrid
                    columns: 5
                    rowSpacing: 10
                    Repeater {
                        model: sheet.model.people
                        delegate: AbstractButton {
                            id: personTile
                            required property var modelData
                            objectName: "personTile"
                            implicitWidth: 80
                            implicitHeight: tileColumn.implicitHeight
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: sheet.pickedExisting === modelData.name
                                          ? "Selected — the chosen face will be matched to " + modelData.name
                                          : "This face is " + modelData.name
                            contentItem: ColumnLayout {
                                id: tileColumn
                                spacing: 3
                                FaceCircle {
                                    Layout.alignment: Qt.AlignHCenter
                                    size: 56
                                    source: personTile.modelData.thumbnail
                                    ringed: sheet.pickedExisting === personTile.modelData.name
                                }
                                Label {
                                    Layout.alignment: Qt.AlignHCenter
                                    Layout.maximumWidth: 72
                                    text: personTile.modelData.name
                                    font.pixelSize: 10
                                    maximumLineCount: 2
                                    wrapMode: Text.Wrap
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignHCenter
                                }
                            }
                            onClicked: {
                                if (sheet.pickedExisting === modelData.name) {
                                    sheet.pickedExisting = ""
                                    nameField.text = ""
                                } else {
                                    sheet.pickedExisting = modelData.name
                                    nameField.text = modelData.name
                                }
                            }
                        }
                    }
                }
            }
            Label {
                text: sheet.model.people.length > 0 ? "Pick the person this face belongs to, or type a new name below."
                                                    : "You have no people yet — type a name below."
                font.pixelSize: 11
                color: palette.placeholderText
            }
            TextField {
                id: nameField
                objectName: "personNameField"
                placeholderText: "New name"
                Layout.fillWidth: true
                onTextChanged: if (sheet.pickedExisting.length > 0 && text !== sheet.pickedExisting) sheet.pickedExisting = ""
                onAccepted: sheet.commit()
            }
            Rectangle {
                objectName: "portraitRow"
                visible: sheet.pickedExisting.length === 0 && sheet.trimmedName.length > 0
                Layout.fillWidth: true
                implicitHeight: portraitRow.implicitHeight + 16
                radius: 8
                color: Qt.rgba(palette.mid.r, palette.mid.g, palette.mid.b, 0.25)
                RowLayout {
                    id: portraitRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    FaceCircle {
                        size: 44
                        ringWidth: 1
                        ringed: true
                        ringColor: Qt.rgba(0.5, 0.5, 0.5, 0.3)
                        source: sheet.photo.toString().length > 0 ? sheet.photo : sheet.model.thumbnail(sheet.selectedFace)
                    }
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        Label { text: "Portrait photo"; font.pixelSize: 11; font.bold: true }
                        Label {
                            text: sheet.photo.toString().length > 0 ? "The biggest face in this picture becomes their thumbnail."
                                                                    : "Optional — a clear picture makes a better thumbnail than a video crop."
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            font.pixelSize: 11
                            color: palette.placeholderText
                        }
                        RowLayout {
                            spacing: 8
                            Button { text: "Choose photo…"; onClicked: photoDialog.open() }
                            Button { visible: sheet.photo.toString().length > 0; flat: true; text: "Remove"; onClicked: sheet.photo = "" }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Button { text: "Cancel"; onClicked: sheet.close() }
                Item { Layout.fillWidth: true }
                Label {
                    visible: sheet.selectedFace.length === 0
                    text: "Select a face first"
                    font.pixelSize: 11
                    color: palette.placeholderText
                }
                Button {
                    objectName: "addPersonButton"
                    highlighted: true
                    KeyRing { gap: 3 }
                    text: sheet.pickedExisting.length > 0 ? "This is " + sheet.pickedExisting : "Add Person"
                    enabled: sheet.trimmedName.length > 0 && sheet.selectedFace.length > 0
                    onClicked: sheet.commit()
                }
            }
        }
    }
}
