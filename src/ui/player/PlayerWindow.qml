import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Brindlecast.Native

// The main window: the menu, the player screen once the models are wired, and the app-wide
// notice.
DarkWindow {
    id: window
    objectName: "playerWindow"
    width: 1040
    height: 640
    minimumWidth: 680
    minimumHeight: 420
    visible: true
    title: screenTitle()
    color: "black"

    // Disabled controls fade, so that they read as unavailable at a glance.

    // A tooltip never stays over a question: whatever asks takes the pointer.
    readonly property bool questionShown: app.hasNotice || hiddenVideos.sheet.length > 0
                                          || (app.dialogs && app.dialogs.kind !== "") || folderDialog.shown
    onQuestionShownChanged: if (questionShown) content.ToolTip.toolTip.close()

    // The age in the title moves on every 30 seconds, and at once after a publish.
    property real titleNow: Date.now() / 1000
    Timer { interval: 30000; repeat: true; running: true; onTriggered: window.titleNow = Date.now() / 1000 }
    Connections {
        target: library
        function onPublishingChanged() { window.titleNow = Date.now() / 1000 }
        function onPersonChanged() { window.titleNow = Date.now() / 1000 }
        function onProfileOpenChanged() { window.titleNow = Date.now() / 1000 }
    }

    function screenTitle() {
        var player = app.player
        var base = (player && player.playlist.length > 0 ? player.title : "Brindlecast") + ai.engineMarker()
        var status = library.profileStatus(titleNow)
        if (!status)
            return base
        return base === "Brindlecast" ? status : status + " — " + base
    }

    function chooseFolderToPlay() {
        if (!app.ready || !app.player)
            return
        // Made anew each time: a chooser opened again goes back to the folder it was last in, and
        // this one starts beside the folder opened last, or at home.
        folderDialog.active = false
        folderDialog.active = true
        folderDialog.item.chooser.currentFolder = mainMenu.openFolderStart()
        folderDialog.item.chooser.open()
    }

    // The dialogs and sheets below are made the first time they are needed and kept from then
    // on: most starts show none of them, and each would add to the time before the first frame
    // and to the memory the window holds.
    Loader {
        id: folderDialog
        active: false
        readonly property bool shown: item !== null && item.chooser.visible
        sourceComponent: Item {
            readonly property alias chooser: chooser
            FolderChooser {
                id: chooser
                objectName: "playFolderDialog"
                title: "Choose a folder of videos"
                acceptLabel: "Play"
                onAccepted: {
                    var url = chosenFolder.toString()
                    if (url.startsWith("file://"))
                        mainMenu.openFolder(decodeURIComponent(url.substring(7)))
                }
            }
        }
    }

    // A menu or sheet that holds the keys takes the plain ones (arrows, Space) for itself: Qt
    // hands a window's shortcuts every key first, even while a menu of the bar is open, so Down
    // would play the next video instead of moving down the menu.
    readonly property bool popupHasKeys: {
        for (var item = activeFocusItem; item; item = item.parent)
            if (item === Overlay.overlay)
                return true
        return false
    }
    function plainKeys(name) { return popupHasKeys ? "" : mainMenu.keys(name) }

    // Keys that work anywhere in the window; the menu shows them beside its items.
    Action { id: newProfileAction; text: "New Profile…"; shortcut: mainMenu.keys("newProfile"); onTriggered: mainMenu.newProfile() }
    Action { id: openProfileAction; text: "Open Profile…"; shortcut: mainMenu.keys("openProfile"); onTriggered: mainMenu.openProfile() }
    Action { id: publishAction; text: "Publish"; shortcut: mainMenu.keys("publish"); enabled: mainMenu.profileOpen; onTriggered: mainMenu.publishNow() }
    Action { id: exportProfileAction; text: "Export Profile…"; enabled: mainMenu.profileOpen; onTriggered: mainMenu.exportProfile() }
    Action { id: closeProfileAction; text: "Close Profile"; enabled: mainMenu.profileOpen; onTriggered: mainMenu.closeProfile() }
    Action { id: checkDevicesAction; text: "Check Other Devices Now"; onTriggered: mainMenu.checkOtherDevices() }
    Action { id: openFolderAction; text: "Open Folder…"; shortcut: mainMenu.keys("openFolder"); onTriggered: window.chooseFolderToPlay() }
    Action { id: libraryAction; text: mainMenu.libraryTitle; shortcut: mainMenu.keys("toggleLibrary"); onTriggered: mainMenu.toggleLibrary() }
    Action { id: fiveStarsAction; text: "Play 5-Star Videos"; shortcut: mainMenu.keys("playFiveStars"); enabled: mainMenu.canPlayFiveStars; onTriggered: mainMenu.playFiveStars() }
    Action { id: playAction; text: mainMenu.playTitle; onTriggered: mainMenu.togglePlayPause() }
    Action { id: nextAction; text: "Next"; shortcut: window.plainKeys("next"); onTriggered: mainMenu.next() }
    Action { id: previousAction; text: "Previous"; shortcut: window.plainKeys("previous"); onTriggered: mainMenu.previous() }
    Action { id: nextAltAction; text: "Next"; shortcut: mainMenu.keys("nextAlt"); onTriggered: mainMenu.next() }
    Action { id: previousAltAction; text: "Previous"; shortcut: mainMenu.keys("previousAlt"); onTriggered: mainMenu.previous() }
    Action { id: skipForwardAction; text: mainMenu.skipForwardTitle; shortcut: window.plainKeys("skipForward"); onTriggered: mainMenu.skipForward() }
    Action { id: skipBackAction; text: mainMenu.skipBackTitle; shortcut: window.plainKeys("skipBack"); onTriggered: mainMenu.skipBack() }
    Action { id: stopAction; text: "Stop"; shortcut: mainMenu.keys("stop"); onTriggered: mainMenu.stop() }
    Action { id: fullScreenAction; text: mainMenu.fullScreenTitle; shortcut: mainMenu.keys("fullScreen"); onTriggered: app.toggleFullScreen() }
    Action { id: autoTagAction; text: "Tag from Metadata…"; enabled: mainMenu.autoTagFolder.length > 0; onTriggered: mainMenu.tagFromMetadata() }
    Action { id: tagPanelAction; text: "Tag This Video…"; shortcut: mainMenu.keys("tagPanel"); enabled: mainMenu.profileOpen; onTriggered: app.showTagPanel = !app.showTagPanel }
    Action { id: rateFiveAction; text: "Rate 5 Stars"; shortcut: mainMenu.keys("rateFive"); enabled: mainMenu.profileOpen; onTriggered: mainMenu.rate(5) }
    Action { id: quitAction; text: "Quit"; shortcut: StandardKey.Quit; onTriggered: Qt.quit() }
    // Ctrl+A selects the visible playlist videos through the Edit menu's Select All; a text field
    // with the focus keeps the key for its own text.
    Action { id: selectAllAction; text: "Select All"; shortcut: mainMenu.keys("selectAll"); onTriggered: app.selectAllVisible() }
    Action { id: deselectAllAction; text: "Deselect All"; shortcut: mainMenu.keys("deselectAll"); enabled: mainMenu.hasSelection; onTriggered: mainMenu.deselectAll() }
    Action { id: getInfoAction; text: "Get Info"; shortcut: mainMenu.keys("getInfo"); enabled: mainMenu.canGetInfo; onTriggered: brindlecast.openWindow("info") }
    Action { id: revealAction; text: mainMenu.revealTitle; shortcut: mainMenu.keys("reveal"); enabled: mainMenu.hasTargets; onTriggered: mainMenu.revealTargets() }
    Action { id: moveToTrashAction; text: mainMenu.moveToTrashTitle; shortcut: mainMenu.keys("moveToTrash"); enabled: mainMenu.hasTargets; onTriggered: mainMenu.moveTargetsToTrash() }
    Action { id: playlistAction; text: app.showPlaylist ? "Hide Playlist" : "Show Playlist"; shortcut: mainMenu.keys("togglePlaylist"); onTriggered: app.showPlaylist = !app.showPlaylist }
    Action { id: postersAction; text: "Poster Frames"; checkable: true; checked: library.showThumbnails; onTriggered: { library.showThumbnails = checked; checked = Qt.binding(() => library.showThumbnails) } }
    Action { id: iconsAction; text: "as Icons"; shortcut: mainMenu.keys("asIcons"); onTriggered: library.playlistStyle = 0 }
    Action { id: listAction; text: "as List"; shortcut: mainMenu.keys("asList"); onTriggered: library.playlistStyle = 1 }
    Action { id: showHiddenAction; text: "Show Hidden Videos…"; enabled: mainMenu.canShowHiddenVideos; onTriggered: mainMenu.showHiddenVideos() }
    // The key belongs to hiding only: the Unhide form of the item has none.
    Action { id: hideAction; text: mainMenu.hideTitle; shortcut: mainMenu.keys("hide"); enabled: mainMenu.hasTargets && !mainMenu.targetsAllHidden; onTriggered: mainMenu.hideTargets() }
    Action { id: preferencesAction; text: "Preferences…"; shortcut: mainMenu.keys("preferences"); onTriggered: brindlecast.openWindow("settings") }
    Action { id: unhideAction; text: mainMenu.unhideTitle; onTriggered: mainMenu.unhideTargets() }

    Shortcut {
        sequence: mainMenu.keys("playPause")
        context: Qt.WindowShortcut
        enabled: !window.popupHasKeys
        onActivated: mainMenu.togglePlayPause()
    }
    Shortcut {
        sequence: mainMenu.keys("leaveFullScreen")
        enabled: app.fullScreen && !app.showTagPanel
        onActivated: app.escapePressed()
    }

    menuBar: MenuBar {
        visible: !app.fullScreen
        FitMenu {
            title: "&File"
            contents: Component {
                MenuContents {
                    MenuEntry { action: newProfileAction }
                    MenuEntry { action: openProfileAction }
                    FitMenu {
                        title: "Open Recent Profile"
                        enabled: mainMenu.recentProfiles.length > 0
                        Repeater {
                            model: mainMenu.recentProfiles
                            delegate: MenuEntry {
                                text: modelData.name
                                enabled: !modelData.open
                                // Opened once the menus have closed: opening changes this list, which
                                // would take the item away while the menus still answer its click and
                                // leave the File menu open.
                                onTriggered: {
                                    const name = modelData.name
                                    Qt.callLater(() => mainMenu.openProfileNamed(name))
                                }
                            }
                        }
                    }
                    MenuSeparator {}
                    MenuEntry { action: openFolderAction }
                    FitMenu {
                        id: recentMenu
                        title: "Open Recent Folder"
                        enabled: mainMenu.recentFolders.length > 0
                        // The folders go above the divider: a Repeater would add them below "Clear Menu".
                        Instantiator {
                            model: mainMenu.recentFolders
                            delegate: MenuEntry {
                                text: modelData.name
                                onTriggered: mainMenu.openFolder(modelData.path)
                            }
                            onObjectAdded: (index, object) => recentMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => recentMenu.removeItem(object)
                        }
                        MenuSeparator {}
                        MenuEntry { text: "Clear Menu"; onTriggered: mainMenu.clearRecentFolders() }
                    }
                    MenuSeparator {}
                    MenuEntry { objectName: "profileSettingsMenuItem"; text: "Profile Settings…"; onTriggered: brindlecast.openWindow("profiles") }
                    MenuEntry { action: libraryAction }
                    MenuSeparator {}
                    MenuEntry { action: fiveStarsAction }
                    MenuSeparator {}
                    MenuEntry {
                        action: publishAction
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Write this profile's share-keyed tags to every mounted share"
                    }
                    MenuEntry {
                        action: exportProfileAction
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Copy the whole profile — tags, readings, people, heads — somewhere else"
                    }
                    MenuEntry {
                        action: closeProfileAction
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Empty the tagging surfaces; the profile stays in its own folder"
                    }
                    MenuSeparator {}
                    MenuEntry { action: quitAction }
                }
            }
        }
        FitMenu {
            title: "&Edit"
            contents: Component {
                MenuContents {
                    MenuEntry { action: selectAllAction }
                    MenuEntry { action: deselectAllAction }
                    MenuSeparator {}
                    MenuEntry {
                        action: getInfoAction
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: mainMenu.getInfoTip
                    }
                    MenuSeparator {}
                    MenuEntry { action: revealAction }
                    MenuEntry { action: moveToTrashAction }
                    MenuSeparator {}
                    MenuEntry {
                        objectName: "hideMenuItem"
                        action: mainMenu.targetsAllHidden ? unhideAction : hideAction
                        ToolTip.visible: hovered && !mainMenu.targetsAllHidden
                        ToolTip.delay: 600
                        ToolTip.text: mainMenu.hideTip
                    }
                    MenuSeparator {}
                    MenuEntry { objectName: "preferencesMenuItem"; action: preferencesAction }
                }
            }
        }
        FitMenu {
            title: "&Playback"
            contents: Component {
                MenuContents {
                    MenuEntry { action: playAction }
                    MenuEntry { action: nextAction; keys: mainMenu.keys("next") }
                    MenuEntry { action: previousAction; keys: mainMenu.keys("previous") }
                    MenuEntry { action: nextAltAction }
                    MenuEntry { action: previousAltAction }
                    MenuEntry { action: skipForwardAction; keys: mainMenu.keys("skipForward") }
                    MenuEntry { action: skipBackAction; keys: mainMenu.keys("skipBack") }
                    MenuSeparator {}
                    FitMenu {
                        title: "Order"
                        Repeater {
                            model: mainMenu.orderNames
                            delegate: MenuEntry {
                                text: modelData
                                checkable: true
                                checked: index === mainMenu.orderIndex
                                onTriggered: mainMenu.chooseOrder(index)
                            }
                        }
                    }
                    FitMenu {
                        title: "Speed"
                        Repeater {
                            model: mainMenu.speedNames
                            delegate: MenuEntry {
                                text: modelData
                                checkable: true
                                checked: index === mainMenu.speedIndex
                                onTriggered: mainMenu.chooseSpeed(index)
                            }
                        }
                    }
                    MenuSeparator {}
                    MenuEntry { action: stopAction }
                }
            }
        }
        FitMenu {
            title: "&View"
            contents: Component {
                MenuContents {
                    MenuEntry { action: fullScreenAction }
                    MenuSeparator {}
                    MenuEntry { objectName: "playlistMenuItem"; action: playlistAction }
                    MenuEntry {
                        action: showHiddenAction
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: mainMenu.showHiddenVideosTip
                    }
                    MenuSeparator {}
                    MenuEntry { action: postersAction }
                    MenuEntry { action: iconsAction }
                    MenuEntry { action: listAction }
                }
            }
        }
        FitMenu {
            title: "&Tags"
            contents: Component {
                MenuContents {
                    MenuEntry { objectName: "tagPanelMenuItem"; action: tagPanelAction }
                    FitMenu {
                        title: "Stars"
                        enabled: mainMenu.profileOpen
                        MenuEntry {
                            text: "No Rating"
                            // The rating itself, not "visible": a closed menu's items all read as hidden.
                            visible: mainMenu.currentRating > 0
                            height: mainMenu.currentRating > 0 ? implicitHeight : 0
                            onTriggered: mainMenu.rate(0)
                        }
                        MenuSeparator {
                            visible: mainMenu.currentRating > 0
                            height: mainMenu.currentRating > 0 ? implicitHeight : 0
                        }
                        Repeater {
                            model: 5
                            delegate: MenuEntry {
                                text: "★".repeat(index + 1)
                                checkable: true
                                checked: mainMenu.currentRating === index + 1
                                onTriggered: mainMenu.rate(index + 1)
                            }
                        }
                    }
                    MenuEntry { action: rateFiveAction }
                    MenuSeparator {}
                    MenuEntry { objectName: "tagProfilesMenuItem"; text: "Tag Profiles…"; onTriggered: brindlecast.openWindow("profiles") }
                    MenuEntry {
                        objectName: "peopleMenuItem"
                        text: "People…"
                        enabled: library.facesEnabled && library.profileOpen
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: !library.facesEnabled ? "Face Recognition is off — turn it on in Settings"
                                    : library.profileOpen ? "Name the people in your videos" : "Open a profile to see its people"
                        onTriggered: brindlecast.openWindow("people")
                    }
                    MenuEntry {
                        objectName: "faceRecognitionMenuItem"
                        text: "Face Recognition…"
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: library.facesEnabled ? "On. Change it in Settings → AI & Privacy."
                                                           : "Off. Turn it on in Settings → AI & Privacy."
                        onTriggered: { app.settingsTab = "ai"; brindlecast.openWindow("settings") }
                    }
                    MenuEntry { objectName: "autoTagMenuItem"; action: autoTagAction }
                    MenuEntry { action: checkDevicesAction }
                }
            }
        }
        FitMenu {
            title: "&Duplicates"
            contents: Component {
                MenuContents {
                    MenuEntry {
                        objectName: "findDuplicatesItem"
                        text: mainMenu.findDuplicatesTitle
                        onTriggered: brindlecast.openWindow("duplicates")
                    }
                    MenuEntry {
                        text: mainMenu.putBackTitle
                        enabled: mainMenu.canPutBack
                        onTriggered: mainMenu.putRemovedCopiesBack()
                    }
                }
            }
        }
        FitMenu {
            title: "&Help"
            contents: Component {
                MenuContents {
                    MenuEntry {
                        objectName: "helpMenuItem_quickStart"
                        text: "Quick Start"
                        onTriggered: { app.helpPage = "quickStart"; brindlecast.openWindow("help") }
                    }
                    MenuEntry {
                        objectName: "helpMenuItem_shortcuts"
                        text: "Keyboard Shortcuts"
                        onTriggered: { app.helpPage = "shortcuts"; brindlecast.openWindow("help") }
                    }
                    MenuEntry {
                        objectName: "helpMenuItem_data"
                        text: "Where My Data Lives"
                        onTriggered: { app.helpPage = "data"; brindlecast.openWindow("help") }
                    }
                }
            }
        }
    }

    Loader {
        id: content
        anchors.fill: parent
        active: app.ready && app.player !== null
        sourceComponent: PlayerScreen {
            player: app.player
            onOpenFolderRequested: window.chooseFolderToPlay()
        }
    }

    // The "Tag from Metadata" sheet, on the folder in app.autoTagRoot.
    Loader {
        anchors.fill: parent
        active: app.showAutoTag && app.autoTagRoot.length > 0
        sourceComponent: AutoTagSheet {
            folder: app.autoTagRoot
            onCloseRequested: app.closeAutoTag()
        }
    }

    ShellDialogs {
        anchors.fill: parent
        requests: app.dialogs
    }

    // The hidden-videos password sheet, shown for the kind in hiddenVideos.sheet; closing it clears
    // that kind, and a close without success drops the request it was opened for.
    Loader {
        id: hiddenPasswordSheet
        active: false
        anchors.fill: parent
        sourceComponent: Item {
            readonly property alias sheet: sheet
            HiddenPasswordSheet {
                id: sheet
                lock: library.lock
                onSucceeded: kind => hiddenVideos.finishSheet(kind)
                onDismissed: hiddenVideos.sheet = ""
                onAbandoned: hiddenVideos.abandonSheet()
            }
        }
    }
    Connections {
        target: hiddenVideos
        function onSheetChanged() {
            if (hiddenVideos.sheet.length > 0) {
                hiddenPasswordSheet.active = true
                hiddenPasswordSheet.item.sheet.present(hiddenVideos.sheet)
            } else if (hiddenPasswordSheet.item) {
                hiddenPasswordSheet.item.sheet.close()
            }
        }
    }

    // The notice: as wide as what it says (within a readable width), answered with OK, Return or
    // Escape; a click beside it does not dismiss what it reports.
    Loader {
        id: notice
        active: app.hasNotice
        anchors.fill: parent
        // Kept once made: the notice closes and opens again on the same dialog.
        onLoaded: active = true
        sourceComponent: Item {
            Dialog {
                id: noticeDialog
                objectName: "noticeDialog"
                anchors.centerIn: parent
                modal: true
                // The style's own shade behind a modal popup is a few percent of black, which leaves a
                // dark window as it was: the notice would not stand out from what it interrupts.
                Overlay.modal: Rectangle { objectName: "noticeShade"; color: "#99000000" }
                closePolicy: Popup.CloseOnEscape
                visible: app.hasNotice
                title: app.noticeTitle
                standardButtons: Dialog.Ok
                width: Math.min(Math.max(implicitHeaderWidth, implicitFooterWidth,
                                         noticeDetail.implicitWidth + leftPadding + rightPadding), 460)
                // A notice that is only a title ("Deleted: 1 done") has its button right under it:
                // the detail's place and its padding take no room. The label stays, empty, to
                // answer Return.
                readonly property bool hasDetail: app.noticeDetail.length > 0
                topPadding: hasDetail ? padding : 0
                bottomPadding: hasDetail ? padding : 0
                // A detail taller than the window leaves (several storage troubles at once) scrolls
                // within the dialog, which stays within the window.
                readonly property real detailRoom: Math.max(60, (parent ? parent.height - 40 : 0) - topPadding
                                                            - bottomPadding - implicitHeaderHeight
                                                            - implicitFooterHeight - 2 * spacing)
                contentHeight: hasDetail ? Math.min(noticeDetail.implicitHeight, detailRoom) : 0
                contentItem: Flickable {
                    id: detailScroll
                    objectName: "noticeScroll"
                    clip: true
                    contentWidth: width
                    contentHeight: noticeDetail.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {
                        policy: detailScroll.contentHeight > detailScroll.height ? ScrollBar.AlwaysOn
                                                                                 : ScrollBar.AlwaysOff
                    }
                    function scrollBy(step) {
                        contentY = Math.max(0, Math.min(contentHeight - height, contentY + step))
                    }
                    Label {
                        id: noticeDetail
                        objectName: "noticeDetail"
                        width: detailScroll.width
                        // Room for the scroll bar, whether or not the detail scrolls.
                        rightPadding: 12
                        text: app.noticeDetail
                        wrapMode: Text.WordWrap
                        focus: true
                        Keys.onReturnPressed: noticeDialog.accept()
                        Keys.onEnterPressed: noticeDialog.accept()
                        Keys.onUpPressed: detailScroll.scrollBy(-20)
                        Keys.onDownPressed: detailScroll.scrollBy(20)
                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown) {
                                detailScroll.scrollBy((event.key === Qt.Key_PageUp ? -1 : 1) * detailScroll.height)
                                event.accepted = true
                            } else if (event.key === Qt.Key_Home || event.key === Qt.Key_End) {
                                detailScroll.contentY = event.key === Qt.Key_Home ? 0
                                    : Math.max(0, detailScroll.contentHeight - detailScroll.height)
                                event.accepted = true
                            }
                        }
                    }
                }
                onOpened: noticeDetail.forceActiveFocus()
                onClosed: app.dismissNotice()
            }
        }
    }
}
