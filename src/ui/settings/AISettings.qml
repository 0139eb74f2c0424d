import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// AI: the four optional features, whether each can run here, its pack with install, remove,
// choice and the kept copies of earlier versions; then the download list's state, the analysis
// history, the space the models take and the engine in force.
SettingsPage {
    id: page
    required property var ai

    // Each time the page comes into view it measures the models folder and reads the list.
    onVisibleChanged: if (visible) ai.appear()
    Component.onCompleted: if (visible) ai.appear()

    Label {
        objectName: "aiIntro"
        text: page.ai.introText
        font.pixelSize: 11
        color: palette.placeholderText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.bottomMargin: 8
    }

    Repeater {
        // By index, so a change of state redraws the rows without making them again (an open
        // picker stays open while a download progresses).
        model: page.ai.features.length
        delegate: ColumnLayout {
            id: featureBox
            required property int index
            readonly property var feature: page.ai.features[index]
            readonly property var control: page.ai.controls[index]
            objectName: "aiFeature_" + feature.name
            spacing: 0
            Layout.fillWidth: true

            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Layout.topMargin: 7
                Layout.bottomMargin: 7

                Item {
                    implicitWidth: 22
                    implicitHeight: 20
                    Layout.alignment: Qt.AlignTop
                    IconImage {
                        anchors.centerIn: parent
                        source: "qrc:/icons/" + featureBox.feature.icon
                        sourceSize: Qt.size(18, 18)
                        color: featureBox.feature.ready ? palette.highlight : palette.placeholderText
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    RowLayout {
                        spacing: 6
                        Label {
                            objectName: "featureTitle"
                            text: featureBox.feature.title
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }
                        Label {
                            objectName: "readyBadge"
                            visible: featureBox.feature.ready
                            text: "Ready"
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            leftPadding: 5
                            rightPadding: 5
                            topPadding: 1
                            bottomPadding: 1
                            background: Rectangle {
                                radius: 4
                                color: Qt.rgba(0.2, 0.78, 0.35, 0.18)
                            }
                        }
                    }
                    Label {
                        text: featureBox.feature.description
                        font.pixelSize: 11
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: featureBox.feature.blockers
                        delegate: Label {
                            required property var modelData
                            objectName: "featureBlocker"
                            text: modelData.text
                            font.pixelSize: 11
                            color: modelData.missing ? palette.placeholderText : palette.mid
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    RowLayout {
                        visible: featureBox.feature.modelFiles.length > 0
                        spacing: 4
                        Layout.fillWidth: true
                        Label {
                            text: "Model:"
                            font.pixelSize: 10
                            color: palette.mid
                            Layout.alignment: Qt.AlignTop
                        }
                        TextEdit {
                            objectName: "featureModelFiles"
                            text: featureBox.feature.modelFiles
                            readOnly: true
                            selectByMouse: true
                            font.family: "DejaVu Sans Mono"
                            font.pixelSize: 10
                            color: palette.placeholderText
                            selectionColor: palette.highlight
                            wrapMode: Text.WrapAnywhere
                            Layout.fillWidth: true
                        }
                    }
                    TextEdit {
                        objectName: "featureUsing"
                        visible: text.length > 0
                        text: featureBox.feature.using || ""
                        readOnly: true
                        selectByMouse: true
                        font.pixelSize: 10
                        color: palette.placeholderText
                        selectionColor: palette.highlight
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        visible: featureBox.feature.packs.length > 0
                        spacing: 6
                        Layout.fillWidth: true
                        Label {
                            text: "Pack:"
                            font.pixelSize: 10
                            color: palette.mid
                        }
                        PackPicker {
                            objectName: "packPicker"
                            model: featureBox.feature.packs
                            valueRole: "id"
                            currentIndex: featureBox.feature.packIndex
                            Layout.fillWidth: true
                            Layout.minimumWidth: 120
                            Accessible.name: "Pack for " + featureBox.feature.title
                            onActivated: index => page.ai.choosePack(featureBox.feature.name,
                                                                     featureBox.feature.packs[index].id)
                        }
                    }
                    RowLayout {
                        visible: featureBox.feature.kept.length > 0
                        spacing: 6
                        Layout.fillWidth: true
                        Label {
                            text: "Kept:"
                            font.pixelSize: 10
                            color: palette.mid
                        }
                        PackPicker {
                            id: keptPicker
                            objectName: "keptPicker"
                            model: featureBox.feature.kept
                            valueRole: "token"
                            currentIndex: featureBox.feature.keptIndex
                            // The entry ends in whether the copy is in use: a row too narrow for
                            // all of it loses the middle of the copy's name instead.
                            elideMode: Text.ElideMiddle
                            Layout.fillWidth: true
                            Layout.maximumWidth: implicitWidth
                            Layout.minimumWidth: 120
                            Accessible.name: "Kept copies of " + featureBox.feature.title
                            onActivated: index => {
                                page.ai.pickKept(featureBox.feature.name, featureBox.feature.kept[index].token)
                                // The selection follows the copy in use, not the click.
                                currentIndex = Qt.binding(() => featureBox.feature.keptIndex)
                            }
                        }
                        ToolButton {
                            objectName: "forgetKeptButton"
                            icon.source: "qrc:/icons/trash-can-outline.svg"
                            icon.width: 14
                            icon.height: 14
                            icon.color: palette.buttonText
                            flat: true
                            implicitHeight: 24
                            implicitWidth: 24
                            Accessible.name: featureBox.feature.keptHelp
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: featureBox.feature.keptHelp
                            onClicked: {
                                const copy = featureBox.feature.kept[Math.max(0, featureBox.feature.keptIndex)]
                                page.ai.forgetKept(featureBox.feature.name, copy.token)
                            }
                        }
                    }
                    Label {
                        objectName: "featureZeroShot"
                        visible: text.length > 0
                        text: featureBox.feature.zeroShot || ""
                        font.pixelSize: 11
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "featureNote"
                        visible: featureBox.feature.note.length > 0
                        text: featureBox.feature.note
                        font.pixelSize: 11
                        color: "#f0a040"
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                // The pack control at the trailing end.
                Item {
                    objectName: "packControl"
                    readonly property string kind: featureBox.control.control
                    implicitWidth: controlRow.implicitWidth
                    implicitHeight: controlRow.implicitHeight
                    Layout.alignment: Qt.AlignTop | Qt.AlignRight
                    RowLayout {
                        id: controlRow
                        anchors.right: parent.right
                        spacing: 6
                        BusyIndicator {
                            visible: parent.parent.kind === "switching" || parent.parent.kind === "removing"
                            running: visible
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        Label {
                            objectName: "packControlText"
                            visible: ["switching", "removing", "needsList", "notAvailable", "incompatible"]
                                     .indexOf(parent.parent.kind) >= 0
                            text: featureBox.control.controlText
                            font.pixelSize: 11
                            color: parent.parent.kind === "needsList" || parent.parent.kind === "notAvailable"
                                   ? palette.mid
                                   : parent.parent.kind === "incompatible" ? palette.placeholderText
                                                                            : palette.windowText
                            HoverHandler { id: controlHover }
                            ToolTip.visible: controlHover.hovered && featureBox.control.controlHelp.length > 0
                            ToolTip.delay: 600
                            ToolTip.text: featureBox.control.controlHelp
                        }
                        ColumnLayout {
                            visible: parent.parent.kind === "progress"
                            spacing: 3
                            ProgressBar {
                                objectName: "packProgress"
                                from: 0
                                to: 1
                                value: featureBox.control.progress
                                Layout.preferredWidth: 130
                                Layout.alignment: Qt.AlignRight
                            }
                            Label {
                                objectName: "packProgressText"
                                text: featureBox.control.bytesText
                                font.pixelSize: 10
                                font.family: "DejaVu Sans Mono"
                                color: palette.placeholderText
                                Layout.alignment: Qt.AlignRight
                            }
                        }
                        Button {
                            objectName: "installButton"
                            visible: parent.parent.kind === "install"
                            text: featureBox.control.controlText
                            ToolTip.visible: hovered && featureBox.control.controlHelp.length > 0
                            ToolTip.delay: 600
                            ToolTip.text: featureBox.control.controlHelp
                            onClicked: page.ai.install(featureBox.feature.name)
                        }
                        Button {
                            objectName: "removeButton"
                            visible: parent.parent.kind === "remove"
                            text: "Remove"
                            onClicked: page.ai.remove(featureBox.feature.name)
                        }
                        Button {
                            objectName: "reinstallButton"
                            visible: parent.parent.kind === "reinstall"
                            text: featureBox.control.controlText
                            ToolTip.visible: hovered && featureBox.control.controlHelp.length > 0
                            ToolTip.delay: 600
                            ToolTip.text: featureBox.control.controlHelp
                            onClicked: page.ai.install(featureBox.feature.name)
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid; opacity: 0.6 }
        }
    }

    // The download list's state.
    RowLayout {
        objectName: "catalogueUnavailable"
        visible: page.ai.catalogueStatus === "unavailable"
        spacing: 8
        Layout.fillWidth: true
        Layout.topMargin: 4
        Label {
            objectName: "catalogueMessage"
            text: page.ai.catalogueMessage
            font.pixelSize: 11
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
        }
        Button {
            objectName: "tryAgainButton"
            text: "Try Again"
            onClicked: page.ai.tryAgain()
        }
    }
    RowLayout {
        objectName: "catalogueChecking"
        visible: page.ai.catalogueStatus === "checking"
        spacing: 8
        Layout.fillWidth: true
        Layout.topMargin: 4
        BusyIndicator {
            running: parent.visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            text: "Checking what can be downloaded…"
            font.pixelSize: 11
            color: palette.placeholderText
            Layout.fillWidth: true
        }
    }

    AnalysisJobHistory {
        visible: page.ai.hasHistory
        ai: page.ai
        Layout.fillWidth: true
        Layout.preferredWidth: page.availableWidth - 40
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Layout.topMargin: 8
        Label {
            objectName: "footprintText"
            text: page.ai.footprintText
            font.pixelSize: 11
            color: palette.placeholderText
            Layout.fillWidth: true
        }
        Button {
            objectName: "checkAgainButton"
            text: "Check Again"
            onClicked: page.ai.checkAgain()
        }
    }
    RowLayout {
        spacing: 4
        Layout.topMargin: 4
        Label {
            text: "Engine:"
            font.pixelSize: 10
            color: palette.mid
        }
        TextEdit {
            objectName: "engineName"
            text: page.ai.engineName
            readOnly: true
            selectByMouse: true
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            color: palette.mid
            selectionColor: palette.highlight
        }
    }
}
