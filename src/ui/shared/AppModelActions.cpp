// The app model's actions on files, tags and the playlist selection. Questions go through the
// dialog requests; each action goes on in the continuation that receives the answer, so nothing
// changes before the user has answered and a cancelled question changes nothing.

#include "AppModel.h"
#include "DialogRequests.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/FileOutcome.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "library/Support.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"
#include "playback/VideoFolderListing.h"

#include <QGuiApplication>
#include <QSet>

namespace brc {

namespace {

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// "1 video", "2 videos".
QString countedVideos(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" video") : QStringLiteral(" videos"));
}

// What tagging a folder did. The videos that were refused the tag (too long, or already full) are
// counted apart from those that already carried it; the refusal's own notice says why.
QString folderTaggedText(const QString& tag, const QString& folderName, int listed, Library::TagAdding adding)
{
    // With 12 listed and 12 added, the notice is one plain sentence about 12 videos, and no
    // remainder has to be worked out.
    if (adding.added == listed)
        return quoted(tag) + QStringLiteral(" added to ") + countedVideos(listed) +
               QStringLiteral(" under ") + quoted(folderName) + QStringLiteral(".");
    // The arg calls bind to this literal alone, not to the joined text, so a tag that itself
    // contains %1 comes through unchanged.
    const QString head =
        quoted(tag) + QStringLiteral(" added to %1 of %2 videos — ").arg(adding.added).arg(listed);
    // Whatever was neither added nor refused counts as having carried the tag already: 10 listed,
    // 6 added and 1 refused leave 3, giving “added to 6 of 10 videos — 3 already carried it and 1
    // could not take it”.
    const int carried = listed - adding.added - adding.refused;
    if (adding.refused == 0)
        return head + QStringLiteral("the rest already carried it.");
    const QString refused = QString::number(adding.refused) + QStringLiteral(" could not take it.");
    if (carried <= 0)
        return head + refused;
    return head + QString::number(carried) + QStringLiteral(" already carried it and ") + refused;
}

} // namespace

// Creates the requests object on first use and returns the same one afterwards. The actions here
// therefore share one question slot, and an action that asks while another question is open gets
// the answer of a cancelled one.
DialogRequests* AppModel::dialogs() const
{
    if (!m_dialogs)
        m_dialogs = new DialogRequests(const_cast<AppModel*>(this));
    return m_dialogs;
}

// ---- selection

bool AppModel::selectRow(const QString& path, const QStringList& visibleRows)
{
    return selectRow(path, visibleRows, QGuiApplication::keyboardModifiers());
}

// Returns true only for a plain pick, which replaces the selection and sets the anchor; a Shift
// range or a Ctrl toggle changes the selection and returns false. The caller can tell from this
// whether the row was picked alone.
bool AppModel::selectRow(const QString& path, const QStringList& visibleRows, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ShiftModifier) {
        const QString anchor = m_selectionAnchor.isEmpty() ? visibleRows.value(0) : m_selectionAnchor;
        const qsizetype from = anchor.isEmpty() ? -1 : visibleRows.indexOf(anchor);
        const qsizetype to = visibleRows.indexOf(path);
        // An anchor that is no longer among the visible rows, or a path outside them, has no
        // index; the pick then falls through and counts as a Ctrl or plain one.
        if (from >= 0 && to >= 0) {
            // The range is added to what is already picked and never shrinks it: with rows a to e,
            // a Shift pick on d from anchor b gives b, c, d. The set mirrors the list, so the
            // duplicate test stays cheap while the list keeps the order of picking.
            QStringList picked = m_selection;
            QSet<QString> known(picked.cbegin(), picked.cend());
            for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i)
                if (!known.contains(visibleRows[i])) {
                    known.insert(visibleRows[i]);
                    picked.append(visibleRows[i]);
                }
            setSelection(picked);
            return false;
        }
    }
    if (modifiers & Qt::ControlModifier) {
        toggleSelection(path);
        return false;
    }
    setSelection({path});
    m_selectionAnchor = path;
    return true;
}

// Flips one path and makes it the new anchor, even when it has just been taken off, so a following
// Shift range starts there.
void AppModel::toggleSelection(const QString& path)
{
    QStringList picked = m_selection;
    if (picked.removeAll(path) == 0)
        picked.append(path);
    setSelection(picked);
    m_selectionAnchor = path;
}

