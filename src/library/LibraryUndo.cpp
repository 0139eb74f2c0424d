// The one-level undo of bulk tag and reading changes, which survives a relaunch through
// tags.previous.json and metadata.previous.json, and the search for tags whose videos are gone.

#include "BackgroundWork.h"
#include "DiskWork.h"
#include "JsonFile.h"
#include "JsonSalvage.h"
#include "JsonStreamWriter.h"
#include "Library.h"
#include "TextFormat.h"
#include "VolumeMap.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <future>
#include <memory>
#include <system_error>

namespace brc {

namespace {

// Where the videos of a tag store lie on this machine.
struct OrphanCheck {
    QStringList keys;    // the keys whose files are checked
    QStringList paths;   // their files, in the same order
    QStringList unknown; // keys on a volume that is not mounted: not known to be gone
};

// The lower-cased tags of the videos whose files exist or cannot be checked. Most videos share a
// few hundred spellings: each spelling is lower-cased once.
QSet<QString> liveTags(const TagTable& tags, const OrphanCheck& plan, const std::vector<char>& exists)
{
    QSet<QString> spellings;
    auto add = [&](const QString& key) {
        const auto it = tags.constFind(key);
        if (it != tags.cend())
            for (const QString& tag : it.value())
                spellings.insert(tag);
    };
    for (qsizetype i = 0; i < plan.keys.size(); ++i)
        if (exists[size_t(i)])
            add(plan.keys.at(i));
    for (const QString& key : plan.unknown)
        add(key);
    QSet<QString> live;
    live.reserve(spellings.size());
    for (const QString& spelling : std::as_const(spellings))
        live.insert(tagIdentity(spelling));
    return live;
}

// The mount points of the volumes that are really there, by name (first of each name).
QHash<QString, QString> presentMountPoints()
{
    QHash<QString, QString> points;
    for (const MountedVolume& volume : mountTable()->volumes())
        if (!points.contains(volume.name) && QFileInfo(volume.mountPoint).isDir())
            points.insert(volume.name, volume.mountPoint);
    return points;
}

// A key that begins with "/" is its own file; any other key names a volume by its first
// component and lies on it when that volume is mounted. A key of a volume that is not mounted
// cannot be checked (a share that is away for now would otherwise lose every tag).
OrphanCheck planCheck(const TagTable& tags, const QHash<QString, QString>& mountPoints)
{
    OrphanCheck plan;
    plan.keys.reserve(tags.size());
    plan.paths.reserve(tags.size());
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const QString key = it.key();
        if (key.startsWith(u'/')) {
            plan.keys.append(key);
            plan.paths.append(key);
            continue;
        }
        const qsizetype slash = key.indexOf(u'/');
        const QString name = slash < 0 ? key : key.first(slash);
        const auto point = mountPoints.constFind(name);
        if (name.isEmpty() || point == mountPoints.cend()) {
            plan.unknown.append(key);
            continue;
        }
        plan.keys.append(key);
        plan.paths.append(point.value() + (slash < 0 ? QString() : key.sliced(slash)));
    }
    return plan;
}

} // namespace

namespace {

constexpr auto snapshotKey = "snapshot";
constexpr auto labelKey = "label";
constexpr auto videosKey = "videos";

// The record of a finished snapshot: its label, its id and the videos the change touched.
struct UndoRecord {
    QString label;
    QString id;
    QSet<QString> videos;

    static std::optional<UndoRecord> fromJson(const QJsonValue& json)
    {
        const QJsonObject o = json.toObject();
        const QJsonValue label = o.value(QLatin1String(labelKey));
        const QJsonValue id = o.value(QLatin1String(snapshotKey));
        const QJsonValue videos = o.value(QLatin1String(videosKey));
        if (!label.isString() || !id.isString() || !videos.isArray())
            return std::nullopt;
        UndoRecord record{label.toString(), id.toString(), {}};
        for (const QJsonValue& video : videos.toArray()) {
            if (!video.isString())
                return std::nullopt;
            record.videos.insert(video.toString());
        }
        return record;
    }
};

// Every video whose tags or readings differ between a snapshot and now.
QSet<QString> touchedVideos(const TagTable& tagsBefore, const TagTable& tagsNow,
                            const QHash<QString, QStringList>& factsBefore,
                            const QHash<QString, QStringList>& factsNow)
{
    QSet<QString> touched;
    // The tags by their bytes and numbers: only the keys that differ are made into text.
    for (auto it = tagsBefore.cbegin(); it != tagsBefore.cend(); ++it) {
        const auto now = tagsNow.findBytes(it.keyBytes());
        if (now == tagsNow.cend() || !(*now == *it))
            touched.insert(it.key());
    }
    for (auto it = tagsNow.cbegin(); it != tagsNow.cend(); ++it)
        if (!tagsBefore.containsBytes(it.keyBytes()))
            touched.insert(it.key());
    auto compare = [&](const QHash<QString, QStringList>& before, const QHash<QString, QStringList>& now) {
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (now.value(it.key()) != it.value())
                touched.insert(it.key());
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!before.contains(it.key()))
                touched.insert(it.key());
    };
    compare(factsBefore, factsNow);
    return touched;
}

