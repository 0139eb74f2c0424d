// The fingerprint index, its duplicate groups and their caches, fingerprints.json, and the saved
// duplicate scans.

#include "DiskWork.h"
#include "DuplicateGroups.h"
#include "JsonFile.h"
#include "JsonSalvage.h"
#include "JsonStreamWriter.h"
#include "Library.h"
#include "VolumeMap.h"

#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace brc {

namespace {

constexpr int printsSaveDelayMs = 4000;

// The index as one compact JSON object from video key to PrintEntry; false when an entry holds
// a number JSON cannot hold or the sink failed.
bool encodePrintsTo(const QHash<QString, PrintEntry>& prints, const ByteSink& sink)
{
    JsonStreamWriter out(sink);
    out.put("{");
    bool first = true;
    for (auto it = prints.cbegin(); it != prints.cend(); ++it) {
        const PrintEntry& entry = it.value();
        out.put(first ? "" : ",");
        first = false;
        out.putString(it.key());
        out.put(":{\"size\":");
        out.putInteger(entry.size);
        out.put(",\"mtime\":");
        if (!out.putNumber(entry.mtime))
            return false;
        out.put(",\"fp\":");
        out.putString(entry.fp);
        if (entry.full) {
            out.put(",\"full\":");
            out.putString(*entry.full);
        }
        out.put(",\"seen\":");
        if (!out.putNumber(entry.seen))
            return false;
        out.put("}");
    }
    out.put("}");
    return out.flush();
}

} // namespace

QString Library::printsPath() const
{
    return m_support + QLatin1Char('/') + QLatin1String(printsFileName);
}

PrintsFile readPrintsFile(const QString& path)
{
    PrintsFile file;
    const std::optional<QJsonValue> json = readJsonLeniently(path, file.damage);
    if (json && json->isObject()) {
        const QJsonObject object = json->toObject();
        file.entries.reserve(std::min<qsizetype>(object.size(), Library::printsCap));
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (std::optional<PrintEntry> entry = PrintEntry::fromJson(it.value()))
                file.entries.insert(it.key(), std::move(*entry));
            else
                ++file.damage.entries;
        }
    } else if (json) {
        file.damage.notJson = true;
    }
    // More than the cap can only come from another writer: the next save trims it.
    return file;
}

void Library::startReadingPrints()
{
    auto pending = std::make_shared<PendingPrints>();
    pending->file = pending->promise.get_future();
    m_pendingPrints = pending;
    // The worker posts before it hands the result over, and the destructor waits for the result:
    // the post never reaches a library that is gone.
    runDiskWork(DiskWork::libraryFiles, [this, pending, path = printsPath()] {
        PrintsFile file = readPrintsFile(path);
        QMetaObject::invokeMethod(
            this,
            [this, pending] {
                if (m_pendingPrints == pending)
                    takePrintsRead(true);
            },
            Qt::QueuedConnection);
        pending->promise.set_value(std::move(file));
    });
}

void Library::takePrintsRead(bool tellNow)
{
    if (!m_pendingPrints)
        return;
    const std::shared_ptr<PendingPrints> pending = std::exchange(m_pendingPrints, nullptr);
    PrintsFile file = pending->file.get();
    if (file.damage.any())
        noteDamaged(printsPath(), file.damage);
    if (file.entries.isEmpty())
        return; // the index stays empty: nobody needs telling
    m_prints = std::move(file.entries);
    if (tellNow) {
        invalidateDupeCaches();
        emit printsChanged();
        return;
    }
    m_dupeCache.reset();
    m_dupeGroupsCache.reset();
    m_dupeGroupCountKnown = false;
    ++m_indexRevision;
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit indexRevisionChanged();
            emit printsChanged();
        },
        Qt::QueuedConnection);
}

void Library::takePrintsReadForGetter() const
{
    if (m_pendingPrints)
        const_cast<Library*>(this)->takePrintsRead(false);
}

const QHash<QString, PrintEntry>& Library::prints() const
{
    takePrintsReadForGetter();
    return m_prints;
}

void Library::setPrints(QHash<QString, PrintEntry> value)
{
    takePrintsRead(true); // its damage is still told, and it no longer lands over this index
    m_prints = std::move(value);
    emit printsChanged();
}

void Library::schedulePrintsSave()
{
    m_printsDirty = true;
    if (!m_printsSave) {
        // Owned by the library: a library that is gone writes nothing.
        m_printsSave = new QTimer(this);
        m_printsSave->setSingleShot(true);
        m_printsSave->setInterval(printsSaveDelayMs);
        connect(m_printsSave, &QTimer::timeout, this, &Library::savePrints);
    }
    m_printsSave->start(); // a restart cancels the pending write
}

