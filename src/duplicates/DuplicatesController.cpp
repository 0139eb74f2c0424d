#include "DuplicatesController.h"

#include "DuplicateFinder.h"
#include "MovedScan.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "playback/PlaybackController.h"

namespace brc {

DuplicatesController::DuplicatesController(Library& library, Notify notify, QObject* parent)
    : QObject(parent), m_library(library), m_finder(new DuplicateFinder(library, this)),
      m_movedScan(new MovedScan(this))
{
    m_finder->setNotify(std::move(notify));
    // Repaired and dropped references show in the playlist at once.
    connect(m_movedScan, &MovedScan::countsChanged, this, [this] {
        if (m_player)
            m_player->reloadPlaylistSource();
    });
    connect(this, &DuplicatesController::movedArmedChanged, this, &DuplicatesController::movedPanelWantedChanged);
    connect(m_movedScan, &MovedScan::phaseChanged, this, &DuplicatesController::movedPanelWantedChanged);
    connect(m_movedScan, &MovedScan::resultsChanged, this, &DuplicatesController::movedPanelWantedChanged);
    // A discarded copy leaves the playlist, its title and its counts at once, as a file the
    // playlist's own Delete moved away does.
    connect(m_finder, &DuplicateFinder::copiesDiscarded, this, [this] {
        if (m_player)
            m_player->rescanPlaylist();
    });
}

DuplicatesController::~DuplicatesController() = default;

void DuplicatesController::attachPlayer(PlaybackController& player)
{
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = &player;
    connect(&player, &PlaybackController::sourceReplaced, this, &DuplicatesController::playlistReplaced);
}

void DuplicatesController::playlistReplaced()
{
    const MovedScan& scan = *m_movedScan;
    if (!m_scopeFollowsPlaylist || (!scan.scopeRoot() && !scan.scopePaths()) || !movedPanelWanted())
        return;
    // The same source opened again (a folder clicked once more) keeps what was found in it; a
    // repair reloads the playlist without replacing its source.
    const std::optional<QString> root = scan.scopeRoot();
    const std::optional<QString> label = scan.scopeLabel();
    scopeMovedScanToPlaylist();
    if (scan.scopeRoot() == root && scan.scopeLabel() == label)
        return;
    // What the panel shows was found in the playlist before: it says nothing of this one, and a
    // search still running over the old one is of no use now.
    m_movedScan->reset();
    const bool hasSource = m_player && (m_player->root() || !m_player->playlist().isEmpty());
    if (!hasSource)
        clearMovedScanScope();
    setMovedArmed(hasSource);
}

void DuplicatesController::setMovedArmed(bool value)
{
    if (m_movedArmed == value)
        return;
    m_movedArmed = value;
    emit movedArmedChanged();
}

void DuplicatesController::setMovedExpanded(bool value)
{
    if (m_movedExpanded == value)
        return;
    m_movedExpanded = value;
    emit movedExpandedChanged();
}

bool DuplicatesController::movedPanelWanted() const
{
    return m_movedArmed || m_movedScan->phase() != MovedScan::Phase::idle || m_movedScan->hasResults();
}

void DuplicatesController::clearMovedScanScope()
{
    m_movedScan->setScopeRoot(std::nullopt);
    m_movedScan->setScopePaths(std::nullopt);
    m_movedScan->setScopeLabel(std::nullopt);
}

void DuplicatesController::setScopeRoot(const QString& folder)
{
    m_movedScan->setScopeRoot(folder);
    m_movedScan->setScopePaths(std::nullopt);
    m_movedScan->setScopeLabel(std::nullopt);
}

void DuplicatesController::setScopePaths(const QStringList& paths, const QString& label)
{
    m_movedScan->setScopeRoot(std::nullopt);
    m_movedScan->setScopePaths(paths);
    m_movedScan->setScopeLabel(label);
}

void DuplicatesController::scopeMovedScanToFolder(const QString& folder)
{
    m_scopeFollowsPlaylist = false;
    setScopeRoot(folder);
}

void DuplicatesController::scopeMovedScanToPaths(const QStringList& paths, const QString& label)
{
    m_scopeFollowsPlaylist = false;
    setScopePaths(paths, label);
}

void DuplicatesController::scopeMovedScanToPlaylist()
{
    m_scopeFollowsPlaylist = true;
    if (!m_player) {
        clearMovedScanScope();
        return;
    }
    switch (m_player->mode()) {
    case PlayMode::tag:
        setScopePaths(m_player->playlist(), m_player->tagName().value_or(QStringLiteral("tag")));
        break;
    case PlayMode::favorites:
        setScopePaths(m_player->playlist(), QStringLiteral("Favorites"));
        break;
    case PlayMode::hidden:
        setScopePaths(m_player->playlist(), QStringLiteral("Hidden"));
        break;
    case PlayMode::folder:
        if (m_player->root())
            setScopeRoot(*m_player->root());
        else
            clearMovedScanScope();
        break;
    }
}

void DuplicatesController::findMissingVideos(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    scopeMovedScanToPaths(paths, paths.size() == 1
                                     ? fileNameOf(paths.first())
                                     : QString::number(paths.size()) + QStringLiteral(" videos"));
    setMovedArmed(true);
    setMovedExpanded(true);
}

void DuplicatesController::findMovedOrMissingFiles()
{
    clearMovedScanScope();
    m_scopeFollowsPlaylist = true;
    setMovedArmed(true);
    setMovedExpanded(true);
}

void DuplicatesController::startMovedScan()
{
    setMovedArmed(false);
    if (m_scopeFollowsPlaylist || (!m_movedScan->scopePaths() && !m_movedScan->scopeRoot()))
        scopeMovedScanToPlaylist();
    setMovedExpanded(true);
    m_movedScan->start(m_library);
}

void DuplicatesController::putRemovedCopiesBack()
{
    m_library.setSparedDupes({});
    m_library.saveState();
    m_library.invalidateDupeCaches();
    m_finder->refresh();
}

} // namespace brc

#include "moc_DuplicatesController.cpp"
