// The one-level undo of bulk tag and reading changes, which survives a relaunch through
// tags.previous.json and metadata.previous.json, and the search for tags whose videos are gone.

#include "BackgroundWork.h"
#include "JsonFile.h"
#include "Library.h"
#include "VolumeMap.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <memory>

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
QSet<QString> liveTags(const TagStore& tags, const OrphanCheck& plan, const std::vector<char>& exists)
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
        live.insert(spelling.toLower());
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
OrphanCheck planCheck(const TagStore& tags, const QHash<QString, QString>& mountPoints)
{
    OrphanCheck plan;
    plan.keys.reserve(tags.size());
    plan.paths.reserve(tags.size());
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const QString& key = it.key();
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

void Library::deleteUndoFiles()
{
    QFile::remove(supportFile(undoTagsFileName));
    QFile::remove(supportFile(undoReadingsFileName));
}

void Library::recordUndo(const QString& label)
{
    m_undoable = UndoSnapshot{label, m_tags, m_facts.byKey};
    emit undoableChanged();
    // The results are not looked at: a file that cannot be written keeps its previous content.
    writeTagStore(supportFile(undoTagsFileName), m_tags);
    writeJSONAtomically(supportFile(undoReadingsFileName), m_facts.toJson(), true);
}

bool Library::undoLastChange()
{
    TagStore snapshotTags;
    std::optional<QHash<QString, QStringList>> snapshotFacts;
    if (m_undoable) {
        snapshotTags = m_undoable->tags;
        snapshotFacts = m_undoable->facts;
    } else {
        // After a relaunch the snapshot lives only in the two files.
        snapshotTags = readTagStore(supportFile(undoTagsFileName)).value_or(TagStore());
        if (snapshotTags.isEmpty())
            return false;
        // A readings file that does not decode leaves the readings as they are.
        if (auto facts = readJSON<MetadataFacts>(supportFile(undoReadingsFileName), MetadataFacts::fromJson))
            snapshotFacts = facts->byKey;
    }

    m_undoable.reset();
    emit undoableChanged();

    // A metadata-like tag does not come back as a tag when the video has it as a reading after
    // the undo. Only the readings that will stand are compared: comparing with the readings of
    // the change being undone would drop a tag whose reading the undo then takes away, losing it.
    TagStore restored;
    if (snapshotFacts) {
        m_facts = MetadataFacts(*snapshotFacts);
        emit factsChanged();
        saveReadings();
    }
    restored = MetadataSplit::dropReadingDuplicates(snapshotTags, m_facts.byKey);
    replaceTags(std::move(restored));
    saveTags();
    deleteUndoFiles();
    return true;
}

void Library::findOrphanedTags(std::function<void(const QStringList& tags)> done)
{
    const TagStore tags = m_tags;
    const QStringList sortedTags = m_sortedTags;
    const QHash<QString, QString> mountPoints = presentMountPoints();
    const QUuid context = m_profileContext;
    QPointer<Library> self(this);
    QThreadPool::globalInstance()->start([=, done = std::move(done)]() mutable {
        auto plan = std::make_shared<OrphanCheck>(planCheck(tags, mountPoints));
        QStringList paths = plan->paths;
        checkPathsExist(std::move(paths), [=, done = std::move(done)](std::vector<char> exists) mutable {
            const QSet<QString> live = liveTags(tags, *plan, exists);
            QStringList orphaned;
            for (const QString& tag : sortedTags)
                if (!live.contains(tag.toLower()))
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
    recordUndo(QStringLiteral("clearing orphaned tags"));
    const TagStore tags = m_tags;
    const QHash<QString, QString> mountPoints = presentMountPoints();
    const QUuid context = m_profileContext;
    QPointer<Library> self(this);
    QThreadPool::globalInstance()->start([=, done = std::move(done)]() mutable {
        auto plan = std::make_shared<OrphanCheck>(planCheck(tags, mountPoints));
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
                // The store may have changed meanwhile: exactly the listed keys go.
                TagStore current = library.m_tags;
                for (const QString& key : gone)
                    current.remove(key);
                library.replaceTags(std::move(current));
                library.saveTags();
                done(int(gone.size()));
            });
        });
    });
}

} // namespace brc