// A single selected path wins; with none or several selected it is the player's current path, and
// there is no answer before the model is ready and has a player.
std::optional<QString> AppModel::infoPath() const
{
    if (m_selection.size() == 1)
        return m_selection.first();
    if (m_ready && m_player)
        return m_player->currentPath();
    return std::nullopt;
}

// ---- file operations

void AppModel::moveToTrash(const QStringList& paths)
{
    if (!m_library || paths.isEmpty())
        return;
    const QString subject = paths.size() == 1 ? quoted(fileNameOf(paths.first()))
                                              : QString::number(paths.size()) + QStringLiteral(" videos");
    // Several files are named, so that the user sees which ones go before saying yes.
    const QString named = paths.size() == 1 ? QString() : namedFiles(paths) + QStringLiteral(".\n\n");
    const DialogRequests::Alert alert{
        .message = QStringLiteral("Move ") + subject + QStringLiteral(" to the Trash?"),
        .informativeText =
            named + QStringLiteral("The tags and resume positions go with them.\n\nNothing is deleted "
                                   "outright — on a share with no Trash you will be asked for a folder to "
                                   "move them into instead, and you empty it yourself."),
        .confirmTitle = QStringLiteral("Move to Trash")};
    // The paths are captured by value, because the answer arrives from the event loop after this
    // method has returned. The selection may have changed by then; the files named in the question
    // are the ones handed to the library.
    dialogs()->ask(alert, [this, paths](const std::optional<QString>& answer) {
        // Only the presence of an answer counts: a confirmed alert without a field delivers an
        // empty string, which still means yes. The library is tested again because time has passed
        // since the question was put.
        if (!answer || !m_library)
            return;
        const FileOutcome outcome = m_library->trashVideos(paths);
        reportFileOperation(outcome.done, outcome.failed, outcome.skipped, QStringLiteral("Deleted"));
    });
}

void AppModel::moveVideos(const QStringList& paths)
{
    if (!m_library || paths.isEmpty())
        return;
    const QString message =
        paths.size() == 1
            ? QStringLiteral("Where should this video go?")
            : QStringLiteral("Where should these %1 videos go? ").arg(paths.size()) + namedFiles(paths);
    dialogs()->chooseFolder(QStringLiteral("Move Here"), message, folderOf(paths.first()),
                            [this, paths](const std::optional<QString>& folder) {
                                if (!folder || !m_library)
                                    return;
                                const FileOutcome outcome = m_library->moveVideos(paths, *folder);
                                reportFileOperation(outcome.done, outcome.failed, outcome.skipped,
                                                    QStringLiteral("Moved"));
                            });
}

// Shared last step of trashing, moving and gathering. It drops the selection, whose paths may no
// longer exist, and has the playlist scanned again before the notice sums up what was done, what
// failed and what was skipped.
void AppModel::reportFileOperation(const QStringList& done, const QList<FileProblem>& failed,
                                   const QList<FileProblem>& skipped, const QString& verb)
{
    if (done.isEmpty() && failed.isEmpty() && skipped.isEmpty())
        return;
    clearSelection();
    if (m_ready && m_player)
        m_player->rescanPlaylist();
    showNotice(verb + QStringLiteral(": ") + summarizeFileOutcome(done, failed, skipped),
               detailFileOutcome(failed, skipped));
}

// ---- tag operations

