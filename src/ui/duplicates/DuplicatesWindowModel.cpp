/*
 * Answers the duplicates window from two objects it holds by reference, the library with its scans
 * and tags and the finder with its groups; both must outlive it. The getters compute afresh on
 * each read, and signals of both objects are passed on as the model's own so that the window reads
 * again. Actions that alter what is searched or spared change the library first and then refresh
 * the finder. Folders and names are asked for through callbacks, and without them those actions do
 * nothing.
 */
#include "DuplicatesWindowModel.h"

#include "duplicates/DuplicateFinder.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <QLocale>
#include <QVariantMap>

namespace brc {

namespace {

// The id that marks the built-in scan, which can be neither renamed nor deleted here.
const QString builtInId = QStringLiteral("auto");

double secondsSince1970()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Both times are in seconds since 1970, and a run time of 0 or less means the scan has not run. In
// an English locale 12345 videos and 3 sets end the line as "12,345 videos, 3 sets"; only the
// video count gets group separators.
QString lastRunSummary(double ran, int seen, int groups, double now)
{
    if (ran <= 0)
        return QStringLiteral("Never run");
    return QStringLiteral("Ran ") + formatRelativeTime(ran, now) + QStringLiteral(" — ") +
           QLocale().toString(seen) + u' ' + countWord(seen, QStringLiteral("video"), QStringLiteral("videos")) +
           QStringLiteral(", ") + QString::number(groups) + u' ' +
           countWord(groups, QStringLiteral("set"), QStringLiteral("sets"));
}

DuplicatesWindowModel::DuplicatesWindowModel(DuplicateFinder& finder, Library& library, QObject* parent)
    : QObject(parent), m_finder(finder), m_library(library), m_now(secondsSince1970)
{
    // Ages are told in whole minutes at the finest: every half minute keeps the words at most
    // half a minute behind.
    m_tick.setInterval(std::chrono::seconds(30));
    // The timer changes no data. It only makes the window read lastRun() again, which then
    // measures the age against the present time.
    connect(&m_tick, &QTimer::timeout, this, &DuplicatesWindowModel::lastRunChanged);
    connect(&library, &Library::scansChanged, this, &DuplicatesWindowModel::scansChanged);
    connect(&library, &Library::scansChanged, this, &DuplicatesWindowModel::lastRunChanged);
    connect(&library, &Library::verifyDupesChanged, this, &DuplicatesWindowModel::verifyChanged);
    // Each row of a set lists the tags of its file, so a tag change makes the sets stale as well.
    connect(&library, &Library::tagsChanged, this, &DuplicatesWindowModel::setsChanged);
    // Groups, filter, status and scanning feed the same texts and lists, so the four signals end
    // in one.
    for (auto signal : {&DuplicateFinder::groupsChanged, &DuplicateFinder::filterChanged,
                        &DuplicateFinder::statusChanged, &DuplicateFinder::scanningChanged})
        connect(&finder, signal, this, &DuplicatesWindowModel::setsChanged);
}

QVariantList DuplicatesWindowModel::scans() const
{
    QVariantList list;
    for (const DupeScan& scan : m_library.scans())
        list.append(QVariantMap{{"id", scan.id}, {"name", scan.name}});
    return list;
}

int DuplicatesWindowModel::scanIndex() const
{
    // No stored choice counts as the built-in scan. An id that matches no scan gives -1, meaning
    // no selection.
    const QString id = m_library.scanId().value_or(builtInId);
    const QList<DupeScan>& scans = m_library.scans();
    for (qsizetype i = 0; i < scans.size(); ++i)
        if (scans.at(i).id == id)
            return int(i);
    return -1;
}

QString DuplicatesWindowModel::scanKind() const
{
    const std::optional<DupeScan> scan = m_library.currentScan();
    if (!scan)
        return QStringLiteral("none");
    return scan->id == builtInId ? QStringLiteral("auto") : QStringLiteral("folders");
}

QStringList DuplicatesWindowModel::scanFolders() const
{
    const std::optional<DupeScan> scan = m_library.currentScan();
    return scan ? scan->folders : QStringList();
}

QString DuplicatesWindowModel::lastRun() const
{
    const std::optional<DupeScan> scan = m_library.currentScan();
    return scan ? lastRunSummary(scan->ran, scan->seen, scan->groups, m_now()) : QString();
}

void DuplicatesWindowModel::setClock(Clock now, std::chrono::milliseconds tick)
{
    m_now = std::move(now);
    m_tick.setInterval(tick);
    // The age on show was worked out with the former clock.
    emit lastRunChanged();
}

void DuplicatesWindowModel::setShown(bool shown)
{
    if (!shown) {
        m_tick.stop();
        return;
    }
    // The timer stands still while the window is hidden, so the age may be long out of date; it is
    // told anew before the first tick.
    emit lastRunChanged();
    m_tick.start();
}

bool DuplicatesWindowModel::canEditScan() const
{
    return m_library.currentScan() && m_library.scanId() != builtInId;
}

bool DuplicatesWindowModel::canStart() const
{
    const std::optional<DupeScan> scan = m_library.currentScan();
    // A scan whose last folder was removed still exists but has nothing to search.
    return scan && !scan->folders.isEmpty();
}

bool DuplicatesWindowModel::verify() const
{
    return m_library.verifyDupes();
}

void DuplicatesWindowModel::setVerify(bool value)
{
    // No signal is emitted here: verifyChanged follows from the library's own signal, so changes
    // made elsewhere arrive the same way.
    m_library.setVerifyDupes(value);
}

// Builds one entry per set the filter lets through, each with a row per copy. Rows carry the video
// key for the actions and the path worked out from it for display.
QVariantList DuplicatesWindowModel::sets() const
{
    QVariantList list;
    // Counts only the sets on show, so the number in a title can change with the filter. Actions
    // must name a set by its id instead.
    int position = 0;
    for (const DupeGroup& group : m_finder.filteredGroups()) {
        ++position;
        QVariantList rows;
        for (const QString& key : group.keys) {
            const QString path = pathFromVideoKey(key);
            const QStringList tags = m_library.getTags(path);
            rows.append(QVariantMap{{"key", key},
                                    {"path", path},
                                    {"name", fileNameOf(path)},
                                    {"folder", folderOf(path)},
                                    {"keeper", key == group.keeper},
                                    {"why", key == group.keeper ? group.why : QString()},
                                    {"tags", tags.join(QStringLiteral(", "))}});
        }
        list.append(QVariantMap{
            {"id", group.id},
            {"title", QStringLiteral("Set %1 — %2 each, %3 to reclaim")
                          .arg(position)
                          .arg(formatBinaryByteSize(group.size), formatBinaryByteSize(group.reclaim))},
            {"verified", group.verified},
            {"rows", rows}});
    }
    return list;
}

bool DuplicatesWindowModel::hasGroups() const
{
    // Asks for all groups and not the filtered ones, so it stays true when a filter hides every
    // set. In that case reclaimSummary() says there is nothing to reclaim.
    return !m_finder.groups().isEmpty();
}

int DuplicatesWindowModel::discardCount() const
{
    return m_finder.discardCount();
}

QString DuplicatesWindowModel::reclaimSummary() const
{
    const QList<DupeGroup> shown = m_finder.filteredGroups();
    if (shown.isEmpty())
        return QStringLiteral("Nothing to reclaim.");
    return QString::number(shown.size()) + u' ' + countWord(shown.size(), QStringLiteral("set"), QStringLiteral("sets")) +
           QStringLiteral(" — ") +
           formatBinaryByteSize(m_finder.reclaimTotal()) + QStringLiteral(" to reclaim");
}

QString DuplicatesWindowModel::bottomText() const
{
    // A status of the finder takes the place of the summary for as long as it is not empty.
    return m_finder.status().isEmpty() ? reclaimSummary() : m_finder.status();
}

void DuplicatesWindowModel::refreshIfStale()
{
    // The finder knows the index revision its groups were worked out from; equal revisions mean
    // that a refresh would bring nothing new from the index.
    if (m_finder.derivedFor() != m_library.indexRevision())
        m_finder.refresh();
}

void DuplicatesWindowModel::selectScan(int index)
{
    const QList<DupeScan>& scans = m_library.scans();
    // Also catches the -1 that scanIndex() gives for no selection.
    if (index < 0 || index >= scans.size())
        return;
    m_library.setScanId(scans.at(index).id);
    m_library.saveState();
    emit scansChanged();
    // Comes last, when the new choice is already stored in the library.
    m_finder.refresh();
}

void DuplicatesWindowModel::newScan()
{
    if (!m_chooseFolders)
        return;
    m_chooseFolders(QStringLiteral("Scan"), [this](const QStringList& folders) {
        // An empty list means nothing was chosen, so no scan is created.
        if (folders.isEmpty())
            return;
        m_library.addScan(folders);
        m_finder.refresh();
        // The chooser's button says "Scan": the new scan runs at once.
        m_finder.startScan();
    });
}

void DuplicatesWindowModel::renameScan()
{
    const std::optional<DupeScan> scan = m_library.currentScan();
    if (!scan || !canEditScan() || !m_askForText)
        return;
    // The scan is copied before the question is put, so the new name goes on the scan that was
    // asked about and not on one selected meanwhile. No answer leaves the name alone. The groups
    // do not depend on a name, so there is no refresh.
    m_askForText(QStringLiteral("Rename scan"), QStringLiteral("What should this scan be called?"),
                 scan->name, [this, scan](std::optional<QString> name) {
                     if (!name)
                         return;
                     DupeScan renamed = *scan;
                     renamed.name = *name;
                     m_library.updateScan(renamed);
                 });
}

void DuplicatesWindowModel::deleteScan()
{
    // The scan id is optional, and an empty one also differs from the built-in id. It therefore
    // needs a test of its own before it is dereferenced below.
    if (!canEditScan() || !m_library.scanId())
        return;
    m_library.removeScan(*m_library.scanId());
    m_finder.refresh();
}

void DuplicatesWindowModel::removeFolder(const QString& folder)
{
    std::optional<DupeScan> scan = m_library.currentScan();
    if (!scan)
        return;
    // This changes a local copy; the library learns of it only through updateScan().
    scan->folders.removeAll(folder);
    m_library.updateScan(*scan);
    m_finder.refresh();
}

void DuplicatesWindowModel::addFolder()
{
    const std::optional<DupeScan> scan = m_library.currentScan();
    if (!scan || !m_chooseFolders)
        return;
    m_chooseFolders(QStringLiteral("Add"), [this, scan](const QStringList& folders) {
        if (folders.isEmpty())
            return;
        DupeScan changed = *scan;
        // Folders already in the scan are skipped: adding B and C to A and B gives A, B, C.
        for (const QString& folder : folders)
            if (!changed.folders.contains(folder))
                changed.folders.append(folder);
        m_library.updateScan(changed);
        m_finder.refresh();
    });
}

void DuplicatesWindowModel::keep(const QString& groupId, const QString& key)
{
    m_finder.chooseKeeper(groupId, key, keepReason::yourChoice);
}

void DuplicatesWindowModel::applyKeepPolicy(int policy)
{
    // The number serves both as an index into the labels and as the KeepPolicy value, so the
    // labels must keep the order of that enum. A new policy needs a label and a higher limit here.
    if (policy < 0 || policy > 2)
        return;
    static const QString labels[] = {QStringLiteral("Tagged"), QStringLiteral("Oldest"),
                                     QStringLiteral("Shortest Path")};
    const int shown = m_finder.applyKeepPolicy(KeepPolicy(policy));
    // Without a filter the policy reached all sets and needs no explaining. With one, the notice
    // tells how far it went, as in "Applied to 3 of 10 sets".
    if (m_finder.filter().isEmpty())
        return;
    showNotice(labels[policy] + QStringLiteral(" applied"),
               QStringLiteral("Applied to %1 of %2 sets — those the filter shows.")
                   .arg(shown)
                   .arg(m_finder.groups().size()));
}

void DuplicatesWindowModel::spare(const QString& key)
{
    // Works on a copy of the set, which has to be handed back whole. The caches are dropped before
    // the refresh so that the new groups are not built from results that still include this file.
    QSet<QString> spared = m_library.sparedDupes();
    spared.insert(key);
    m_library.setSparedDupes(spared);
    m_library.saveState();
    m_library.invalidateDupeCaches();
    m_finder.refresh();
}

QString DuplicatesWindowModel::fullPath(const QString& key) const
{
    return pathFromVideoKey(key);
}

void DuplicatesWindowModel::reveal(const QString& key)
{
    if (m_reveal)
        m_reveal(pathFromVideoKey(key));
}

void DuplicatesWindowModel::showNotice(const QString& title, const QString& detail)
{
    // Repeating the same notice emits nothing, so the window sees no change.
    if (title == m_noticeTitle && detail == m_noticeDetail)
        return;
    m_noticeTitle = title;
    m_noticeDetail = detail;
    emit noticeChanged();
}

void DuplicatesWindowModel::discard()
{
    m_finder.discardShownSets();
}

} // namespace brc

#include "moc_DuplicatesWindowModel.cpp"