// The record of a finished snapshot as undo.previous.json holds it: its label, its id and the
// touched videos in order, in JSON's indented form. Written straight to the sink: a change to many
// videos names them all, and building a JSON document first cost more than the whole write.
bool writeUndoRecord(const QString& label, const QString& id, const QSet<QString>& touched,
                     const ByteSink& sink)
{
    QStringList videos(touched.begin(), touched.end());
    videos.sort();
    JsonStreamWriter out(sink);
    // The keys in a JSON object's order: label, snapshot, videos.
    out.put("{\n    \"");
    out.put(labelKey);
    out.put("\": ");
    out.putString(label);
    out.put(",\n    \"");
    out.put(snapshotKey);
    out.put("\": ");
    out.putString(id);
    out.put(",\n    \"");
    out.put(videosKey);
    out.put("\": [");
    bool first = true;
    for (const QString& video : std::as_const(videos)) {
        out.put(first ? "\n        " : ",\n        ");
        first = false;
        out.putString(video);
    }
    out.put("\n    ]\n}\n");
    return out.flush();
}

// The id a readings snapshot file was written with; empty for files of an older version.
QString snapshotIdOf(const QJsonValue& readings)
{
    return readings.toObject().value(QLatin1String(snapshotKey)).toString();
}

} // namespace

void Library::deleteUndoFiles()
{
    // The record first: snapshot files without it are never taken for a finished change.
    QFile::remove(supportFile(undoRecordFileName));
    QFile::remove(supportFile(undoTagsFileName));
    QFile::remove(supportFile(undoReadingsFileName));
    if (!m_diskUndoLabel.isEmpty()) {
        m_diskUndoLabel.clear();
        emit undoableChanged();
    }
}

QString Library::undoLabel() const
{
    return m_undoable ? m_undoable->label : m_diskUndoLabel;
}

QString Library::readUndoLabel() const
{
    if (auto record = readJSON<UndoRecord>(supportFile(undoRecordFileName), UndoRecord::fromJson)) {
        auto readings = readJSON<QJsonValue>(supportFile(undoReadingsFileName),
                                             [](const QJsonValue& json) { return std::optional(json); });
        return readings && snapshotIdOf(*readings) == record->id ? record->label : QString();
    }
    // Files of an older version carry no label but can still be undone.
    const QFileInfo tags(supportFile(undoTagsFileName));
    auto readings = readJSON<QJsonValue>(supportFile(undoReadingsFileName),
                                         [](const QJsonValue& json) { return std::optional(json); });
    const bool olderFiles =
        tags.isFile() && tags.size() > 2 && (!readings || snapshotIdOf(*readings).isEmpty());
    return olderFiles ? QStringLiteral("last change") : QString();
}

void Library::checkUndoRecord()
{
    const QString path = supportFile(undoRecordFileName);
    Damage damage;
    const std::optional<QJsonValue> json = readJsonLeniently(path, damage);
    if (!json && !damage.any())
        return; // no record
    if (!damage.any() && UndoRecord::fromJson(*json))
        return;
    if (!damage.any())
        damage.notJson = true;
    noteDamaged(path, damage, QStringLiteral("the last change can no longer be undone"));
}

void Library::recordUndo(const QString& label)
{
    ensureLoaded();
    m_undoable = UndoSnapshot{label, m_tags, m_facts.byKey, std::nullopt,
                              QUuid::createUuid().toString(QUuid::WithoutBraces)};
    m_diskUndoLabel.clear();
    emit undoableChanged();
    // The record goes first and the readings carry the snapshot's id, so that a write that fails
    // half-way never pairs these tags with the readings or the record of another change.
    const QString recordPath = supportFile(undoRecordFileName);
    QFile::remove(recordPath);
    const QString tagsPath = supportFile(undoTagsFileName);
    const QString readingsPath = supportFile(undoReadingsFileName);
    QJsonObject readings = m_facts.toJson().toObject();
    readings.insert(QLatin1String(snapshotKey), m_undoable->id);
    // While tags.json is known to hold the store, a copy of it is the snapshot.
    takeSaveOutcomes();
    const QString current = bundleTagsPath();
    const bool fileHoldsTheStore =
        m_profileOpen && m_tagsFileStamp && fileStampOf(current) == m_tagsFileStamp;
    m_undoFilesWritten = !QFileInfo::exists(recordPath) && saveFile(tagsPath, [&] {
        return fileHoldsTheStore ? copyFileAtomically(current, tagsPath) : writeTagTable(tagsPath, m_tags);
    }) && saveFile(readingsPath, [&] { return writeJSONAtomically(readingsPath, readings, true); });
}