void AppModel::tagAllInFolder(const QString& folder)
{
    if (!m_library)
        return;
    // Without a profile there is nowhere to put the tag: say so instead of asking for one and
    // then reporting that nothing was added.
    const auto refusedWithoutProfile = [this] {
        // This reads m_library without testing it, so both places that call the lambda test the
        // pointer first.
        if (m_library->profileOpen())
            return false;
        showNotice(QStringLiteral("No profile is open"),
                   QStringLiteral("Choose File → Open Profile before tagging a folder."));
        return true;
    };
    if (refusedWithoutProfile())
        return;
    const QString name = fileNameOf(folder);

    // The folder may lie on a share: it is counted and listed away from the window.
    const auto askForTag = [this, folder, name, refusedWithoutProfile](int count) {
        dialogs()->askForTextLine(
            QStringLiteral("Tag every video in ") + quoted(name),
            QStringLiteral("Add this tag to all %1 videos, subfolders included:").arg(count), name,
            QStringLiteral("Tag All"),
            [this, folder, name, refusedWithoutProfile](const std::optional<QString>& tag) {
                if (!tag || !m_library)
                    return;
                // The listing can outlast the model; the QPointer becomes null when the model is
                // destroyed.
                QPointer<AppModel> self(this);
                // The folder is listed afresh once the tag is known, so files that came or went
                // while the question was open are taken as they are now. The notice may then give
                // another number than the question did.
                runDiskWork(
                    DiskWork::folderListing, folder, [self, folder, name, tag = *tag, refusedWithoutProfile] {
                        QStringList videos = listVideos(folder);
                        postToGui(self, [folder, name, tag, refusedWithoutProfile,
                                         videos = std::move(videos)](AppModel& app) {
                            if (!app.m_library)
                                return;
                            if (videos.isEmpty()) {
                                app.showNotice(QStringLiteral("Nothing to tag"),
                                               QStringLiteral("No videos were found under ") + quoted(name) +
                                                   QStringLiteral("."));
                                return;
                            }
                            // The profile was open before the question, but it can have been
                            // closed while the user typed or the folder was being listed.
                            if (refusedWithoutProfile())
                                return;
                            const Library::TagAdding adding = app.m_library->addTagCounting(tag, videos);
                            if (app.m_ready && app.m_player)
                                app.m_player->refreshPlaylist();
                            app.showNotice(QStringLiteral("Tagged"),
                                           folderTaggedText(tag, name, int(videos.size()), adding));
                        });
                    });
            });
    };
    QPointer<AppModel> self(this);
    // The order is count, question, listing, tagging: the count is taken by disk work, and
    // postToGui brings it back so that the question is opened from the window's side.
    runDiskWork(DiskWork::folderCounts, folder, [self, folder, askForTag] {
        const int count = countVideos(folder);
        postToGui(self, [askForTag, count](AppModel&) { askForTag(count); });
    });
}

void AppModel::gatherTag(const QString& tag)
{
    if (!m_library)
        return;
    const QStringList videos = m_library->listVideosWithTag(tag);
    if (videos.isEmpty()) {
        showNotice(QStringLiteral("Nothing to gather"),
                   QStringLiteral("No videos carry ") + quoted(tag) + QStringLiteral("."));
        return;
    }
    const std::optional<QString> root = m_ready && m_player ? m_player->root() : std::nullopt;
    const std::optional<QString> parent = gatherParentFolder(videos, root);
    if (!parent) {
        showNotice(QStringLiteral("Nothing to gather"),
                   quoted(tag) + QStringLiteral("'s videos have no folder on disk to gather into."));
        return;
    }
    // The same name the library gives the folder.
    const QString destination = joinPath(*parent, gatherFolderName(tag));
    const DialogRequests::Alert alert{
        .message = QStringLiteral("Gather ") + countedVideos(videos.size()) + QStringLiteral(" into ") +
                   quoted(fileNameOf(destination)) + QStringLiteral("?"),
        .informativeText =
            namedFiles(videos) + QStringLiteral(" will be moved into:\n") + destination +
            QStringLiteral("\n\nThe tag is kept, so the ") + quoted(tag) +
            QStringLiteral(
                " playlist keeps working — its videos will simply live together from now on. A name "
                "already taken there is never overwritten."),
        .confirmTitle = QStringLiteral("Gather")};
    // Only the tag and the parent go into the continuation: the library works from the tag, not
    // from the list of files shown in the question.
    dialogs()->ask(alert, [this, tag, parent = *parent](const std::optional<QString>& answer) {
        if (!answer || !m_library)
            return;
        const FileOutcome outcome = m_library->gatherTag(tag, parent);
        reportFileOperation(outcome.done, outcome.failed, outcome.skipped, QStringLiteral("Gathered"));
    });
}

