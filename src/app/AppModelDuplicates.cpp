// The app model's part in finding duplicates and moved files: it owns the duplicate finder and
// the moved-files search, scopes and arms the search, and hands the finder its questions and
// notices.

#include "AppModel.h"
#include "DialogRequests.h"
#include "duplicates/DuplicateFinder.h"
#include "duplicates/MovedScan.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"

#include <QFileInfo>

namespace brc {

// Needs m_library to be set already, since it is dereferenced here. Both callbacks hold a bare
// `this`, which relies on the finder being the model's child and not outliving it.
void AppModel::makeDuplicateFinder()
{
    m_duplicates = new DuplicateFinder(*m_library, this);
    m_duplicates->setNotify(
        [this](const QString& title, const QString& detail) { showNotice(title, detail); });
    m_duplicates->setAskForFolder(
        [this](const QString& volumeRoot, const QString& reason, DuplicateFinder::FolderAnswer answer) {
            // The volume's own name ("Media" for a share), as the file manager shows it.
            QString name = volumeRoot == QLatin1String("/") ? volumeRoot : QFileInfo(volumeRoot).fileName();
            // A name from the mount table replaces the fallback, which is the last part of the
            // mount path. The root "/" has no last part, so it stands as its own name unless the
            // table has one.
            for (const MountedVolume& volume : mountTable()->volumes())
                if (volume.mountPoint == volumeRoot)
                    name = volume.name;
            DialogRequests* ask = duplicateDialogs();
            // Two questions in a row: first whether to use a folder at all, then which one.
            // `answer` is passed along the chain, so the finder hears back only when the chain
            // ends.
            ask->ask(
                DialogRequests::Alert{
                    .message = QStringLiteral("“") + name + QStringLiteral("” has no Trash"),
                    .informativeText =
                        reason +
                        QStringLiteral("\n\nThe duplicates can be moved to a folder on that same volume "
                                       "instead, which is instant and changes nothing else. You delete them "
                                       "yourself once you are happy.\n\nNothing is deleted either way."),
                    .confirmTitle = QStringLiteral("Choose Folder…")},
                [ask, volumeRoot, answer = std::move(answer)](std::optional<QString> choice) mutable {
                    // Declining still answers, with no folder, so the finder is not left waiting.
                    if (!choice) {
                        answer(std::nullopt);
                        return;
                    }
                    // `answer` is moved on to the folder chooser, which is why the lambda is
                    // mutable; it must not be used here afterwards.
                    ask->chooseFolder(QStringLiteral("Move Here"),
                                      QStringLiteral("Where should duplicates from this volume go?"),
                                      volumeRoot, std::move(answer));
                });
        });
}

// Made on first use and then kept. The const_cast is there because a const getter has to pass the
// model as a non-const parent.
DialogRequests* AppModel::duplicateDialogs() const
{
    if (!m_duplicateDialogs)
        m_duplicateDialogs = new DialogRequests(const_cast<AppModel*>(this));
    return m_duplicateDialogs;
}

// Made on first use, so callers share one scan and its signal is connected just once.
MovedScan* AppModel::movedScan() const
{
    if (!m_movedScan) {
        auto* self = const_cast<AppModel*>(this);
        m_movedScan = new MovedScan(self);
        // Repaired and dropped references show in the playlist at once.
        connect(m_movedScan, &MovedScan::countsChanged, self, [self] {
            // The counts can change while no player is ready, and then there is no playlist to
            // reload.
            if (self->m_ready && self->m_player)
                self->m_player->reloadPlaylistSource();
        });
    }
    return m_movedScan;
}

void AppModel::setMovedArmed(bool value)
{
    if (m_movedArmed == value)
        return;
    m_movedArmed = value;
    emit movedArmedChanged();
}

void AppModel::setMovedExpanded(bool value)
{
    if (m_movedExpanded == value)
        return;
    m_movedExpanded = value;
    emit movedExpandedChanged();
}

// A folder scope and a path scope exclude each other: each of these two helpers clears the other
// kind, so a scope from an earlier request cannot linger beside the new one.
void AppModel::scopeMovedScanToFolder(const QString& folder)
{
    MovedScan* scan = movedScan();
    scan->setScopeRoot(folder);
    scan->setScopePaths(std::nullopt);
    scan->setScopeLabel(std::nullopt);
}

void AppModel::scopeMovedScanToPaths(const QStringList& paths, const QString& label)
{
    MovedScan* scan = movedScan();
    scan->setScopeRoot(std::nullopt);
    scan->setScopePaths(paths);
    scan->setScopeLabel(label);
}

void AppModel::scopeMovedScanToPlaylist()
{
    MovedScan* scan = movedScan();
    // With no player there is no playlist to take a scope from, so all three values are cleared
    // and the scan is left unscoped.
    if (!m_ready || !m_player) {
        scan->setScopeRoot(std::nullopt);
        scan->setScopePaths(std::nullopt);
        scan->setScopeLabel(std::nullopt);
        return;
    }
    switch (m_player->mode()) {
    case PlayMode::tag:
        scopeMovedScanToPaths(m_player->playlist(), m_player->tagName().value_or(QStringLiteral("tag")));
        break;
    case PlayMode::favorites:
        scopeMovedScanToPaths(m_player->playlist(), QStringLiteral("Favorites"));
        break;
    case PlayMode::hidden:
        scopeMovedScanToPaths(m_player->playlist(), QStringLiteral("Hidden"));
        break;
    case PlayMode::folder:
        // Folder mode hands over the root itself rather than the listed videos, unlike the other
        // modes, which pass the playlist's paths.
        if (m_player->root())
            scopeMovedScanToFolder(*m_player->root());
        else {
            scan->setScopeRoot(std::nullopt);
            scan->setScopePaths(std::nullopt);
            scan->setScopeLabel(std::nullopt);
        }
        break;
    }
}

void AppModel::findMissingVideos(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // The label is the file name for a single path; three paths give "3 videos".
    scopeMovedScanToPaths(paths, paths.size() == 1
                                     ? fileNameOf(paths.first())
                                     : QString::number(paths.size()) + QStringLiteral(" videos"));
    // Only arms the search and opens its section; startMovedScan does the running, with the scope
    // set above.
    setMovedArmed(true);
    setMovedExpanded(true);
}

// Clears the scope instead of choosing one, so startMovedScan takes it from whatever the player
// shows at that later moment.
void AppModel::findMovedOrMissingFiles()
{
    MovedScan* scan = movedScan();
    scan->setScopePaths(std::nullopt);
    scan->setScopeRoot(std::nullopt);
    scan->setScopeLabel(std::nullopt);
    setMovedArmed(true);
    setMovedExpanded(true);
}

void AppModel::startMovedScan()
{
    if (!m_library)
        return;
    setMovedArmed(false);
    MovedScan* scan = movedScan();
    // A scope chosen beforehand wins; the playlist is the fallback when neither paths nor a root
    // are set. This has to come before start().
    if (!scan->scopePaths() && !scan->scopeRoot())
        scopeMovedScanToPlaylist();
    setMovedExpanded(true);
    scan->start(*m_library);
}

// Empties the library's list of spared duplicates and saves that. The caches are dropped before
// the refresh so that the finder does not work from results that still reflect the old list.
void AppModel::putRemovedCopiesBack()
{
    if (!m_duplicates || !m_library)
        return;
    m_library->setSparedDupes({});
    m_library->saveState();
    m_library->invalidateDupeCaches();
    m_duplicates->refresh();
}

} // namespace brc
