/*
 * Finds tagged videos whose files are gone and looks for each one's new place by file name.
 * start() copies what the search needs on the GUI thread and hands it to a disk worker, which
 * checks the files, reads the shares' name indexes, walks folders for names still unplaced and
 * compares fingerprints. The worker touches no member: progress and results are posted back, and
 * count only while their generation is the current one. finishSearch() then reattaches the certain
 * matches and leaves the others as candidates to review or as unmatched references, which later
 * calls apply or remove.
 */
#include "MovedScan.h"

#include "Fingerprints.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <dirent.h>
#include <fts.h>

namespace brc {

namespace {

// These two texts name the undo steps; reattaching uses one label whether the search or the user
// chose the place.
const QString reattachLabel = QStringLiteral("reattaching moved videos");
const QString removeLabel = QStringLiteral("removing missing video references");

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// Turns a full path on a volume into the form used for keys: “/Volumes/Films/a.mp4” loses its
// first 9 characters and becomes “Films/a.mp4”. A text without that prefix comes back unchanged.
QString stripVolumes(const QString& path)
{
    return path.startsWith(QLatin1String("/Volumes/")) ? path.sliced(9) : path;
}

// Whether the path is the folder or lies below it.
bool liesIn(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

// Opening the folder is the test, since a mount point can exist and still refuse to be read; every
// file below it would then look missing.
bool canList(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

double secondsSince1970()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// What the worker is given: plain values copied on the GUI thread.
struct MovedScan::Job {
    // The tags travel with the key so that a match can be offered with them without asking the
    // library again.
    QList<std::pair<QString, QStringList>> entries; // key, tags
    QHash<QString, QString> volumes;                // mounted volume name → mount point
    QList<ShareRoot> shares;                        // the network shares
    QStringList searchRoots;
    // Set when the shares themselves are walked from their mount points, not when the user named
    // one folder to search; an index is written only from the former.
    bool writeIndexes = false;
    QHash<QString, PrintEntry> prints; // fingerprint records of the entries that have one
    // Shared with m_work: the scan raises it, the worker polls it, and shared ownership keeps it
    // alive for whichever of the two lasts longer.
    std::shared_ptr<std::atomic<bool>> stop;
    // Called on the worker thread; it posts to the GUI thread and does not touch the scan
    // directly.
    std::function<void(Phase, int, int)> progress;
};

// What the worker found.
struct MovedScan::Found {
    struct Missing {
        QString key;
        QString name;
        QString folder;
        QStringList tags;
    };
    QList<Missing> missing;
    // A name without an entry was found nowhere. The lists hold places by name alone; whether the
    // content agrees is kept in `differs`.
    QHash<QString, QStringList> resolved; // folded name → full paths
    QSet<QString> differs;                // candidate ids whose file is not the missing video's
    // Entries really looked at, so those on a volume that could not be listed are not in it.
    int examined = 0;
};

namespace {

using Phase = MovedScan::Phase;

// Relaxed order is enough because the flag guards no other data: the worker only has to see it
// sooner or later.
bool stopped(const std::shared_ptr<std::atomic<bool>>& stop)
{
    return stop->load(std::memory_order_relaxed);
}

// Whether the file exists and, followed through links, still lies inside the share.
bool existsInside(const QString& path, const QString& root)
{
    const QFileInfo file(path);
    if (!file.exists())
        return false;
    // Both sides are resolved before they are compared, so a link leading out of the share does
    // not pass, and a share reached through a link still does.
    const QString real = file.canonicalFilePath();
    const QString top = QFileInfo(root).canonicalFilePath();
    // An empty `top` means the root could not be resolved; without that test the prefix would be a
    // bare “/”, which every absolute path matches. The added slash keeps “/Volumes/Films2/a” from
    // passing as inside “/Volumes/Films”.
    return !top.isEmpty() && (real.startsWith(top + u'/'));
}

} // namespace

MovedScan::MovedScan(QObject* parent) : QObject(parent)
{
    // A function rather than a list, so that each start() asks again and sees the shares of that
    // moment.
    m_shares = [] {
        QList<ShareRoot> shares;
        for (const QString& name : networkShares())
            shares.append({name, pathFromVideoKey(name)});
        return shares;
    };
}

// Does not wait for the worker. A worker still running holds its job by shared pointer and reaches
// back through a QPointer, so it can finish after this object is gone.
MovedScan::~MovedScan()
{
    stopWork();
}

QString MovedScan::phaseName() const
{
    switch (m_phase) {
    case Phase::idle:
        return QStringLiteral("idle");
    case Phase::checking:
        return QStringLiteral("checking");
    case Phase::indexing:
        return QStringLiteral("indexing");
    case Phase::done:
        return QStringLiteral("done");
    }
    return {};
}

// The single place where phase and counts change. The status line is built from them, so both
// signals go out together.
void MovedScan::setPhase(Phase phase, int done, int total, int files)
{
    m_phase = phase;
    m_done = done;
    m_total = total;
    m_files = files;
    emit phaseChanged();
    emit statusLineChanged();
}

void MovedScan::setScopeRoot(const OptionalText& value)
{
    m_scopeRoot = value;
    emit scopeChanged();
    emit statusLineChanged();
}

void MovedScan::setScopePaths(const std::optional<QStringList>& value)
{
    m_scopePaths = value;
    emit scopeChanged();
    emit statusLineChanged();
}

void MovedScan::setScopeLabel(const OptionalText& value)
{
    m_scopeLabel = value;
    emit scopeChanged();
    emit statusLineChanged();
}

// Unlike the scope setters it leaves the status line alone, as that text does not mention the
// search root.
void MovedScan::setSearchRoot(const OptionalText& value)
{
    m_searchRoot = value;
    emit scopeChanged();
}

void MovedScan::setSearchRootText(const QString& value)
{
    // An empty text means no search root, which brings back the search through the scope folder
    // and the shares.
    setSearchRoot(value.isEmpty() ? std::nullopt : OptionalText(value));
}

// Ends a run in two ways, and both are needed: the flag makes the worker give up at its next
// check, while the new generation number makes the GUI thread drop messages that were already
// posted. Harmless when nothing runs.
void MovedScan::stopWork()
{
    if (m_work)
        m_work->store(true);
    m_work.reset();
    ++m_generation;
}

void MovedScan::cancel()
{
    // Stopping comes first, so that progress still under way cannot replace the idle phase set
    // next.
    stopWork();
    setPhase(Phase::idle);
}

// Forgets results and the repairs that undoRepairs() could take back, but keeps the scope, the
// search root and the reattachments the user has declined.
void MovedScan::reset()
{
    stopWork();
    m_candidates.clear();
    m_autoFixes.clear();
    m_unmatched.clear();
    m_chosen.clear();
    m_repaired.reset();
    m_removed.reset();
    m_totalTagged = 0;
    m_repairs.clear();
    setPhase(Phase::idle);
    emit resultsChanged();
    emit chosenChanged();
}

void MovedScan::toggle(const QString& id)
{
    // remove() returns false when the id was not in the set, and that is the case in which it has
    // to be added.
    if (!m_chosen.remove(id))
        m_chosen.insert(id);
    emit chosenChanged();
}

// ---- the search

void MovedScan::start(Library& library)
{
    // A run still going is dropped before the lists are cleared, so its results cannot land among
    // those of the new one.
    stopWork();
    m_repaired.reset();
    m_removed.reset();
    m_chosen.clear();
    m_candidates.clear();
    m_autoFixes.clear();
    m_unmatched.clear();
    m_repairs.clear();
    emit resultsChanged();
    emit chosenChanged();

    // 1. The entries to check.
    const TagTable& tags = library.tags();
    QList<std::pair<QString, QStringList>> entries;
    // A scope folder wins over a list of paths. A list that is set but empty checks nothing,
    // whereas no list at all checks every tagged video.
    if (m_scopeRoot && !m_scopeRoot->isEmpty()) {
        const QString root = videoKey(*m_scopeRoot);
        // The slash keeps a scope of “Films/A” from taking in “Films/AB/x.mp4”.
        const QString prefix = root + u'/';
        for (auto it = tags.cbegin(); it != tags.cend(); ++it)
            if (it.key() == root || it.key().startsWith(prefix))
                entries.append({it.key(), it.value()});
    } else if (m_scopePaths) {
        for (const QString& path : *m_scopePaths) {
            const QString key = videoKey(path);
            // A listed video is checked even when it has no tags; value() then gives an empty
            // list.
            entries.append({key, tags.value(key)});
        }
    } else {
        for (auto it = tags.cbegin(); it != tags.cend(); ++it)
            entries.append({it.key(), it.value()});
    }
    const QSet<QString>& hidden = library.hidden();
    entries.removeIf([&](const auto& entry) { return hidden.contains(entry.first); });

    auto job = std::make_shared<Job>();
    // When two mounted volumes carry the same name, the first one in the table is used for keys
    // with that name.
    for (const MountedVolume& volume : mountTable()->volumes())
        if (!job->volumes.contains(volume.name))
            job->volumes.insert(volume.name, volume.mountPoint);
    // A video on a volume that is not mounted is not known to be gone: it is left out.
    entries.removeIf([&](const auto& entry) {
        // A key that starts with a slash is a full path and needs no volume. In others the volume
        // is the part before the first slash: “Films” in “Films/A/x.mp4”.
        if (entry.first.startsWith(u'/'))
            return false;
        const qsizetype slash = entry.first.indexOf(u'/');
        return !job->volumes.contains(slash < 0 ? entry.first : entry.first.first(slash));
    });
    // A provisional total for the progress display; finishSearch() replaces it with the number of
    // entries examined.
    m_totalTagged = int(entries.size());
    emit resultsChanged();
    setPhase(Phase::checking, 0, m_totalTagged);

    job->shares = m_shares ? m_shares() : QList<ShareRoot>{};
    if (m_searchRoot && !m_searchRoot->isEmpty()) {
        job->searchRoots = {*m_searchRoot};
    } else {
        // A video moved within the folder the search covers is found there, on a share or not;
        // a folder inside a share is walked with its share.
        if (m_scopeRoot && !m_scopeRoot->isEmpty() &&
            std::none_of(job->shares.cbegin(), job->shares.cend(),
                         [&](const ShareRoot& share) { return liesIn(*m_scopeRoot, share.mountPoint); }))
            job->searchRoots.append(*m_scopeRoot);
        for (const ShareRoot& share : std::as_const(job->shares))
            job->searchRoots.append(share.mountPoint);
        job->writeIndexes = true;
    }
    for (const auto& entry : std::as_const(entries))
        if (const auto record = library.prints().constFind(entry.first); record != library.prints().cend())
            job->prints.insert(entry.first, *record);
    job->entries = std::move(entries);
    // Each run gets a flag of its own. Reusing one would mean lowering it again, and a worker of
    // an earlier run that had not yet looked would then carry on.
    job->stop = std::make_shared<std::atomic<bool>>(false);
    m_work = job->stop;
    // Taken after stopWork() has already raised the number once; what counts is that the value
    // captured below belongs to this run alone.
    const int generation = ++m_generation;
    QPointer<MovedScan> self(this);
    job->progress = [self, generation](Phase phase, int count, int total) {
        postToGui(self, [=](MovedScan& scan) {
            // Compared on the GUI thread when the message arrives, not when it is sent, since the
            // run may have been stopped in between. The one count goes to the checked videos or to
            // the walked files, depending on the phase.
            if (scan.m_generation == generation)
                scan.setPhase(phase, phase == Phase::checking ? count : 0, total,
                              phase == Phase::indexing ? count : 0);
        });
    };
    // The library may be destroyed while the worker runs, so the result handler tests this guard
    // before using it.
    QPointer<Library> libraryGuard(&library);

    runDiskWork(DiskWork::movedFiles, [job, self, generation, libraryGuard] {
        Found found;
        // 2. Which files are gone. A volume whose top folder cannot be listed is left out: its
        // files are not known to be gone.
        QHash<QString, bool> listable;
        const int total = int(job->entries.size());
        for (int i = 0; i < total; ++i) {
            if (stopped(job->stop))
                return;
            const auto& [key, tags] = job->entries.at(i);
            QString path = key;
            if (!key.startsWith(u'/')) {
                const qsizetype slash = key.indexOf(u'/');
                const QString volume = slash < 0 ? key : key.first(slash);
                const QString point = job->volumes.value(volume);
                // Each volume is tried once and the answer is kept, so a thousand videos on one
                // volume cost one attempt.
                if (!listable.contains(volume))
                    listable.insert(volume, canList(point));
                if (!listable.value(volume)) {
                    // Skipped entries move the progress on too; otherwise the count would stand
                    // still throughout an unreadable volume.
                    if ((i + 1) % 25 == 0)
                        job->progress(Phase::checking, i + 1, total);
                    continue;
                }
                // With “Films” mounted at “/Volumes/Films”, the key “Films/A/x.mp4” has its slash
                // at 5, and the rest “/A/x.mp4” is appended to give “/Volumes/Films/A/x.mp4”.
                path = point + (slash < 0 ? QString() : key.sliced(slash));
            }
            ++found.examined;
            if (!QFileInfo::exists(path))
                found.missing.append({key, fileNameOf(path), folderOf(path), tags});
            if ((i + 1) % 25 == 0)
                job->progress(Phase::checking, i + 1, total);
        }
        job->progress(Phase::checking, total, total);

        if (!found.missing.isEmpty()) {
            // 4. The shares' name indexes.
            QSet<QString> sought;
            // Names are compared in folded form here, in the indexes, in the walk and in
            // finishSearch(); all of them must fold alike or matches are lost. Missing videos of
            // the same name share one search.
            for (const auto& missing : std::as_const(found.missing))
                sought.insert(foldedName(missing.name));
            const QHash<QString, QStringList> indexed = readNameIndex(job->shares, secondsSince1970());
            // Loops over a copy, because names are removed from `sought` on the way.
            for (const QString& name : QSet<QString>(sought)) {
                QStringList present;
                for (const QString& path : indexed.value(name)) {
                    const auto share =
                        std::find_if(job->shares.begin(), job->shares.end(), [&](const ShareRoot& s) {
                            return path.startsWith(s.mountPoint + u'/');
                        });
                    // An index tells where a file was when it was written, so each path is checked
                    // on disk. A name with no path left stays in `sought` and is looked for by the
                    // walk.
                    if (share != job->shares.end() && existsInside(path, share->mountPoint))
                        present.append(path);
                }
                if (!present.isEmpty()) {
                    found.resolved.insert(name, present);
                    sought.remove(name);
                }
            }
            // 5. Walk the search roots to their end: a name counts as found in one place only when
            // no other place in the scope has it.
            if (!sought.isEmpty()) {
                job->progress(Phase::indexing, 0, 0);
                QHash<QString, QHash<QString, QStringList>> byShare; // share → name → relative paths
                QHash<QString, QStringList> walked;
                int files = 0;
                for (const QString& root : std::as_const(job->searchRoots)) {
                    // fts_open wants a null-ended array of writable strings, hence the local
                    // buffer.
                    QByteArray rootBytes = QFile::encodeName(root);
                    char* roots[] = {rootBytes.data(), nullptr};
                    // Links below the root are not followed, which keeps the walk inside it, but a
                    // root that is itself a link is. FTS_NOCHDIR matters because the working
                    // directory belongs to the whole process, other threads included. FTS_NOSTAT
                    // spares a stat for each file, as names are all that is needed here.
                    FTS* walk =
                        fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR | FTS_NOSTAT, nullptr);
                    if (!walk)
                        continue;
                    while (FTSENT* entry = fts_read(walk)) {
                        if (stopped(job->stop)) {
                            fts_close(walk);
                            return;
                        }
                        // A folder is reported once before and once after its content; dropping
                        // the second report keeps it from being counted twice.
                        if (entry->fts_info == FTS_DP)
                            continue;
                        // Names that begin with a dot are passed over, and such a folder is
                        // skipped with all it holds. Level 0 is exempt, so a root with a dot name
                        // is still walked.
                        if (entry->fts_level > 0 && entry->fts_name[0] == '.') {
                            if (entry->fts_info == FTS_D)
                                fts_set(walk, entry, FTS_SKIP);
                            continue;
                        }
                        // Folders are counted as well as files, so the display keeps moving
                        // through trees with few files. One report for every 250 entries keeps the
                        // GUI thread from being flooded.
                        if (entry->fts_level > 0 && ++files % 250 == 0)
                            job->progress(Phase::indexing, files, 0);
                        if (entry->fts_info == FTS_D || entry->fts_info == FTS_DC || entry->fts_level == 0)
                            continue;
                        const QString name = foldedName(QFile::decodeName(entry->fts_name));
                        if (!sought.contains(name))
                            continue;
                        const QString path =
                            QFile::decodeName(QByteArray(entry->fts_path, qsizetype(entry->fts_pathlen)));
                        // Roots may hold one another (a share under the folder searched).
                        if (walked.value(name).contains(path))
                            continue;
                        walked[name].append(path);
                        // Indexes hold paths relative to the share: “/Volumes/Films/A/x.mp4” on a
                        // share mounted at “/Volumes/Films” (14 characters) is cut at 15 and gives
                        // “A/x.mp4”.
                        for (const ShareRoot& share : std::as_const(job->shares))
                            if (path.startsWith(share.mountPoint + u'/'))
                                byShare[share.name][name].append(path.sliced(share.mountPoint.size() + 1));
                    }
                    fts_close(walk);
                }
                job->progress(Phase::indexing, files, 0);
                // Replaces nothing found through an index, since the walk looks only for names the
                // indexes did not settle.
                for (auto it = walked.cbegin(); it != walked.cend(); ++it)
                    found.resolved.insert(it.key(), it.value());
                // A stopped walk has returned before this point, so it writes no index. A share
                // where none of the names turned up is left as it is.
                if (job->writeIndexes)
                    for (const ShareRoot& share : std::as_const(job->shares))
                        if (byShare.contains(share.name))
                            writeNameIndex(share, byShare.value(share.name), secondsSince1970());
            }
            // A single place is only taken for the video when its fingerprint, where known, agrees.
            for (const auto& missing : std::as_const(found.missing)) {
                const QStringList paths = found.resolved.value(foldedName(missing.name));
                const auto record = job->prints.constFind(missing.key);
                // With several places the user decides anyway, so no file is read for them.
                // Without a recorded fingerprint the name alone has to do.
                if (paths.size() != 1 || record == job->prints.cend() || record->fp.isEmpty())
                    continue;
                const std::optional<FileFacts> facts = fileFacts(paths.first());
                // The size is compared first, so a file of another length is ruled out without
                // reading its content. A file that cannot be read gives no fingerprint, which
                // equals no record: it counts as different and goes to review.
                const bool same = facts && facts->size == record->size &&
                                  quickFingerprint(paths.first(), facts->size) == record->fp;
                // The id must be built exactly as in finishSearch() and undoRepairs(), which look
                // it up or store it as text.
                if (!same)
                    found.differs.insert(missing.key + QStringLiteral("→") + paths.first());
            }
        }
        postToGui(self, [generation, libraryGuard, found = std::move(found)](MovedScan& scan) {
            if (scan.m_generation != generation || !libraryGuard)
                return;
            scan.finishSearch(*libraryGuard, found);
        });
    });
}

// Runs on the GUI thread once the worker is through, for the current generation only. It sorts
// each missing video into one of three groups: reattached at once, offered for review, or
// unmatched.
void MovedScan::finishSearch(Library& library, const Found& found)
{
    m_work.reset();
    m_totalTagged = found.examined;
    // 6. Match by name. A video is reattached by itself only when its name lives in exactly one
    // place, no other missing video claims that place, its fingerprint (where known) agrees, and
    // the user has not undone that very reattachment before.
    QHash<QString, int> claims;
    // Two missing videos named “a.mp4” give that name 2 claims. If one such file is found, neither
    // is reattached by itself; both are offered with that path.
    for (const auto& missing : found.missing)
        ++claims[foldedName(missing.name)];
    QList<AutoFix> fixes;
    QList<MovedCandidate> candidates;
    QList<MissingRef> unmatched;
    for (const auto& missing : found.missing) {
        const QString name = foldedName(missing.name);
        const QStringList paths = found.resolved.value(name);
        if (paths.isEmpty()) {
            unmatched.append({missing.key, missing.name, missing.folder});
            continue;
        }
        // Built from the first path, which makes it meaningful only when that is the sole one; the
        // size test in the condition comes first for that reason.
        const QString id = missing.key + QStringLiteral("→") + paths.first();
        if (paths.size() == 1 && claims.value(name) == 1 && !found.differs.contains(id) &&
            !m_declined.contains(id)) {
            fixes.append({missing.key, paths.first(), missing.tags});
            continue;
        }
        for (const QString& path : paths)
            candidates.append(
                {missing.key, missing.name, missing.folder, path, folderOf(path), missing.tags});
    }
    // 7. The certain ones at once, as one undo step.
    if (!fixes.isEmpty()) {
        // The undo record is opened before the first change and finished after saving, so one undo
        // takes back all the reattachments.
        library.recordUndo(reattachLabel);
        for (const AutoFix& fix : std::as_const(fixes))
            recordRepair(library, fix.key, fix.newPath);
        library.saveTags();
        library.finishUndoRecord();
    }
    // 8. Publish.
    m_autoFixes = fixes;
    m_candidates = candidates;
    m_unmatched = unmatched;
    // No value rather than 0 when nothing was repaired: hasResults() and summary() test whether it
    // is set.
    m_repaired = fixes.isEmpty() ? std::nullopt : std::optional<int>(int(fixes.size()));
    emit resultsChanged();
    if (m_repaired)
        emit countsChanged();
    // The phase changes last, so whoever reacts to “done” finds the lists and counts already in
    // place.
    setPhase(Phase::done);
    emit finished();
}

// Moves one video's data to its new path and remembers how to put it back. The tags and readings
// of both keys are read before the move, since afterwards the old values could not be had from the
// library. Only a move the library reports as done is kept for undoRepairs().
void MovedScan::recordRepair(Library& library, const QString& oldKey, const QString& newPath)
{
    Repair repair;
    repair.oldKey = oldKey;
    repair.newKey = videoKey(newPath);
    repair.oldTags = library.tags().value(oldKey);
    repair.newTagsBefore = library.tags().value(repair.newKey);
    repair.oldReadings = library.facts().byKey.value(oldKey);
    repair.newReadingsBefore = library.facts().byKey.value(repair.newKey);
    if (library.moveVideoData(pathFromVideoKey(oldKey), newPath))
        m_repairs.append(repair);
}

void MovedScan::applyFixes(const QList<MovedCandidate>& given, Library& library)
{
    const QList<MovedCandidate> picks = given; // the caller may hand in our own list
    if (picks.isEmpty())
        return;
    library.recordUndo(reattachLabel);
    QSet<QString> keys;
    {
        // The inner block ends the batch before the undo record is finished.
        Library::SaveBatch batch(library);
        for (const MovedCandidate& pick : picks) {
            recordRepair(library, pick.oldKey, pick.newPath);
            keys.insert(pick.oldKey);
        }
        library.saveTags();
    }
    library.finishUndoRecord();
    m_candidates.removeIf([&](const MovedCandidate& c) { return picks.contains(c); });
    m_chosen.clear();
    // Adds to what the search repaired by itself. Videos are counted, not picks: two picks for one
    // old key add 1.
    m_repaired = m_repaired.value_or(0) + int(keys.size());
    emit resultsChanged();
    emit countsChanged();
    emit chosenChanged();
    emit statusLineChanged();
}

void MovedScan::removeReferences(const QList<MissingRef>& given, Library& library)
{
    const QList<MissingRef> refs = given; // the caller may hand in our own list
    if (refs.isEmpty())
        return;
    library.recordUndo(removeLabel);
    {
        Library::SaveBatch batch(library);
        // A working copy: all removals are made in it and handed back in one go, and only if some
        // key really had readings.
        MetadataFacts facts = library.facts();
        bool readingsChanged = false;
        for (const MissingRef& ref : refs) {
            const QString key = stripVolumes(ref.key);
            if (facts.byKey.remove(key) > 0)
                readingsChanged = true;
            if (library.tags().contains(key))
                library.setTags({}, pathFromVideoKey(key));
        }
        if (readingsChanged) {
            library.setFacts(std::move(facts));
            library.saveReadings();
        }
        library.saveTags();
    }
    library.finishUndoRecord();
    // Compared with the copy taken above; `given` may be this very list, which is changing here.
    m_unmatched.removeIf([&](const MissingRef& ref) { return refs.contains(ref); });
    m_removed = int(refs.size());
    emit resultsChanged();
    emit countsChanged();
    emit statusLineChanged();
}

// Puts back the tags and readings saved by recordRepair(), marks those pairs as declined and
// searches again, so the videos return as candidates instead of being reattached at once.
void MovedScan::undoRepairs(Library& library)
{
    if (m_repairs.isEmpty())
        return;
    TagTable tags = library.tags();
    MetadataFacts facts = library.facts();
    // An empty list stands for a key that had no entry, so the key is removed rather than left
    // behind with no values.
    auto put = [](auto& map, const QString& key, const QStringList& values) {
        if (values.isEmpty())
            map.remove(key);
        else
            map.insert(key, values);
    };
    // Newest first, because repairs can share a new key. If A and then C were moved to B, the
    // second record holds what the first left at B; going backwards, B ends as it was before both.
    for (auto it = m_repairs.crbegin(); it != m_repairs.crend(); ++it) {
        put(tags, it->newKey, it->newTagsBefore);
        put(tags, it->oldKey, it->oldTags);
        put(facts.byKey, it->newKey, it->newReadingsBefore);
        put(facts.byKey, it->oldKey, it->oldReadings);
        // The path is rebuilt from the key, so this matches the search's id only as long as
        // pathFromVideoKey() gives back the path that videoKey() was given.
        m_declined.insert(it->oldKey + QStringLiteral("→") + pathFromVideoKey(it->newKey));
    }
    m_repairs.clear();
    library.replaceTags(std::move(tags));
    library.setFacts(std::move(facts));
    library.saveReadings();
    library.saveTags();
    start(library);
}

// Goes through the candidates rather than the chosen ids, so an id that no longer belongs to a
// candidate has no effect.
void MovedScan::applyChosen(Library* library)
{
    if (!library)
        return;
    QList<MovedCandidate> picks;
    for (const MovedCandidate& candidate : std::as_const(m_candidates))
        if (m_chosen.contains(candidate.id()))
            picks.append(candidate);
    applyFixes(picks, *library);
}

void MovedScan::removeReference(Library* library, const QString& key)
{
    if (!library)
        return;
    for (const MissingRef& ref : std::as_const(m_unmatched))
        if (ref.key == key) {
            // The call changes m_unmatched, the list being looped over, so the loop must be left
            // right after it. The braces copy the reference into a list of its own first.
            removeReferences({ref}, *library);
            return;
        }
}

void MovedScan::removeAllReferences(Library* library)
{
    if (library)
        removeReferences(m_unmatched, *library);
}

void MovedScan::undoRepairs(Library* library)
{
    if (library)
        undoRepairs(*library);
}

// ---- what the panel reads

bool MovedScan::hasResults() const
{
    // The two counts are tested for being set, so the results stay on show after the last
    // candidate or missing reference has been dealt with.
    return !m_candidates.isEmpty() || !m_unmatched.isEmpty() || m_repaired || m_removed;
}

// Counts videos, not rows: one video with three possible places is 1 to review.
int MovedScan::reviewCount() const
{
    QSet<QString> keys;
    for (const MovedCandidate& candidate : m_candidates)
        keys.insert(candidate.oldKey);
    return int(keys.size());
}

// Picks one place for each video, the first in list order, so that no video is chosen for two
// places at once.
QStringList MovedScan::firstChoiceIDs(const QList<MovedCandidate>& candidates)
{
    QSet<QString> seen;
    QStringList ids;
    for (const MovedCandidate& candidate : candidates)
        if (!seen.contains(candidate.oldKey)) {
            seen.insert(candidate.oldKey);
            ids.append(candidate.id());
        }
    return ids;
}

// The map keys are the names by which the rows are read; changing one here means changing its
// readers too.
QVariantList MovedScan::candidateRows() const
{
    QVariantList rows;
    for (const MovedCandidate& c : m_candidates)
        rows.append(QVariantMap{{"id", c.id()},
                                {"oldKey", c.oldKey},
                                {"oldName", c.oldName},
                                {"newPath", c.newPath},
                                {"newFolder", c.newFolder}});
    return rows;
}

QVariantList MovedScan::unmatchedRows() const
{
    QVariantList rows;
    for (const MissingRef& ref : m_unmatched)
        rows.append(QVariantMap{{"key", ref.key}, {"name", ref.name}, {"folder", ref.folder}});
    return rows;
}

// Gives the ids in the order of the candidates, since the set has none of its own, and leaves out
// ids that match no present candidate.
QStringList MovedScan::chosenList() const
{
    QStringList ids;
    for (const MovedCandidate& c : m_candidates)
        if (m_chosen.contains(c.id()) && !ids.contains(c.id()))
            ids.append(c.id());
    return ids;
}

// Replaces the whole choice; ids are taken as given, and unknown ones are ignored when the choice
// is read or applied.
void MovedScan::setChosenList(const QStringList& ids)
{
    m_chosen = QSet<QString>(ids.begin(), ids.end());
    emit chosenChanged();
}

void MovedScan::chooseFirstOfEach()
{
    setChosenList(firstChoiceIDs(m_candidates));
}

QString MovedScan::statusLine() const
{
    switch (m_phase) {
    case Phase::checking:
        return QStringLiteral("Checking… %1 of %2").arg(m_done).arg(m_total);
    case Phase::indexing:
        return QStringLiteral("Searching shares… %1 files").arg(m_files);
    case Phase::idle:
        // The label comes before the folder, as in summary(), so a scope that has both is named by
        // its label.
        if (m_scopeLabel) {
            const qsizetype count = m_scopePaths ? m_scopePaths->size() : 0;
            // The word and the label go in through one arg() call, which fills both places at
            // once; a label containing “%1” is then not mistaken for a place to fill.
            return QStringLiteral("Will check the %1 %2 in %3, then repair what it can")
                .arg(count)
                .arg(countWord(count, QStringLiteral("video"), QStringLiteral("videos")), quoted(*m_scopeLabel));
        }
        if (m_scopeRoot)
            return QStringLiteral("Will check tagged videos in %1, then repair what it can")
                .arg(quoted(fileNameOf(*m_scopeRoot)));
        return QStringLiteral("Will check every tagged video, then repair what it can");
    case Phase::done:
        return summary();
    }
    return {};
}

// Joins only the parts that apply, such as “Repaired 2 · 1 to review · 3 missing — scanned
// “Trips””. With none of them it reads “All 40 in place — scanned the library”, where 40 is the
// number examined.
QString MovedScan::summary() const
{
    QStringList parts;
    if (m_repaired)
        parts.append(QStringLiteral("Repaired ") + QString::number(*m_repaired));
    if (!m_candidates.isEmpty())
        parts.append(QString::number(reviewCount()) + QStringLiteral(" to review"));
    if (!m_unmatched.isEmpty())
        parts.append(QString::number(m_unmatched.size()) + QStringLiteral(" missing"));
    const QString head = parts.isEmpty() ? QStringLiteral("All ") + QString::number(m_totalTagged) +
                                               QStringLiteral(" in place")
                                         : parts.join(QStringLiteral(" · "));
    QString scope = QStringLiteral("the library");
    if (m_scopeLabel)
        scope = quoted(*m_scopeLabel);
    else if (m_scopeRoot)
        scope = quoted(fileNameOf(*m_scopeRoot));
    return head + QStringLiteral(" — scanned ") + scope;
}

} // namespace brc

#include "moc_MovedScan.cpp"