void Library::finishUndoRecord()
{
    ensureLoaded();
    if (closeUndoRecord()) {
        const QString path = supportFile(undoRecordFileName);
        saveFile(path, [&] {
            return writeFileAtomically(path, [this](const ByteSink& sink) {
                return writeUndoRecord(m_undoable->label, m_undoable->id, *m_undoable->videos, sink);
            });
        });
    }
}

void Library::saveReadingsAndFinishUndoRecord()
{
    ensureLoaded();
    const QString path = supportFile(undoRecordFileName);
    if (!m_profileOpen || m_batchDepth > 0 || !m_undoable || m_undoable->videos || !m_undoFilesWritten ||
        !keepAsideBeforeReplacing(path)) {
        saveReadings();
        finishUndoRecord();
        return;
    }
    // The record is made, written and flushed to the disk on a thread of its own while the readings'
    // file is, so that the two wait for the disk at once; it is put in place only once the readings
    // have landed, as finishUndoRecord after saveReadings would. The thread works out what the change
    // touched from copies of the snapshot and of the tags and readings as they stand now.
    struct Staged {
        QSet<QString> touched;
        std::expected<StagedFileWrite, QString> file;
    };
    const auto stage = [path, label = m_undoable->label, id = m_undoable->id, tagsBefore = m_undoable->tags,
                        factsBefore = m_undoable->facts, tagsNow = m_tags, factsNow = m_facts.byKey]() {
        QSet<QString> touched = touchedVideos(tagsBefore, tagsNow, factsBefore, factsNow);
        auto file = [&]() -> std::expected<StagedFileWrite, QString> {
            std::expected<StagedFileWrite, QString> staged = StagedFileWrite::stage(
                path, [&](const ByteSink& sink) { return writeUndoRecord(label, id, touched, sink); });
            if (staged)
                if (const std::optional<QString> failure = staged->flush())
                    return std::unexpected(*failure);
            return staged;
        }();
        return Staged{std::move(touched), std::move(file)};
    };
    std::future<Staged> staging;
    try {
        staging = std::async(std::launch::async, stage);
    } catch (const std::system_error&) {
        // No thread to be had: the record is written after the readings, on this thread.
        saveReadings();
        finishUndoRecord();
        return;
    }
    const QString id = m_undoable->id;
    saveReadings();
    Staged staged = staging.get();
    // What answered the readings' signals may have closed or replaced the snapshot meanwhile: the
    // record made here then belongs to no open change, and is dropped with its file.
    if (!m_undoable || m_undoable->id != id || m_undoable->videos)
        return;
    m_undoable->videos = std::move(staged.touched);
    noteSaveOutcome(path, staged.file ? staged.file->commit() : std::optional(staged.file.error()));
}

bool Library::closeUndoRecord()
{
    if (!m_undoable || m_undoable->videos)
        return false;
    m_undoable->videos = touchedVideos(m_undoable->tags, m_tags, m_undoable->facts, m_facts.byKey);
    return m_undoFilesWritten;
}