void AppModel::renameTag(const QString& tag)
{
    if (!m_library)
        return;
    const int count = m_library->tagCounts().value(tag, 0);
    const DialogRequests::Alert alert{
        .message = QStringLiteral("Rename tag"),
        .informativeText = QStringLiteral("What should ") + quoted(tag) +
                           QStringLiteral(" be called? It changes on all %1 videos carrying it.").arg(count),
        .confirmTitle = QStringLiteral("Rename"),
        .field = tag,
        .fieldWidth = 260};
    dialogs()->ask(alert, [this, tag](const std::optional<QString>& answer) {
        if (!answer || !m_library)
            return;
        // Spaces and tabs only: a line break typed into the name stays part of it.
        const QString renamed = trimSpacesAndTabs(*answer);
        // Case is ignored here, so changing “beach” to “Beach” counts as the same name and does
        // nothing; so does an empty name.
        if (renamed.isEmpty() || renamed.compare(tag, Qt::CaseInsensitive) == 0)
            return;
        // The star test comes after the name test, so confirming the unchanged label of a star tag
        // closes quietly and only a really new name draws the notice.
        if (parseStarLabel(tag)) {
            showNotice(
                quoted(tag) + QStringLiteral(" is a star rating"),
                QStringLiteral("Its name is what the star rows and the rating controls answer to, so it "
                               "does not rename."));
            return;
        }
        m_library->renameTag(tag, renamed);
        if (!m_ready || !m_player)
            return;
        const std::optional<QString>& shown = m_player->tagName();
        if (m_player->mode() == PlayMode::tag && shown && shown->compare(tag, Qt::CaseInsensitive) == 0) {
            // A list of names renames the tag into several; the playlist follows the first of
            // them, the one that also takes over the tag's heading.
            const QStringList names = splitTagList(renamed);
            const QString follow = names.isEmpty() ? renamed : names.first();
            // The player's tag is set before the list is loaded, and the videos are looked up
            // under the new name because the library has been told to rename the tag by now.
            m_player->setTagName(follow);
            m_player->loadPlaylist(m_library->findVideos(follow), PlayMode::tag, std::nullopt, std::nullopt);
        } else {
            m_player->refreshPlaylist();
        }
    });
}

void AppModel::takeTagOff(const QString& tag)
{
    if (!m_library)
        return;
    const auto counted = m_library->tagCounts().constFind(tag);
    const int count = counted == m_library->tagCounts().cend() ? 0 : counted.value();
    if (count <= 0) {
        showNotice(QStringLiteral("Nothing to remove"),
                   QStringLiteral("No videos carry ") + quoted(tag) + QStringLiteral("."));
        return;
    }
    const DialogRequests::Alert alert{
        .message = QStringLiteral("Take ") + quoted(tag) + QStringLiteral(" off ") + countedVideos(count) +
                   QStringLiteral("?"),
        .informativeText = QStringLiteral(
            "The tag comes off every video carrying it. The videos themselves, their names and their "
            "other tags are untouched, and nothing is moved or deleted on disk.\n\nThis can be undone from "
            "Tag Profiles."),
        .confirmTitle = QStringLiteral("Take Tag Off"),
        .warning = true};
    dialogs()->ask(alert, [this, tag](const std::optional<QString>& answer) {
        if (!answer || !m_library)
            return;
        m_library->deleteTag(tag);
        if (!m_ready || !m_player)
            return;
        // Looked up now, not when the question was put, since the user may have switched playlists
        // in between.
        const std::optional<QString>& shown = m_player->tagName();
        // That playlist has no videos any more.
        if (m_player->mode() == PlayMode::tag && shown && shown->compare(tag, Qt::CaseInsensitive) == 0)
            m_player->closePlaylist();
        else
            m_player->refreshPlaylist();
    });
}

// Searches the library's tag table instead of the disk and returns the matching keys, which are in
// the table's own form and not necessarily spelled like the folder passed in.
QStringList AppModel::taggedPaths(const QString& folder) const
{
    if (!m_library)
        return {};
    const QString key = videoKey(folder);
    // The slash keeps neighbours out: for the key /films, /films/a.mp4 matches and /films2/b.mp4
    // does not. The equality test below lets a single file be passed as well.
    const QString below = key + QLatin1Char('/');
    QStringList keys;
    for (auto it = m_library->tags().cbegin(); it != m_library->tags().cend(); ++it)
        if (it.key() == key || it.key().startsWith(below))
            keys.append(it.key());
    return keys;
}

} // namespace brc
