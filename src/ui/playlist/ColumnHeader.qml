import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// The column titles over the list: a click on Name, Date Added or Size sorts by it (again flips
// the direction); the menu at the end offers the four orders and the poster switch.
Rectangle {
    id: header
    required property var sidebar
    readonly property var model: sidebar.model

    implicitHeight: 18 + 8
    color: Qt.rgba(palette.window.r, palette.window.g, palette.window.b, 0.6)

    component Title: AbstractButton {
        id: title
        property string key
        property string label
        property bool trailing: false
        readonly property bool isCurrent: header.model.sortKey === key
        objectName: "sortTitle:" + key
        focusPolicy: Qt.TabFocus
        KeyRing {}
        hoverEnabled: true
        Layout.fillHeight: true
        onClicked: header.model.chooseSort(key)
        contentItem: RowLayout {
            spacing: 2
            Item { Layout.fillWidth: title.trailing }
            Label {
                text: title.label
                font.pixelSize: header.sidebar.captionSize
                font.weight: title.isCurrent ? Font.DemiBold : Font.Normal
                color: title.isCurrent ? palette.windowText : palette.placeholderText
                elide: Text.ElideRight
                Layout.fillWidth: false
            }
            IconImage {
                visible: title.isCurrent
                source: header.model.sortDescending ? "qrc:/icons/chevron-down.svg" : "qrc:/icons/chevron-up.svg"
                sourceSize: Qt.size(10, 10)
                color: palette.windowText
            }
            Item { Layout.fillWidth: !title.trailing }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 0
        Title {
            key: "name"
            label: "Name"
            rightPadding: 4
            Layout.fillWidth: true
        }
        Title {
            key: "date"
            label: "Date Added"
            trailing: true
            leftPadding: 4
            visible: header.model.showDate
            Layout.preferredWidth: 78
        }
        Title {
            key: "size"
            label: "Size"
            trailing: true
            leftPadding: 4
            visible: header.model.showSize
            Layout.preferredWidth: 62
        }
        Label {
            objectName: "verdictTitle"
            visible: header.model.showVerdict
            text: "Verdict"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: header.sidebar.caption2Size
            font.weight: Font.DemiBold
            color: palette.placeholderText
            Layout.preferredWidth: 116
        }
        Label {
            objectName: "remarkTitle"
            visible: header.model.showRemark
            text: "Remark"
            elide: Text.ElideRight
            font.pixelSize: header.sidebar.caption2Size
            font.weight: Font.DemiBold
            color: palette.placeholderText
            Layout.preferredWidth: header.model.remarkWidth
        }
        ToolButton {
            objectName: "sortMenuButton"
            Layout.preferredWidth: 22
            Layout.fillHeight: true
            padding: 0
            focusPolicy: Qt.TabFocus
            // Not a chevron: the sorted column's own chevron often stands right beside it.
            icon.source: "qrc:/icons/dots-horizontal.svg"
            icon.width: 12
            icon.height: 12
            icon.color: palette.placeholderText
            display: AbstractButton.IconOnly
            Accessible.name: "Sort"
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Sort the playlist"
            onClicked: sortMenu.popup(this, 0, height)
        }
    }

    Menu {
        id: sortMenu
        objectName: "sortMenu"
        component SortItem: MenuItem {
            property string key
            objectName: "sortMenu:" + key
            checkable: true
            checked: header.model.sortKey === key
            onTriggered: {
                header.model.chooseSort(key)
                checked = Qt.binding(() => header.model.sortKey === key)
            }
        }
        SortItem { key: "folder"; text: "Folder Order" }
        SortItem { key: "name"; text: "Name" }
        SortItem { key: "date"; text: "Date Added" }
        SortItem { key: "size"; text: "File Size" }
        MenuSeparator {}
        MenuItem {
            objectName: "sortMenu:posters"
            text: "Poster Frames"
            checkable: true
            checked: header.model.showThumbnails
            onTriggered: {
                header.model.showThumbnails = checked
                checked = Qt.binding(() => header.model.showThumbnails)
            }
        }
    }
}