bool Library::undoLastChange()
{
    ensureLoaded();
    TagTable snapshotTags;
    std::optional<QHash<QString, QStringList>> snapshotFacts;
    std::optional<QSet<QString>> videos;
    if (m_undoable) {
        finishUndoRecord();
        snapshotTags = m_undoable->tags;
        snapshotFacts = m_undoable->facts;
        videos = m_undoable->videos;
    } else {
        // After a relaunch the snapshot lives only in the files.
        auto record = readJSON<UndoRecord>(supportFile(undoRecordFileName), UndoRecord::fromJson);
        auto readings = readJSON<QJsonValue>(supportFile(undoReadingsFileName),
                                             [](const QJsonValue& json) { return std::optional(json); });
        const QString readingsId = readings ? snapshotIdOf(*readings) : QString();
        auto tags = readTagTable(supportFile(undoTagsFileName));
        if (record) {
            // The three files must be of one change.
            if (!tags || readingsId != record->id)
                return false;
            videos = record->videos;
        } else {
            // A snapshot whose change never finished, or older files that hold no tags.
            if (!readingsId.isEmpty() || !tags || tags->isEmpty())
                return false;
        }
        snapshotTags = tags ? *tags : TagTable();
        // A readings file that does not decode leaves the readings as they are.
        if (readings)
            if (auto facts = MetadataFacts::fromJson(*readings))
                snapshotFacts = facts->byKey;
    }

    m_undoable.reset();
    emit undoableChanged();

    if (!videos) {
        // Snapshot files of an older version: the whole store comes back, as it did then.
        if (snapshotFacts) {
            m_facts = MetadataFacts(*snapshotFacts);
            emit factsChanged();
            saveReadings();
        }
        // A metadata-like tag does not come back as a tag when the video has it as a reading
        // after the undo. Only the readings that will stand are compared: comparing with the
        // readings of the change being undone would drop a tag whose reading the undo then takes
        // away, losing it.
        replaceTags(MetadataSplit::dropReadingDuplicates(snapshotTags.toStore(), m_facts.byKey));
        saveTags();
        deleteUndoFiles();
        return true;
    }

    // Only the videos the change touched go back; edits made since on any other video stay.
    if (snapshotFacts) {
        QHash<QString, QStringList> facts = m_facts.byKey;
        for (const QString& key : std::as_const(*videos)) {
            if (snapshotFacts->contains(key))
                facts.insert(key, snapshotFacts->value(key));
            else
                facts.remove(key);
        }
        m_facts = MetadataFacts(facts);
        emit factsChanged();
        saveReadings();
    }
    TagStore back;
    for (const QString& key : std::as_const(*videos))
        if (snapshotTags.contains(key))
            back.insert(key, snapshotTags.value(key));
    back = MetadataSplit::dropReadingDuplicates(back, m_facts.byKey);
    TagTable tags = m_tags;
    for (const QString& key : std::as_const(*videos)) {
        if (back.contains(key))
            tags.insert(key, back.value(key));
        else
            tags.remove(key);
    }
    replaceTags(std::move(tags));
    saveTags();
    deleteUndoFiles();
    return true;
}

void Library::findOrphanedTags(std::function<void(const QStringList& tags)> done)
{
    ensureLoaded();
    const TagTable tags = m_tags;
    const QStringList sortedTags = m_sortedTags;
    const QUuid context = m_profileContext;
    QPointer<Library> self(this);
    // Whether each volume is there is asked on the worker too: the mount point of a share that
    // stopped answering does not answer either.
    runDiskWork(DiskWork::fileChecks, [=, done = std::move(done)]() mutable {
        auto plan = std::make_shared<OrphanCheck>(planCheck(tags, presentMountPoints()));
        QStringList paths = plan->paths;
        checkPathsExist(std::move(paths), [=, done = std::move(done)](std::vector<char> exists) mutable {
            const QSet<QString> live = liveTags(tags, *plan, exists);
            QStringList orphaned;
            for (const QString& tag : sortedTags)
                if (!live.contains(tagIdentity(tag)))
                    orphaned.append(tag);
            // Tags of a profile that is no longer open are no answer about the open one.
            postToGui(self, [orphaned, context, done = std::move(done)](Library& library) {
                done(library.m_profileContext == context ? orphaned : QStringList());
            });
        });
    });
}

void Library::clearOrphanedTags(std::function<void(int removed)> done)
{
    ensureLoaded();
    const TagTable tags = m_tags;
    const QUuid context = m_profileContext;
    QPointer<Library> self(this);
    // Whether each volume is there is asked on the worker too: the mount point of a share that
    // stopped answering does not answer either.
    runDiskWork(DiskWork::fileChecks, [=, done = std::move(done)]() mutable {
        auto plan = std::make_shared<OrphanCheck>(planCheck(tags, presentMountPoints()));
        QStringList paths = plan->paths;
        checkPathsExist(std::move(paths), [=, done = std::move(done)](std::vector<char> exists) mutable {
            QStringList gone;
            for (qsizetype i = 0; i < plan->keys.size(); ++i)
                if (!exists[size_t(i)])
                    gone.append(plan->keys.at(i));
            postToGui(self, [gone, context, done = std::move(done)](Library& library) {
                // The keys were found in another profile's tags: they say nothing about these.
                if (gone.isEmpty() || library.m_profileContext != context) {
                    done(0);
                    return;
                }
                // The snapshot is taken now, of the store as it stands, and only when something
                // goes: a clean-up that changes nothing must not replace the undo of a change before.
                library.recordUndo(QStringLiteral("clearing orphaned tags"));
                // The store may have changed meanwhile: exactly the listed keys go.
                TagTable current = library.m_tags;
                for (const QString& key : gone)
                    current.remove(key);
                library.replaceTags(std::move(current));
                library.saveTags();
                library.finishUndoRecord();
                done(int(gone.size()));
            });
        });
    });
}

} // namespace brc