bool Library::printsSavePending() const
{
    return m_printsSave && m_printsSave->isActive();
}

void Library::savePrints()
{
    if (m_printsSave)
        m_printsSave->stop();
    if (!m_printsDirty)
        return;
    // A failed write is not retried: the index is written again after its next change.
    m_printsDirty = false;
    takePrintsRead(true); // the file's own entries are part of what is written

    if (m_prints.size() > printsCap) {
        // The most recently seen entries stay; among equal times the map's own order decides.
        std::vector<std::pair<double, QString>> bySeen;
        bySeen.reserve(size_t(m_prints.size()));
        for (auto it = m_prints.cbegin(); it != m_prints.cend(); ++it)
            bySeen.emplace_back(it.value().seen, it.key());
        std::stable_sort(bySeen.begin(), bySeen.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const size_t excess = bySeen.size() - size_t(printsCap);
        for (size_t i = 0; i < excess; ++i)
            m_prints.remove(bySeen[i].second);
        emit printsChanged();
    }

    writeFileAtomically(printsPath(),
                        [this](const ByteSink& sink) { return encodePrintsTo(m_prints, sink); });
}

void Library::invalidateDupeCaches()
{
    m_dupeCache.reset();
    m_dupeGroupsCache.reset();
    m_dupeGroupCountKnown = false;
    ++m_indexRevision;
    emit indexRevisionChanged();
}

const QList<QStringList>& Library::dupeGroups() const
{
    takePrintsReadForGetter();
    if (!m_dupeGroupsCache || m_dupeGroupsRevision != m_indexRevision) {
        m_dupeGroupsCache = duplicateGroups(m_prints, false);
        m_dupeGroupsRevision = m_indexRevision;
    }
    return *m_dupeGroupsCache;
}

int Library::countDupeGroups() const
{
    // The menu asks for the count while the window loads: it does not wait for the index, which
    // tells its count again (indexRevisionChanged) once it has been read.
    if (m_pendingPrints &&
        m_pendingPrints->file.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return 0;
    takePrintsReadForGetter();
    if (!m_dupeGroupCountKnown) {
        const QList<QStringList>& groups = dupeGroups();
        m_dupeGroupCount = int(std::count_if(groups.begin(), groups.end(),
                                             [](const QStringList& group) { return group.size() >= 2; }));
        m_dupeGroupCountKnown = true;
    }
    return m_dupeGroupCount;
}

const QHash<QString, QStringList>& Library::dupeIndex() const
{
    takePrintsReadForGetter();
    if (m_dupeCache)
        return *m_dupeCache;
    QHash<QString, QStringList> index;
    for (const QStringList& group : dupeGroups()) {
        QStringList kept;
        for (const QString& key : group)
            if (!m_sparedDupes.contains(key))
                kept.append(key);
        if (kept.size() < 2)
            continue;
        for (const QString& key : std::as_const(kept)) {
            QStringList others = kept;
            others.removeAll(key);
            index.insert(key, others);
        }
    }
    m_dupeCache = std::move(index);
    return *m_dupeCache;
}

QStringList Library::listDuplicatesOf(const QString& path) const
{
    return dupeIndex().value(videoKey(path));
}

DupeScan Library::addScan(const QStringList& folders, const std::optional<QString>& name)
{
    DupeScan scan;
    scan.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    scan.name = name ? *name : defaultScanName(folders);
    scan.folders = folders;
    m_scans.append(scan);
    m_scanId = scan.id;
    emit scansChanged();
    saveState();
    return scan;
}

void Library::removeScan(const QString& id)
{
    if (id == DupeScan::builtIn().id)
        return;
    m_scans.removeIf([&](const DupeScan& scan) { return scan.id == id; });
    if (m_scanId == id)
        m_scanId = DupeScan::builtIn().id;
    emit scansChanged();
    saveState();
}

void Library::updateScan(const DupeScan& scan)
{
    auto it =
        std::find_if(m_scans.begin(), m_scans.end(), [&](const DupeScan& s) { return s.id == scan.id; });
    if (it == m_scans.end())
        return;
    *it = scan;
    emit scansChanged();
    saveState();
}

std::optional<DupeScan> Library::currentScan() const
{
    if (!m_scanId)
        return std::nullopt;
    for (const DupeScan& scan : m_scans)
        if (scan.id == *m_scanId)
            return scan;
    return std::nullopt;
}

} // namespace brc
