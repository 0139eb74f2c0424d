/*
 * Holds the state that the app's windows share and ties it to the playback controller.
 * attachLibrary makes that controller once and connects its signals, so that playlist changes trim
 * the selection and the controller's messages become notices. Before that there is no player, and
 * the methods that need one test for it. The property setters signal only a real change, which
 * keeps bindings from running in circles. Notices pass through a queue that shows one at a time.
 * Hiding the player window or quitting the app records the playing position and the session.
 */
#include "AppModel.h"

#include "library/Library.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"

#include <QGuiApplication>
#include <QSet>
#include <algorithm>

namespace brc {

// The factory is only kept here; attachLibrary calls it when it makes the controller.
AppModel::AppModel(EngineFactory makeEngine, QObject* parent)
    : QObject(parent), m_makeEngine(std::move(makeEngine))
{
}

// Defined here because the header only declares PlaybackController, and the unique_ptr needs the
// full type to delete it.
AppModel::~AppModel() = default;

// The order matters. The connections come first, so a notice given while the session resumes is
// already heard; then the hook runs; then m_ready is set before its signal, so whoever hears
// readyChanged finds a player in place. A second call returns at once and keeps the first library.
void AppModel::attachLibrary(Library& library, MediaCache& media)
{
    if (m_ready)
        return;
    m_library = &library;
    m_player = std::make_unique<PlaybackController>(library, media, m_makeEngine());
    // A selection belongs to the rows on show: another source, mode, tag or tag filter empties it,
    // and videos that leave the rows (the name filter hides them, they leave the playlist) leave
    // the selection, so no count, menu or question ever reaches a video the user cannot see.
    connect(m_player.get(), &PlaybackController::sourceReplaced, this, &AppModel::clearSelection);
    connect(m_player.get(), &PlaybackController::tagFilterChanged, this, &AppModel::clearSelection);
    connect(m_player.get(), &PlaybackController::playlistChanged, this, &AppModel::keepSelectionInPlaylist);
    connect(m_player.get(), &PlaybackController::rowsChanged, this, &AppModel::keepSelectionInPlaylist);
    connect(m_player.get(), &PlaybackController::notice, this, &AppModel::showNotice);
    if (m_playerMade)
        m_playerMade(library, *m_player);
    m_ready = true;
    emit readyChanged();
    m_player->resumeSession();
    // A choice needs at least two profiles: with one, the question stays away even if the library
    // is set to ask.
    setNeedsProfileChoice(library.askProfileAtStartup() && library.profiles().size() >= 2);
    installAppObservers();
    watchStorageTroubles(media);
}

void AppModel::installAppObservers()
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppModel::appWillTerminate);
}

void AppModel::playerWindowWillClose(QWindow* window)
{
    // Any window other than the attached one is ignored. The player is paused but kept, so the
    // model stays ready.
    if (!m_ready || !window || window != m_playerWindow)
        return;
    m_player->savePosition();
    m_player->saveSession();
    m_player->engine().pause();
    m_player->head()->setPlaying(false);
}

void AppModel::appWillTerminate()
{
    if (!m_library)
        return;
    // The library is saved last, so the file includes whatever the two calls on the player have
    // put into it.
    if (m_player) {
        m_player->savePosition();
        m_player->saveSession();
    }
    m_library->saveState();
    m_library->savePrints();
}

// ---- panels, selection, notices

void AppModel::setNeedsProfileChoice(bool value)
{
    if (m_needsProfileChoice != value) {
        m_needsProfileChoice = value;
        emit needsProfileChoiceChanged();
    }
}

void AppModel::setShowLibrary(bool value)
{
    if (m_showLibrary != value) {
        m_showLibrary = value;
        emit showLibraryChanged();
    }
}

void AppModel::setShowPlaylist(bool value)
{
    if (m_showPlaylist != value) {
        m_showPlaylist = value;
        emit showPlaylistChanged();
    }
}

void AppModel::setFullScreen(bool value)
{
    if (m_fullScreen != value) {
        m_fullScreen = value;
        emit fullScreenChanged();
    }
}

void AppModel::setControlsVisible(bool value)
{
    if (m_controlsVisible != value) {
        m_controlsVisible = value;
        emit controlsVisibleChanged();
    }
}

void AppModel::setShowTagPanel(bool value)
{
    if (m_showTagPanel != value) {
        m_showTagPanel = value;
        emit showTagPanelChanged();
    }
    // Outside the comparison on purpose of effect: the player is told on every call, even when the
    // flag already had this value.
    if (m_player)
        m_player->setTagPanelOpen(value);
}

void AppModel::setShowTranscriptPanel(bool value)
{
    if (m_showTranscriptPanel != value) {
        m_showTranscriptPanel = value;
        emit showTranscriptPanelChanged();
    }
}

void AppModel::setSelection(const QStringList& value)
{
    // The order of the paths counts: the same videos picked in another order are a change.
    if (m_selection != value) {
        m_selection = value;
        emit selectionChanged();
    }
}

