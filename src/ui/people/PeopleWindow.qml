import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Dialogs
import QtQuick.Layouts

// The "People" window: the named people of the open profile with their pictures and counts, and
// adding, renaming, re-picturing and removing them.
DarkWindow {
    id: window
    objectName: "peopleWindow"
    required property var model

    title: "People"
    width: 560
    height: 600
    minimumWidth: 460
    minimumHeight: 400

    property var removing: null      // the row the remove question is about
    property string photoPickerFor: ""
    property string hoveringRow: ""
    property string photoFileFor: ""
    property string renaming: ""

    onVisibleChanged: if (visible) model.appeared()

    function chooseFileFor(name) {
        photoFileFor = name
        photoFileDialog.open()
    }

    Shortcut {
        sequences: [StandardKey.Close, "Escape"]
        enabled: window.model.facesEnabled && !addSheet.visible && !picker.visible
        onActivated: window.close()
    }

    FileDialog {
        id: photoFileDialog
        objectName: "photoFileDialog"
        title: "Choose a picture"
        nameFilters: ["Pictures (*.jpg *.jpeg *.png *.bmp *.webp *.tiff)", "All files (*)"]
        onAccepted: window.model.setPhotoFromFile(window.photoFileFor, selectedFile)
    }

    AddPersonSheet { id: addSheet; model: window.model }
    FacePickerSheet { id: picker; model: window.model }

    // ---- face recognition off
    ColumnLayout {
        visible: !window.model.facesEnabled
        anchors.centerIn: parent
        width: Math.min(340, parent.width - 60)
        spacing: 10
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/icons/eye-off.svg"
            sourceSize.width: 34
            sourceSize.height: 34
            color: palette.placeholderText
        }
        Label { Layout.alignment: Qt.AlignHCenter; text: "Face Recognition is off"; font.bold: true; font.pixelSize: 15 }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: palette.placeholderText
            text: "The app is not looking for faces in your videos. People you have already named are kept, and their tags still work."
        }
        Button {
            objectName: "turnFacesOnButton"
            Layout.alignment: Qt.AlignHCenter
            highlighted: true
            KeyRing { gap: 3 }
            text: "Turn Face Recognition On"
            onClicked: window.model.turnFaceRecognitionOn()
        }
    }

    // ---- face recognition on
    ColumnLayout {
        visible: window.model.facesEnabled
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 10
            spacing: 8
            Label { text: "People"; font.bold: true; font.pixelSize: 15 }
            BusyIndicator { running: window.model.loading; visible: running; implicitWidth: 18; implicitHeight: 18 }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "addPersonHeaderButton"
                text: "Add Person"
                icon.source: "qrc:/icons/account.svg"
                enabled: !window.model.loading
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Add a person from a video or photo — the app finds them everywhere"
                onClicked: addSheet.openFor("")
            }
            Button {
                objectName: "refreshPeopleButton"
                text: "Refresh"
                enabled: !window.model.loading
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Re-read the people"
                onClicked: window.model.refresh()
            }
            Button {
                text: "Done"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Close the People window"
                onClicked: window.close()
            }
        }
        MenuSeparator { Layout.fillWidth: true; padding: 0 }
        // Said before the user picks a picture: without the faces pack nothing can be found.
        Rectangle {
            objectName: "modelsMissingBanner"
            visible: window.model.modelsMissing.length > 0
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 20
            color: Qt.rgba(0.95, 0.70, 0.24, 0.14)
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.margins: 10
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                spacing: 10
                IconImage {
                    Layout.alignment: Qt.AlignTop
                    source: "qrc:/icons/alert-outline.svg"
                    sourceSize: Qt.size(20, 20)
                    color: "#f2b33d"
                }
                Label {
                    objectName: "modelsMissingText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: window.model.modelsMissing
                }
            }
        }

        // Reading
        ColumnLayout {
            visible: window.model.loading && window.model.people.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Item { Layout.fillHeight: true }
            BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
            Label { Layout.alignment: Qt.AlignHCenter; text: "Reading people…" }
            Item { Layout.fillHeight: true }
        }
        // Empty
        ColumnLayout {
            visible: !window.model.loading && window.model.people.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            Item { Layout.fillHeight: true }
            IconImage {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/icons/account-circle-outline.svg"
                sourceSize.width: 40
                sourceSize.height: 40
                color: palette.placeholderText
            }
            Label { objectName: "noPeopleTitle"; Layout.alignment: Qt.AlignHCenter; text: "No people yet"; font.bold: true; font.pixelSize: 15 }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 60
                Layout.rightMargin: 60
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: palette.placeholderText
                text: window.model.hasProfile
                      ? "Add a person from a video or photo. The app finds every video that face appears in and tags it, so you can filter, sort and group by person like any other tag."
                      : "Open a profile to name the people in your videos."
            }
            Item { Layout.fillHeight: true }
        }
        // The people
        ListView {
            id: list
            objectName: "peopleList"
            visible: window.model.people.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            topMargin: 12
            bottomMargin: 12
            model: window.model.people
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Item {
                id: row
                required property var modelData
                objectName: "personRow"
                width: ListView.view.width
                implicitHeight: rowLayout.implicitHeight + 6
                property string name: modelData.name

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: rowMenu.popup()
                }
                Menu {
                    id: rowMenu
                    MenuItem { text: "Rename " + row.name + "…"; onTriggered: renameDialog.openFor(row.name) }
                    MenuItem { text: "Choose from Faces Seen…"; onTriggered: picker.openFor(row.name) }
                    MenuItem { text: "Choose from Photo File…"; onTriggered: window.chooseFileFor(row.name) }
                    MenuSeparator {}
                    MenuItem { text: "Remove " + row.name + "…"; onTriggered: removeDialog.openFor(row.modelData) }
                }
                RowLayout {
                    id: rowLayout
                    anchors.fill: parent
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    spacing: 8
                    AbstractButton {
                        objectName: "personThumbnail"
                        implicitWidth: 56
                        implicitHeight: 56
                        hoverEnabled: true
                        onHoveredChanged: {
                            if (hovered) window.hoveringRow = row.name
                            else if (window.hoveringRow === row.name) window.hoveringRow = ""
                        }
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Choose a picture to use for " + row.name
                        contentItem: FaceCircle { size: 56; source: row.modelData.thumbnail }
                        Rectangle {
                            visible: window.hoveringRow === row.name
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.rightMargin: -2
                            anchors.bottomMargin: -2
                            width: 18
                            height: 18
                            radius: 9
                            color: palette.highlight
                            IconImage {
                                anchors.centerIn: parent
                                source: "qrc:/icons/camera.svg"
                                sourceSize.width: 11
                                sourceSize.height: 11
                                color: "white"
                            }
                        }
                        onClicked: sourceDialog.openFor(row.name)
                    }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Label { text: row.name; elide: Text.ElideMiddle; Layout.fillWidth: true }
                        Label { objectName: "personCaption"; text: row.modelData.caption; font.pixelSize: 11; color: palette.placeholderText }
                    }
                    ToolButton {
                        objectName: "renamePersonButton"
                        text: "Rename…"
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Rename " + row.name
                        onClicked: renameDialog.openFor(row.name)
                    }
                    IconButton {
                        objectName: "pictureButton"
                        iconName: "camera"
                        iconSize: 18
                        tip: "Choose a picture to use for " + row.name
                        onClicked: sourceDialog.openFor(row.name)
                    }
                    IconButton {
                        objectName: "removePersonButton"
                        iconName: "trash-can-outline"
                        iconSize: 18
                        tip: "Remove " + row.name + " from the app's people"
                        onClicked: removeDialog.openFor(row.modelData)
                    }
                }
            }
        }
    }

    // ---- questions
    Dialog {
        id: removeDialog
        objectName: "removePersonDialog"
        property var person: null
        function openFor(p) { person = p; open() }
        anchors.centerIn: parent
        width: Math.min(440, window.width - 40)
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        title: person ? "Remove “" + person.name + "”?" : "Remove this person?"
        onClosed: person = null
        contentItem: ColumnLayout {
            spacing: 10
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "The app will stop recognising this face and stop suggesting the name. The face pictures stay, so you can name that face again later."
            }
            Button {
                objectName: "removeKeepTagButton"
                Layout.fillWidth: true
                text: "Remove Person, Keep Tag"
                onClicked: { const n = removeDialog.person.name; removeDialog.close(); window.model.remove(n, false) }
            }
            Button {
                objectName: "removeWithTagButton"
                Layout.fillWidth: true
                text: removeDialog.person ? window.model.removeTitle(removeDialog.person.name) : ""
                onClicked: { const n = removeDialog.person.name; removeDialog.close(); window.model.remove(n, true) }
            }
            Button { Layout.fillWidth: true; text: "Cancel"; onClicked: removeDialog.close() }
        }
    }

    Dialog {
        id: sourceDialog
        objectName: "pictureSourceDialog"
        property string name: ""
        function openFor(n) { name = n; open() }
        anchors.centerIn: parent
        width: Math.min(440, window.width - 40)
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        title: name.length > 0 ? "Picture for “" + name + "”" : "Picture"
        contentItem: ColumnLayout {
            spacing: 10
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Faces the app has seen that look like this person, or a picture from your own files."
            }
            Button {
                Layout.fillWidth: true
                text: "Choose from faces the system has seen"
                onClicked: { const n = sourceDialog.name; sourceDialog.close(); picker.openFor(n) }
            }
            Button {
                objectName: "chooseFromPhotoFileButton"
                Layout.fillWidth: true
                text: "Choose from a photo file…"
                onClicked: { const n = sourceDialog.name; sourceDialog.close(); window.chooseFileFor(n) }
            }
            Button { Layout.fillWidth: true; text: "Cancel"; onClicked: sourceDialog.close() }
        }
    }

    Dialog {
        id: renameDialog
        objectName: "renamePersonDialog"
        property string name: ""
        function openFor(n) { name = n; nameEdit.text = n; open(); nameEdit.forceActiveFocus(); nameEdit.selectAll() }
        anchors.centerIn: parent
        width: Math.min(440, window.width - 40)
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        title: "Rename “" + name + "”"
        standardButtons: Dialog.Ok | Dialog.Cancel
        Component.onCompleted: standardButton(Dialog.Ok).text = "Rename"
        onAccepted: window.model.rename(name, nameEdit.text)
        contentItem: ColumnLayout {
            spacing: 8
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "What should this person be called? It changes on " + window.model.videoCount(renameDialog.name) + " videos carrying their name."
            }
            TextField {
                id: nameEdit
                objectName: "renameField"
                Layout.fillWidth: true
                onAccepted: renameDialog.accept()
            }
        }
    }

    Dialog {
        id: alert
        objectName: "peopleAlert"
        anchors.centerIn: parent
        width: Math.min(440, window.width - 40)
        modal: true
        Overlay.modal: Rectangle { color: "#99000000" }
        visible: window.model.alertTitle.length > 0
        title: window.model.alertTitle
        standardButtons: Dialog.Ok
        onClosed: window.model.dismissAlert()
        contentItem: Label {
            objectName: "peopleAlertText"
            wrapMode: Text.Wrap
            text: window.model.alertText
        }
    }
}
