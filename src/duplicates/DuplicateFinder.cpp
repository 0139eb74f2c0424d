/*
 * Scans folders for duplicate videos, derives the sets from the library's fingerprints and keeps
 * track of which copy of each set stays. A scan works on a copy of the fingerprint table in the
 * background; its result comes back through finishScan, which stores the table and calls refresh.
 * That derives the sets in the background too, then chooses the keepers and publishes the sets.
 * Stale work is not waited for but recognised when it arrives: scans by their generation number,
 * derived sets by the library's index revision. Totals, counts and keep policies cover only the
 * sets that pass the filter.
 */
#include "DuplicateFinder.h"

#include "DuplicateScan.h"
#include "Fingerprints.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <algorithm>

namespace brc {

namespace {

double secondsSince1970()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

DuplicateFinder::DuplicateFinder(Library& library, QObject* parent)
    : QObject(parent), m_library(library), m_trash(&moveToTrash)
{
}

DuplicateFinder::~DuplicateFinder()
{
    // A scan still running sees the stop and its results are dropped.
    if (m_stopFlag)
        m_stopFlag->store(true);
}

void DuplicateFinder::setStatus(const QString& value)
{
    if (m_status == value)
        return;
    m_status = value;
    emit statusChanged();
}

void DuplicateFinder::setFilter(const QString& value)
{
    if (m_filter == value)
        return;
    m_filter = value;
    emit filterChanged();
}

// ---- the scan

void DuplicateFinder::startScan()
{
    const std::optional<DupeScan> scan = m_library.currentScan();
    if (!scan || scan->folders.isEmpty()) {
        setStatus(scanStatus::addFolder);
        return;
    }
    if (m_stopFlag)
        m_stopFlag->store(true); // an older scan ends at its next file; its results count for nothing
    m_stopRequested = false;
    m_stopFlag = std::make_shared<std::atomic<bool>>(false);
    m_scanning = true;
    emit scanningChanged();
    m_sweptCount = 0;
    emit sweptCountChanged();
    // Reports and results carry this number and are dropped once it no longer matches: what scan 3
    // delivers after scan 4 has begun changes nothing.
    const int generation = ++m_generation;
    setStatus(scanStatus::listing);

    ScanRun run;
    run.folders = scan->folders;
    run.verify = m_library.verifyDupes();
    run.table = m_library.prints();
    run.parallel = scanThreads();
    QPointer<DuplicateFinder> self(this);
    std::shared_ptr<std::atomic<bool>> stop = m_stopFlag;
    run.report = [self, generation](const QString& text) {
        postToGui(self, [generation, text](DuplicateFinder& finder) {
            if (finder.m_generation == generation && !finder.m_stopRequested)
                finder.setStatus(text);
        });
    };
    runDiskWork(DiskWork::duplicates, [self, stop, generation, run = std::move(run)]() mutable {
        // The run gets a bare pointer. The shared pointer held by this lambda keeps the flag alive
        // until runScan returns, even when a newer scan has replaced m_stopFlag or the finder is
        // gone.
        run.stop = stop.get();
        ScanOutcome outcome = runScan(std::move(run));
        postToGui(self, [generation, outcome = std::move(outcome)](DuplicateFinder& finder) {
            finder.finishScan(generation, outcome.table, outcome.listed, outcome.stopped);
        });
    });
}

// Only asks for the stop: m_scanning stays true until the result reaches finishScan. Until then
// m_stopRequested keeps late progress reports from replacing the stopping status.
void DuplicateFinder::stopScan()
{
    if (!m_scanning)
        return;
    m_stopRequested = true;
    if (m_stopFlag)
        m_stopFlag->store(true);
    setStatus(scanStatus::stopping);
}

void DuplicateFinder::finishScan(int generation, const QHash<QString, PrintEntry>& table, int listed,
                                 bool stopped)
{
    if (generation != m_generation)
        return;
    m_scanning = false;
    emit scanningChanged();
    m_sweptCount = listed;
    emit sweptCountChanged();
    // The table is stored after a stop as well, and before refresh, which reads the prints back
    // from the library.
    m_library.setPrints(table);
    m_library.invalidateDupeCaches();
    m_library.schedulePrintsSave();
    const bool wasStopped = m_stopRequested || stopped;
    setStatus(wasStopped ? scanStatus::stopped : scanStatus::done);
    // The number of sets is known only when refresh has derived them, so the scan's record is
    // completed from there. A stopped scan leaves no callback, and its record keeps the former
    // figures.
    m_afterRefresh = nullptr;
    if (!wasStopped) {
        m_afterRefresh = [this, listed](int count) {
            // Looked up again when the sets are ready, as the current scan may have changed or
            // gone since.
            std::optional<DupeScan> scan = m_library.currentScan();
            if (!scan)
                return;
            scan->ran = secondsSince1970();
            scan->seen = listed;
            scan->groups = count;
            m_library.updateScan(*scan);
        };
    }
    refresh();
}

// ---- the sets

void DuplicateFinder::refresh()
{
    // The revision the inputs below belong to. If the index has moved on when the sets are ready,
    // they are discarded rather than shown.
    m_derivedFor = m_library.indexRevision();
    const int derivedFor = m_derivedFor;
    // The background work gets its own copies of the library's data and does not read the library
    // itself.
    RefreshInput input;
    if (const std::optional<DupeScan> scan = m_library.currentScan())
        input.folders = scan->folders;
    input.verifiedOnly = m_library.verifyDupes();
    input.groups = m_library.dupeGroups();
    input.prints = m_library.prints();
    input.spared = m_library.sparedDupes();
    input.hidden = m_library.hidden();
    const QHash<QString, QString> choices = m_keeperChoice;
    // Taken out of the member so that it runs for this refresh only, not again for a later one.
    std::function<void(int)> after = std::exchange(m_afterRefresh, nullptr);
    QPointer<DuplicateFinder> self(this);
    runDiskWork(DiskWork::duplicates, [=, input = std::move(input), after = std::move(after)]() mutable {
        QList<DupeGroup> derived = deriveGroups(input, pathFromVideoKey, fileFacts);
        postToGui(self, [=, derived = std::move(derived)](DuplicateFinder& finder) mutable {
            if (finder.m_library.indexRevision() != derivedFor)
                return;
            for (DupeGroup& group : derived) {
                const auto choice = choices.constFind(group.id);
                // A remembered choice counts only while that copy is still in the set; otherwise
                // the keeper is picked anew from tags and prints.
                if (choice != choices.cend() && group.keys.contains(*choice)) {
                    keepCopy(group, *choice, keepReason::yourChoice);
                } else {
                    const Keeper keeper = finder.pickKeeper(group.keys);
                    keepCopy(group, keeper.key, keeper.why);
                }
            }
            finder.m_groups = std::move(derived);
            emit finder.groupsChanged();
            emit finder.refreshed();
            if (after)
                after(int(finder.m_groups.size()));
        });
    });
}

Keeper DuplicateFinder::pickKeeper(const QStringList& keys) const
{
    const TagTable& tags = m_library.tags();
    return brc::pickKeeper(
        keys, [&](const QString& key) { return tags.value(key); }, m_library.prints());
}

QList<DupeGroup> DuplicateFinder::filteredGroups() const
{
    return filterGroups(m_groups, m_filter, pathFromVideoKey);
}

std::int64_t DuplicateFinder::reclaimTotal() const
{
    std::int64_t total = 0;
    for (const DupeGroup& group : filteredGroups())
        total += group.reclaim;
    return total;
}

// Counts what discardShownSets would queue: two shown sets with 2 and 1 doomed copies give 3.
int DuplicateFinder::discardCount() const
{
    int count = 0;
    for (const DupeGroup& group : filteredGroups())
        count += int(group.doomed.size());
    return count;
}

void DuplicateFinder::chooseKeeper(const QString& groupId, const QString& key, const QString& why)
{
    auto it =
        std::find_if(m_groups.begin(), m_groups.end(), [&](const DupeGroup& g) { return g.id == groupId; });
    if (it == m_groups.end() || !it->keys.contains(key))
        return;
    // Remembered by set id, so that refresh can apply it again. The reason shown after that is
    // yourChoice, whatever `why` was given here.
    m_keeperChoice.insert(groupId, key);
    keepCopy(*it, key, why);
    emit groupsChanged();
}

int DuplicateFinder::applyKeepPolicy(KeepPolicy policy)
{
    const TagTable& tags = m_library.tags();
    // A list of its own, since chooseKeeper changes m_groups and emits groupsChanged while the
    // loop runs.
    const QList<DupeGroup> shown = filteredGroups();
    for (const DupeGroup& group : shown) {
        const QString key = policyKeeper(
            policy, group.keys, [&](const QString& k) { return tags.value(k); }, m_library.prints());
        chooseKeeper(group.id, key, keepReason::yourChoice);
    }
    // The number of sets shown, including those whose keeper was already the one the policy picks.
    return int(shown.size());
}

} // namespace brc

#include "moc_DuplicateFinder.cpp"