void AppModel::clearSelection()
{
    setSelection({});
    // The anchor is cleared separately because it may be set while the selection is empty, when
    // setSelection does nothing.
    m_selectionAnchor.clear();
}

void AppModel::keepSelectionInPlaylist()
{
    if (!m_player || (m_selection.isEmpty() && m_selectionAnchor.isEmpty()))
        return;
    // With c, a, b selected and the rows a, b, d on show, a and b remain, in the order they were
    // picked. The set makes each lookup quick, so a long playlist is not searched once per
    // selected video.
    const QStringList shown = m_player->visibleVideos();
    const QSet<QString> present(shown.cbegin(), shown.cend());
    QStringList kept;
    for (const QString& path : std::as_const(m_selection))
        if (present.contains(path))
            kept.append(path);
    // Done before setSelection, so whoever hears selectionChanged finds the anchor already
    // trimmed.
    if (!present.contains(m_selectionAnchor))
        m_selectionAnchor.clear();
    setSelection(kept);
}

// Filters a copy and leaves the stored selection alone. The filter is needed because setSelection
// accepts any paths, including ones that are not on show.
QStringList AppModel::selectionInPlaylist() const
{
    if (!m_player)
        return {};
    const QStringList shown = m_player->visibleVideos();
    const QSet<QString> present(shown.cbegin(), shown.cend());
    QStringList kept;
    for (const QString& path : m_selection)
        if (present.contains(path))
            kept.append(path);
    return kept;
}

void AppModel::setNotice(const std::optional<Notice>& notice)
{
    if (!notice) {
        // No notice taken back again is no change: the notice dialog, closed because the notice
        // went away, takes it back once more as it closes, while the window still follows the
        // first change.
        if (!m_notice)
            return;
        // The notice was answered: the next one waiting takes its place.
        m_notice.reset();
        // The next notice moves up before the single signal goes out. With A on show and B
        // waiting, dismissing A leads straight to B, and listeners never find an empty notice in
        // between.
        if (!m_waitingNotices.empty()) {
            m_notice = m_waitingNotices.front();
            m_waitingNotices.pop_front();
        }
        emit noticeChanged();
        return;
    }
    // Notices are told in turn and none hides another; one that is on show or waiting already is
    // told once.
    const auto same = [&notice](const Notice& other) {
        // Compared by title and detail, not by id: showNotice gives each notice a new id, so ids
        // would never match.
        return other.title == notice->title && other.detail == notice->detail;
    };
    if ((m_notice && same(*m_notice)) || std::ranges::any_of(m_waitingNotices, same))
        return;
    if (m_notice) {
        // No signal here, since the notice on show has not changed.
        m_waitingNotices.push_back(*notice);
        return;
    }
    m_notice = notice;
    emit noticeChanged();
}

void AppModel::showNotice(const QString& title, const QString& detail)
{
    setNotice(Notice{QUuid::createUuid(), title, detail});
}

void AppModel::setJobNotice(const std::optional<QString>& text)
{
    if (m_jobNotice == text)
        return;
    m_jobNotice = text;
    emit jobNoticeChanged();
}

// ---- the player window

void AppModel::attachPlayerWindow(QWindow* window)
{
    // Attaching the same window twice would connect its signals twice, so the position and session
    // would be saved twice for each closing.
    if (!window || window == m_playerWindow)
        return;
    m_playerWindow = window;
    connect(window, &QWindow::windowStateChanged, this,
            [this](Qt::WindowState state) { setFullScreen(state == Qt::WindowFullScreen); });
    // Hiding counts as closing. The window is passed along so that playerWindowWillClose can
    // ignore one that is no longer the attached window.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible)
            playerWindowWillClose(window);
    });
    // The signal tells only later changes, so the state the window already has is read once here.
    setFullScreen(window->windowState() == Qt::WindowFullScreen);
}

void AppModel::toggleFullScreen()
{
    // The QPointer turns null when the player window is destroyed, and the focused window stands
    // in. m_fullScreen is not touched here; it follows the attached window's state signal.
    QWindow* window = m_playerWindow ? m_playerWindow.data() : QGuiApplication::focusWindow();
    if (!window)
        return;
    if (window->windowState() == Qt::WindowFullScreen)
        window->showNormal();
    else
        window->showFullScreen();
}

bool AppModel::escapePressed()
{
    // False tells the caller that the key was not used here, as when the tag panel is open and
    // full screen stays on.
    if (!m_fullScreen || m_showTagPanel)
        return false;
    toggleFullScreen();
    return true;
}

bool AppModel::selectAllVisible()
{
    if (!m_ready || !m_player)
        return false;
    const QStringList visible = m_player->visibleVideos();
    // With no rows on show the existing selection and anchor stay as they are.
    if (visible.isEmpty())
        return false;
    setSelection(visible);
    // The first row becomes the anchor, so a Shift-click that follows counts its range from the
    // top of the list.
    m_selectionAnchor = visible.first();
    return true;
}

} // namespace brc

#include "moc_AppModel.cpp"
