// Moving, renaming, deleting and gathering video files, so that what the library knows about a
// file follows it.

#include "FileNameBytes.h"
#include "FilePlacement.h"
#include "Library.h"
#include "TextFormat.h"
#include "TrashCan.h"
#include "VolumeMap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace brc {

namespace {

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// "moving 1 video", "deleting 3 videos".
QString countedLabel(const QString& verb, qsizetype count)
{
    return verb + u' ' + QString::number(count) + QStringLiteral(" video") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

QString controlCharacterReason()
{
    return QStringLiteral("a name cannot contain control characters");
}

// Dividing as a double keeps the milliseconds: 1500 ms becomes 1.5 s.
double secondsSince1970()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Re-keys what the library holds under oldPath to newPath. It touches no file and saves nothing
// itself, so callers run it only once moveFile has succeeded and then call saveTags and saveState.
// The two paths must differ: the progress entry is inserted under the new key before the old key
// is removed, so equal paths would lose it.
void Library::carryVideoState(const QString& oldPath, const QString& newPath)
{
    ensureLoaded();
    moveVideoData(oldPath, newPath);
    if (m_progress.contains(oldPath)) {
        m_progress.insert(newPath, m_progress.value(oldPath));
        // A position with no recorded time is stamped with the current time, so the new key has an
        // entry in both maps.
        m_progressSeen.insert(newPath, m_progressSeen.value(oldPath, secondsSince1970()));
        m_progress.remove(oldPath);
        m_progressSeen.remove(oldPath);
        emit progressChanged();
    }
    bool inRecent = false;
    // Entries are rewritten in place, which keeps the order of the list, and the loop runs on
    // after a match so that a repeated path is renamed too.
    for (QString& entry : m_recent)
        if (entry == oldPath) {
            entry = newPath;
            inRecent = true;
        }
    if (inRecent)
        emit recentChanged();
}

// Goes further than forgetVideo alone by dropping the resume position as well. It is meant for
// files the user deleted; trashVideos calls plain forgetVideo for a file that had merely
// disappeared.
void Library::forgetDeletedFile(const QString& path)
{
    ensureLoaded();
    forgetVideo(path);
    // remove returns how many entries it took out, so the signal is sent only if a position was
    // stored.
    if (m_progress.remove(path) > 0)
        emit progressChanged();
    m_progressSeen.remove(path);
}

// Each path ends in exactly one of done, skipped or failed, and a problem with one file does not
// stop the rest. done holds the new paths, while the other two hold file names with a reason.
FileOutcome Library::moveVideos(const QStringList& paths, const QString& folder)
{
    ensureLoaded();
    FileOutcome outcome;
    if (paths.isEmpty())
        return outcome;
    // The record is opened before the first change and closed after the last save. Its label
    // counts the videos asked for, not those moved: three paths with one skipped still read
    // "moving 3 videos".
    recordUndo(countedLabel(QStringLiteral("moving"), paths.size()));
    // Destinations, and so the keys stored for them, are built from the folder as the file system
    // knows it: a link to a file's own folder, or "a/../a", is that folder.
    const QString target = canonicalFolder(folder);
    {
        // The inner block bounds the batch's lifetime: saveTags runs while it is alive, and it is
        // destroyed before saveState and finishUndoRecord.
        SaveBatch batch(*this);
        for (const QString& path : paths) {
            const QString name = fileNameOf(path);
            if (!QFileInfo::exists(path)) {
                outcome.skipped.append({name, QStringLiteral("the file is not there any more")});
                continue;
            }
            // Both sides are canonical, so different spellings of one folder compare equal.
            // Without this test a file already in place would go on to look for a free name in a
            // folder where it holds its own.
            if (canonicalFolder(folderOf(path)) == target) {
                outcome.skipped.append({name, QStringLiteral("already in that folder")});
                continue;
            }
            // The name is picked inside the loop, after earlier files have moved, so a second
            // "a.mp4" from another folder meets the first one already at the target.
            const std::optional<QString> dest = uniqueDestinationPath(target, name);
            if (!dest) {
                outcome.failed.append({name, noFreeNameReason()});
                continue;
            }
            // moveFile returns a value only on failure. The library's entries then stay under the
            // old path, where the file was.
            if (const std::optional<QString> problem = moveFile(path, *dest)) {
                outcome.failed.append({name, *problem});
                continue;
            }
            carryVideoState(path, *dest);
            outcome.done.append(*dest);
        }
        saveTags();
    }
    saveState();
    finishUndoRecord();
    return outcome;
}

// Unlike moveVideos, this never picks another name: a taken one is reported as failed. Giving the
// file the name it already has returns an empty outcome.
FileOutcome Library::renameVideo(const QString& path, const QString& newName)
{
    ensureLoaded();
    FileOutcome outcome;
    const QString oldName = fileNameOf(path);
    QString name = newName.trimmed();
    if (name.isEmpty()) {
        outcome.skipped.append({oldName, QStringLiteral("a name cannot be empty")});
        return outcome;
    }
    if (name.contains(u'/')) {
        outcome.failed.append({oldName, QStringLiteral("a name cannot contain “/”")});
        return outcome;
    }
    // A NUL would cut the name short on disk while the library filed the video under all of it.
    if (holdsControlCharacter(name)) {
        outcome.failed.append({oldName, controlCharacterReason()});
        return outcome;
    }
    if (!QFileInfo::exists(path)) {
        outcome.skipped.append({oldName, QStringLiteral("the file is not there any more")});
        return outcome;
    }
    // Typing a bare name keeps the file's type.
    const QString oldExtension = extensionOf(oldName);
    // For "clip.mp4", typing "holiday" gives "holiday.mp4", while "holiday.mkv" is taken as typed.
    if (extensionOf(name).isEmpty() && !oldExtension.isEmpty())
        name += u'.' + oldExtension;
    const QString dest = joinPath(folderOf(path), name);
    // Compared after the extension is added, so typing "clip" for "clip.mp4" also counts as no
    // change. It must come before the existence test, which would find the file itself.
    if (dest == path)
        return outcome;
    // exists follows links and is false for one whose target is missing, so isSymLink is needed to
    // see that the name is taken.
    if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink()) {
        outcome.failed.append({oldName, quoted(name) + QStringLiteral(" is already in that folder")});
        return outcome;
    }
    // Opened only after the checks, so a refused name leaves no undo record. Both exits below have
    // to close it.
    recordUndo(QStringLiteral("renaming ") + quoted(oldName));
    if (const std::optional<QString> problem = moveFile(path, dest)) {
        outcome.failed.append({oldName, *problem});
        finishUndoRecord();
        return outcome;
    }
    carryVideoState(path, dest);
    saveTags();
    saveState();
    finishUndoRecord();
    outcome.done.append(dest);
    return outcome;
}

// Tries the Trash first and the volume's chosen folder second. done holds the original path for a
// trashed file, but the new path for one moved to that folder.
FileOutcome Library::trashVideos(const QStringList& paths)
{
    ensureLoaded();
    FileOutcome outcome;
    if (paths.isEmpty())
        return outcome;
    recordUndo(countedLabel(QStringLiteral("deleting"), paths.size()));
    {
        SaveBatch batch(*this);
        for (const QString& path : paths) {
            const QString name = fileNameOf(path);
            if (fileIsGone(path)) {
                // Its resume position stays: it may come back with its volume.
                forgetVideo(path);
                outcome.skipped.append({name, QStringLiteral("was already gone — reference removed")});
                continue;
            }
            const TrashOutcome trashed = moveToTrash(path);
            if (trashed.kind == TrashOutcome::Kind::moved) {
                forgetDeletedFile(path);
                outcome.done.append(path);
                continue;
            }

            // A volume without a Trash (a network share): its deleted videos go to a folder on it
            // that the user chose once.
            const QString reason = trashed.reason;
            const QString volume = volumeRoot(path);
            QString folder = m_discardFolders.value(volume);
            // A remembered folder may have been removed since, so it is checked again before use.
            if (folder.isEmpty() || !QFileInfo::exists(folder)) {
                const std::optional<QString> chosen =
                    m_askForTrashFallbackFolder ? m_askForTrashFallbackFolder(volume, reason) : std::nullopt;
                folder = chosen.value_or(QString());
                // The answer is kept per volume root and saved at once, so later videos on that
                // volume use the chosen folder without another question.
                m_discardFolders.insert(volume, folder);
                saveState();
            }
            if (folder.isEmpty()) {
                outcome.failed.append({name, reason});
                continue;
            }
            const std::optional<QString> dest = uniqueDestinationPath(canonicalFolder(folder), name);
            if (!dest) {
                outcome.failed.append({name, noFreeNameReason()});
                continue;
            }
            if (const std::optional<QString> problem = moveFile(path, *dest)) {
                outcome.failed.append({name, *problem});
                continue;
            }
            // The file still exists in the chosen folder, but to the library it is deleted, so its
            // state is dropped instead of carried to the new path.
            forgetDeletedFile(path);
            outcome.done.append(*dest);
        }
        saveTags();
    }
    saveState();
    finishUndoRecord();
    return outcome;
}

FileOutcome Library::gatherTag(const QString& tag, const QString& parent)
{
    ensureLoaded();
    FileOutcome outcome;
    // Tags come from other devices too: one holding a NUL would make a folder of another name.
    if (holdsControlCharacter(tag)) {
        outcome.failed.append({tag, controlCharacterReason()});
        return outcome;
    }
    const QString folder = joinPath(parent, gatherFolderName(tag));
    std::error_code error;
    // The error_code overload reports failure without throwing. Missing parent folders are made
    // too, and a folder that already exists is no error, so a tag can be gathered again;
    // moveVideos then skips the videos already there.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()),
                                        error);
    if (error) {
        outcome.failed.append(
            {tag, QStringLiteral("could not make the folder — ") + QString::fromLocal8Bit(error.message())});
        return outcome;
    }
    // The paths are held in a list of their own, because moveVideos re-keys the library's entries
    // while it walks them.
    const QStringList videos = listVideosWithTag(tag);
    if (videos.isEmpty()) {
        outcome.skipped.append({tag, QStringLiteral("no videos carry this tag")});
        return outcome;
    }
    // The videos keep the tag: it moves with each file.
    return moveVideos(videos, folder);
}

} // namespace brc
