// Discarding the spare copies of the shown sets: tags go to the kept copy first, then the file
// goes to the Trash or, on a volume without one, into the folder the user nominated for it.

#include "DuplicateFinder.h"
#include "Fingerprints.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"

#include <QFileInfo>
#include <deque>

namespace brc {

// The count covers all failures, but at most five are named: with 2 moved and 7 failed the text
// says 2 copies discarded and 7 could not be moved, followed by five lines of file name and
// reason.
QString discardSummary(int moved, std::int64_t reclaimed, const QList<std::pair<QString, QString>>& failures)
{
    QString detail = QString::number(moved) + u' ' +
                     countWord(moved, QStringLiteral("copy"), QStringLiteral("copies")) + QStringLiteral(" discarded, ") +
                     formatBinaryByteSize(reclaimed) + QStringLiteral(" reclaimed.");
    if (!failures.isEmpty()) {
        detail += QStringLiteral("\n\n") + QString::number(failures.size()) +
                  QStringLiteral(" could not be moved:\n");
        QStringList lines;
        for (qsizetype i = 0; i < failures.size() && i < 5; ++i)
            lines.append(fileNameOf(failures.at(i).first) + QStringLiteral(": ") + failures.at(i).second);
        detail += lines.join(u'\n');
    }
    return detail;
}

void DuplicateFinder::carryTags(const QString& keeperKey, const QString& spareKey)
{
    // The library holds the keeper to the per-video limit and tells what found no room.
    m_library.carryTags(pathFromVideoKey(spareKey), pathFromVideoKey(keeperKey));
}

void DuplicateFinder::discardShownSets(std::function<void()> finished)
{
    if (m_discard)
        return;
    m_discard = std::make_unique<DiscardRun>();
    m_discard->finished = std::move(finished);
    // The queue is fixed here: a filter or keeper changed while the run waits for an answer does
    // not alter what it discards.
    for (const DupeGroup& group : filteredGroups())
        for (const QString& key : group.doomed)
            m_discard->copies.push_back({group.keeper, key, group.size});
    emit discardingChanged();
    continueDiscard();
}

// Works through the queue until it is empty or a copy has to wait for the user's choice of folder.
// The answer's callback in discardOne calls this again to go on with the rest.
void DuplicateFinder::continueDiscard()
{
    DiscardRun& run = *m_discard;
    // An answer given at once comes back here while the loop below still runs.
    if (run.stepping)
        return;
    run.stepping = true;
    while (!run.waiting && !run.copies.empty()) {
        const DiscardRun::Copy copy = run.copies.front();
        run.copies.pop_front();
        discardOne(copy.keeper, copy.key, copy.size);
    }
    run.stepping = false;
    // endDiscard frees the run, so `run` must not be used after this call.
    if (!run.waiting && run.copies.empty())
        endDiscard();
}

// Tries the Trash first, then the folder remembered for the volume, then asks the user. The copy
// is counted as moved or failed before this returns, unless a question is asked: then the answer's
// callback counts it.
void DuplicateFinder::discardOne(const QString& keeperKey, const QString& key, std::int64_t size)
{
    const QString path = pathFromVideoKey(key);
    // A path that names the kept file itself (a folder reached through a link or a bind mount)
    // is not a spare copy: trashing it would trash the keeper.
    const std::optional<FileFacts> spare = fileFacts(path);
    const std::optional<FileFacts> keeper = fileFacts(pathFromVideoKey(keeperKey));
    if (spare && keeper && spare->sameFile(*keeper)) {
        noteFailed(path, QStringLiteral("it is the copy being kept, reached by another path"));
        return;
    }
    // Tags carried here are not taken back when the move below fails.
    carryTags(keeperKey, key);

    const TrashOutcome trashed = m_trash(path);
    if (trashed.kind == TrashOutcome::Kind::moved) {
        noteMoved(key, size);
        return;
    }
    if (trashed.kind == TrashOutcome::Kind::failed) {
        noteFailed(path, trashed.reason);
        return;
    }
    const QString root = volumeRoot(path);
    const QString folder = m_library.discardFolders().value(root);
    // An empty entry, left by an earlier refusal, and a folder that is no longer there both lead
    // on to the question.
    if (!folder.isEmpty() && QFileInfo::exists(folder)) {
        placeInFolder(folder, path, key, size);
        return;
    }
    if (!m_askForFolder) {
        noteFailed(path, trashed.reason);
        return;
    }
    // Set before asking, because the answer may come during the call. The callback then clears it,
    // its continueDiscard returns at the stepping check, and the loop already running takes the
    // next copy.
    m_discard->waiting = true;
    QPointer<DuplicateFinder> self(this);
    m_askForFolder(root, trashed.reason,
                   [self, root, path, key, size, reason = trashed.reason](std::optional<QString> chosen) {
                       if (!self || !self->m_discard)
                           return;
                       QHash<QString, QString> folders = self->m_library.discardFolders();
                       // A refusal is kept as an empty folder in place of any earlier one, so the
                       // next spare on this volume asks again.
                       folders.insert(root, chosen.value_or(QString()));
                       self->m_library.setDiscardFolders(folders);
                       self->m_library.saveState();
                       if (chosen && !chosen->isEmpty())
                           self->placeInFolder(*chosen, path, key, size);
                       else
                           self->noteFailed(path, reason);
                       self->m_discard->waiting = false;
                       self->continueDiscard();
                   });
}

void DuplicateFinder::placeInFolder(const QString& folder, const QString& path, const QString& key,
                                    std::int64_t size)
{
    const std::optional<QString> destination = uniqueDestinationPath(folder, fileNameOf(path));
    // Without a free name nothing is moved: the file stays where it is and counts as failed.
    if (!destination) {
        noteFailed(path, noFreeNameReason());
        return;
    }
    if (const std::optional<QString> problem = moveFile(path, *destination)) {
        noteFailed(path, *problem);
        return;
    }
    noteMoved(key, size);
}

void DuplicateFinder::noteMoved(const QString& key, std::int64_t size)
{
    ++m_discard->moved;
    m_discard->reclaimed += size;
    m_discard->movedKeys.append(key);
}

void DuplicateFinder::noteFailed(const QString& path, const QString& reason)
{
    m_discard->failures.append({path, reason});
}

void DuplicateFinder::endDiscard()
{
    // Taking the run out of the member first ends it for discardShownSets, so a slot or the
    // finished callback below can start a new one.
    std::unique_ptr<DiscardRun> run = std::move(m_discard);
    QHash<QString, PrintEntry> prints = m_library.prints();
    // Moved files lose their fingerprints; the table is handed back only if at least one entry was
    // really there.
    qsizetype removed = 0;
    for (const QString& key : std::as_const(run->movedKeys))
        removed += prints.remove(key);
    if (removed > 0)
        m_library.setPrints(std::move(prints));
    m_library.saveTags();
    m_library.schedulePrintsSave();
    m_library.invalidateDupeCaches();
    // Reads the prints from the library, so it has to follow setPrints and the dropping of the
    // caches.
    refresh();
    emit discardingChanged();
    if (!run->movedKeys.isEmpty()) {
        QStringList paths;
        for (const QString& key : std::as_const(run->movedKeys))
            paths.append(pathFromVideoKey(key));
        emit copiesDiscarded(paths);
    }
    if (m_notify)
        m_notify(QStringLiteral("Done"), discardSummary(run->moved, run->reclaimed, run->failures));
    if (run->finished)
        run->finished();
}

} // namespace brc
