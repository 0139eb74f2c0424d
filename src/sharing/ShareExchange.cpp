#include "ShareExchange.h"

#include "ShareTagsWriter.h"
#include "ShareWork.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TextFormat.h"
#include "library/TextOrder.h"
#include "library/VolumeMap.h"

#include <QPointer>
#include <algorithm>

namespace brc {

namespace {

QStringList sortedUnion(QStringList a, const QStringList& b)
{
    a.append(b);
    std::sort(a.begin(), a.end(), codePointLess);
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// When the stamps kept here were rebuilt, the lists this device published take back the stamps they
// were published with from its stamps file on each share, before the share is read or written.
void restorePublishedStamps(ShareStamps& stamps, const QString& slug, const ShareVolumes& volumes,
                            const QString& relativePath)
{
    for (const ShareVolume& volume : volumes)
        if (stamps.awaitsShare(slug, volume.name))
            if (std::optional<StampedStore> published = readOwnStamps(volume, relativePath))
                stamps.restorePublished(slug, volume.name, *published);
}

} // namespace

ShareExchange::ShareExchange(Library& library, std::shared_ptr<MountTable> table, QObject* parent)
    : QObject(parent), m_library(library), m_table(std::move(table)),
      m_marks(std::make_shared<ShareMarks>(library.support())),
      m_stamps(std::make_shared<ShareStamps>(library))
{
    // Every change of the tags is looked at when it is made, so that an edit is stamped with its
    // own time, before a collect can replace it.
    connect(&m_library, &Library::tagsChanged, this, [this] {
        m_stamps->observe();
        m_stampsSave.start();
    });
    m_stampsSave.setSingleShot(true);
    m_stampsSave.setInterval(stampsSaveDelayMs);
    connect(&m_stampsSave, &QTimer::timeout, this, &ShareExchange::saveStamps);
    m_stampsRetry.setSingleShot(true);
    m_stampsRetry.setInterval(stampsRetryDelayMs);
    connect(&m_stampsRetry, &QTimer::timeout, this, &ShareExchange::saveStamps);
    // What the tags are before any edit is the ground the first edit is told from; a library that
    // still reads its profile tells it by tagsChanged.
    if (!m_library.loading())
        m_stamps->observe();
    std::weak_ptr<ShareStamps> stamps = m_stamps;
    QPointer<ShareExchange> self(this);
    m_writer = std::make_shared<ShareTagsWriter>(
        m_marks, volumeSource(),
        [stamps](const QString& slug, const ShareVolumes& volumes, const QString& relativePath) {
            const std::shared_ptr<ShareStamps> held = stamps.lock();
            if (!held)
                return StampedStore();
            restorePublishedStamps(*held, slug, volumes, relativePath);
            return held->stampsOf(slug);
        },
        [self](const QList<std::pair<QString, QString>>& leftOut) {
            postBack(self, [leftOut](ShareExchange& exchange) { exchange.tellLeftOut(leftOut); });
        });
    m_library.setSharePublisher(m_writer);
}

ShareExchange::~ShareExchange()
{
    // The stamps may name lists a save on the way is still writing: they land after it.
    if (m_library.tagsSaving())
        m_library.waitForSaves();
    if (m_stamps->flush() == ShareStamps::Flush::done)
        recordWaitingMarks();
    m_library.setSharePublisher(nullptr);
}

void ShareExchange::saveStamps()
{
    switch (m_stamps->flush()) {
    case ShareStamps::Flush::done:
        m_stampsRetry.stop();
        recordWaitingMarks();
        return;
    case ShareStamps::Flush::waiting:
        // After a failed save of tags.json they wait for the next one that succeeds (a change
        // saves again, and so does every collect).
        if (m_library.tagsSaving() && !m_stampsAwaitSave) {
            m_stampsAwaitSave = true;
            m_library.whenTagsSaved([self = QPointer(this)] {
                if (!self)
                    return;
                self->m_stampsAwaitSave = false;
                self->saveStamps();
            });
        }
        return;
    case ShareStamps::Flush::failed:
        m_stampsRetry.start();
        return;
    }
}

void ShareExchange::recordWaitingMarks()
{
    // A profile opened since: its files are read again at its next collect.
    for (const WaitingMarks& waiting : std::exchange(m_marksAfterStamps, {}))
        if (waiting.context == m_library.profileContext())
            m_marks->recordMerged(waiting.slug, waiting.marks);
}

std::function<ShareVolumes()> ShareExchange::volumeSource() const
{
    return [table = m_table] { return presentVolumes(table ? *table : *mountTable()); };
}

ShareVolumes ShareExchange::volumes() const
{
    return volumeSource()();
}

QString ShareExchange::shareTagsPath() const
{
    return share::shareTagsPath(m_library.person(), m_library.device());
}

share::ShareGrouping ShareExchange::groupTagsByShare() const
{
    return share::groupTagsByShare(m_library.tags().toStore());
}

bool ShareExchange::isCurrentProfile(const QString& name) const
{
    return m_library.profileOpen() && slugify(name) == slugify(m_library.person());
}

void ShareExchange::createShareFolders(std::function<void(const QStringList&)> done)
{
    if (!m_library.profileOpen()) {
        done({});
        return;
    }
    const QString folder = share::profileFolder(m_library.person());
    auto volumes = volumeSource();
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        const QStringList made = createFoldersOnShares(folder, networkVolumes(volumes()));
        postBack(self, [made, done = std::move(done)](ShareExchange&) { done(made); });
    });
}

void ShareExchange::clearOwnLeftovers(std::function<void()> done)
{
    const QString tagsFile = share::tagsFileName(m_library.device());
    const QStringList ownNames{tagsFile, share::stampsFileFor(tagsFile)};
    auto volumes = volumeSource();
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        clearOwnLeftoversOnShares(ownNames, networkVolumes(volumes()));
        if (done)
            postBack(self, [done = std::move(done)](ShareExchange&) { done(); });
    });
}

void ShareExchange::collectShareTags(std::function<void(const CollectOutcome&)> done)
{
    if (!m_library.profileOpen()) {
        done({});
        return;
    }
    m_stamps->observe();
    const QUuid context = m_library.profileContext();
    const QString slug = slugify(m_library.person());
    const QString folder = share::profileFolder(m_library.person());
    const QString profile = m_library.person();
    const QString relativePath = shareTagsPath();
    QSet<QString> ownFiles{share::tagsFileName(m_library.device())};
    QSet<QString> ownDevices{slugify(m_library.device())};
    for (const QString& former : m_marks->formerDevices()) {
        ownFiles.insert(share::tagsFileName(former));
        ownDevices.insert(former);
    }
    m_stamps->settleRemovals(ownDevices);
    const ShareMarks::MergeMarks marks = m_marks->merged(slug);
    auto volumes = volumeSource();
    const QStringList keyShares = share::sharesOf(m_library.volumeKeys());
    const double clock = m_stamps->now();
    const std::weak_ptr<ShareStamps> weakStamps = m_stamps;
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        const ShareVolumes present = volumes();
        if (const std::shared_ptr<ShareStamps> stamps = weakStamps.lock())
            restorePublishedStamps(*stamps, slug, present, relativePath);
        const QStringList shares = sortedUnion(keyShares, volumeNames(networkVolumes(present)));
        CollectRead read = collectChangedShareTags(shares, folder, ownFiles, marks, present, profile);
        postBack(self, [=, read = std::move(read), done = std::move(done)](ShareExchange& exchange) {
            Library& library = exchange.m_library;
            if (!library.profileOpen() || library.profileContext() != context) {
                done({});
                return;
            }
            ShareStamps& stamps = *exchange.m_stamps;
            stamps.observe();
            QStringList notes = read.notes;
            const StampReview review = reviewStamps(
                read.entries,
                [&stamps](const QString& key) -> std::optional<double> {
                    if (const std::optional<StampedList> held = stamps.recordOf(key))
                        return held->stamp.at;
                    return std::nullopt;
                },
                clock);
            notes.append(review.notes);
            const TagTable& before = library.tags();
            TagTable after = before;
            int applied = 0;
            // A removal of a video that has no list here takes nothing off and is not kept; the
            // newest of them still outranks the older lists this collect meets for that video.
            QHash<QString, StampedList> passedOver;
            for (qsizetype i = 0; i < read.entries.size(); ++i) {
                const CollectedEntry& entry = read.entries[i];
                const StampedList list{entry.tags, entry.stamp};
                if (entry.stamped) {
                    if (review.refused.contains(i))
                        continue;
                    StampedList held = stamps.recordOf(entry.key).value_or(StampedList{});
                    if (const auto passed = passedOver.constFind(entry.key);
                        passed != passedOver.cend() && isNewer(*passed, held))
                        held = *passed;
                    if (!isNewer(list, held))
                        continue;
                } else if (entry.fillOnly && (entry.tags.isEmpty() || before.contains(entry.key))) {
                    continue;
                }
                if (!stamps.take(entry.key, entry.tags, entry.stamp)) {
                    passedOver.insert(entry.key, list);
                    continue;
                }
                if (entry.tags.isEmpty())
                    after.remove(entry.key);
                else
                    after.insert(entry.key, entry.tags);
                ++applied;
            }
            // What was taken in is in tags.json before anything says it was: the stamps and the
            // marks written first, a kill in between would lose it for good (the marks say the
            // files were taken in, and the stamps would take the old lists for edits made here).
            // Saved only when something changed: an unchanged store has nothing to publish, and
            // publishing it would make the other devices read it again, and so on. A save that
            // failed (this one, or one since an earlier collect) leaves the marks and the stamps as
            // they were, so that the lists are taken in again; the library tells the failure.
            const bool changed = applied > 0 && after != before;
            if (changed)
                library.replaceTags(std::move(after));
            if (changed || library.tagsSaveFailed())
                library.saveTags();
            // The GUI thread goes on while tags.json is written (and any save handed over before,
            // which may hold lists an earlier collect took in); the rest follows once it has landed.
            library.whenTagsSaved([self = QPointer(&exchange), context, slug, applied, notes,
                                   marks = read.marks, newest = read.newest, done = std::move(done)]() mutable {
                if (!self)
                    return;
                ShareExchange& exchange = *self;
                Library& library = exchange.m_library;
                if (library.tagsSaveFailed() || !library.profileOpen() || library.profileContext() != context) {
                    done({applied, notes});
                    return;
                }
                // The marks are recorded when the stamps are: at once, or when they could be written.
                exchange.m_marksAfterStamps.push_back({context, slug, std::move(marks)});
                exchange.saveStamps();
                if (applied > 0) {
                    library.setLastMerge(std::max(library.lastMerge(), newest));
                    library.saveState();
                }
                if (const QString problem = exchange.m_marks->takeProblem(); !problem.isEmpty())
                    notes.prepend(problem);
                done({applied, notes});
            });
        });
    });
}

void ShareExchange::catchUpFromShares(std::function<void()> done)
{
    if (!m_library.profileOpen() || !m_library.tags().isEmpty()) {
        done();
        return;
    }
    const QUuid context = m_library.profileContext();
    fetchPublishedTags(m_library.person(), [this, context, done = std::move(done)](const TagStore& fetched) {
        if (m_library.profileOpen() && m_library.profileContext() == context && m_library.tags().isEmpty()) {
            TagStore adopted;
            m_stamps->observe();
            for (auto it = fetched.cbegin(); it != fetched.cend(); ++it)
                // A video this device knows of (its tags taken off here) is left to the collect.
                if (!it.value().isEmpty() && !m_stamps->recordOf(it.key())) {
                    adopted.insert(it.key(), it.value());
                    // Older than any stamped edit: the collect that follows brings the stamps.
                    m_stamps->take(it.key(), it.value(), ListStamp{});
                }
            // The lists are in tags.json before the stamps that name them: stamps naming lists that
            // a kill or a failed save kept from tags.json would be taken for removals made here
            // (the stamps are not flushed while the save has failed).
            if (!adopted.isEmpty()) {
                m_library.replaceTags(std::move(adopted));
                m_library.saveTags();
            }
            // Once tags.json is written; the GUI thread goes on meanwhile.
            m_library.whenTagsSaved([self = QPointer(this), done = std::move(done)] {
                if (!self)
                    return;
                self->saveStamps();
                done();
            });
            return;
        }
        done();
    });
}

void ShareExchange::syncWithShares(std::function<void()> done)
{
    if (!m_library.profileOpen()) {
        done();
        return;
    }
    const QUuid context = m_library.profileContext();
    auto current = [this, context] { return m_library.profileContext() == context; };
    catchUpFromShares([=, this, done = std::move(done)]() mutable {
        if (!current())
            return done();
        createShareFolders([=, this, done = std::move(done)](const QStringList&) mutable {
            if (!current())
                return done();
            collectShareTags([=, this, done = std::move(done)](const CollectOutcome& outcome) mutable {
                reportTrouble(outcome.notes);
                if (!current())
                    return done();
                publishShareTags([done = std::move(done)](const PublishResult&) { done(); });
            });
        });
    });
}

void ShareExchange::publishShareTags(std::function<void(const PublishResult&)> done)
{
    m_library.publishShareTags(std::move(done));
}

bool ShareExchange::publishAtQuit(int timeoutMs)
{
    bool written = false;
    if (m_library.profileOpen() && m_library.tagsDirty()) {
        TagStore tags = shareEntriesOf(m_library.tags());
        QHash<QString, TagStore> byShare = groupByShare(tags);
        const PublishRequest request{m_library.person(), m_library.device(), std::move(tags), std::move(byShare)};
        written = m_writer->publishWithin(request, timeoutMs).has_value();
    }
    stopWaitingForShares();
    return written;
}

void ShareExchange::fetchPublishedTags(const QString& profile, std::function<void(const TagStore&)> done)
{
    const QString folder = share::profileFolder(profile);
    auto volumes = volumeSource();
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        SharedTags shared = readTagsOnShares(folder, volumes(), profile);
        postBack(self, [shared = std::move(shared), done = std::move(done)](ShareExchange& exchange) {
            exchange.reportTrouble(shared.notes);
            done(shared.tags);
        });
    });
}

void ShareExchange::tagsOfProfile(const QString& profile, std::function<void(const TagStore&)> done)
{
    if (isCurrentProfile(profile)) {
        done(m_library.tags().toStore());
        return;
    }
    const QString path = ProfileBundle::bundlePath(profile, m_library.support()) + QLatin1Char('/') +
                         QLatin1String(Library::tagsFileName);
    const TagStore stored = readTagStore(path).value_or(TagStore());
    if (!stored.isEmpty()) {
        done(stored);
        return;
    }
    fetchPublishedTags(profile, [done = std::move(done)](const TagStore& published) {
        TagStore tags;
        for (auto it = published.cbegin(); it != published.cend(); ++it)
            if (!it.value().isEmpty())
                tags.insert(it.key(), it.value());
        done(tags);
    });
}

MetadataFacts ShareExchange::readingsOfProfile(const QString& profile) const
{
    if (isCurrentProfile(profile))
        return m_library.facts();
    return readJSONOrDefault<MetadataFacts>(ProfileBundle::bundlePath(profile, m_library.support()) +
                                                QLatin1Char('/') + QLatin1String(MetadataFacts::fileName),
                                            MetadataFacts::fromJson, MetadataFacts());
}

void ShareExchange::sharedPeople(std::function<void(const QList<SharePerson>&)> done)
{
    scanPeople(1, std::move(done));
}

void ShareExchange::scanPeople(int retries, std::function<void(const QList<SharePerson>&)> done)
{
    const QUuid context = m_library.profileContext();
    const QStringList keyShares = share::sharesOf(m_library.volumeKeys());
    auto volumes = volumeSource();
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        const ShareVolumes present = volumes();
        QList<SharePerson> people =
            scanSharePeople(sortedUnion(keyShares, volumeNames(networkVolumes(present))), present);
        postBack(self,
                 [=, people = std::move(people), done = std::move(done)](ShareExchange& exchange) mutable {
                     // Another profile opened meanwhile may lie on other shares: ask again for it.
                     if (exchange.m_library.profileContext() != context && retries > 0)
                         return exchange.scanPeople(retries - 1, std::move(done));
                     done(people);
                 });
    });
}

void ShareExchange::moveFolderOnShares(const QString& from, const QString& to, const QString& newName,
                                       std::function<void(const QStringList&)> done)
{
    auto volumes = volumeSource();
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        const QStringList moved = brc::moveFolderOnShares(from, to, volumes(), newName);
        postBack(self, [moved, done = std::move(done)](ShareExchange&) { done(moved); });
    });
}

void ShareExchange::removeFolderOnShares(const QString& folder,
                                         std::function<void(const FolderRemoval&)> done)
{
    auto volumes = volumeSource();
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        const FolderRemoval outcome = brc::removeFolderOnShares(folder, volumes());
        postBack(self, [outcome, done = std::move(done)](ShareExchange&) { done(outcome); });
    });
}

void ShareExchange::renameDeviceFiles(const QString& from, const QString& to,
                                      std::function<void(const QStringList&)> done)
{
    auto volumes = volumeSource();
    QPointer<ShareExchange> self(this);
    runShareWork([=, done = std::move(done)]() mutable {
        const QStringList moved = brc::renameDeviceFiles(from, to, volumes());
        postBack(self, [moved, done = std::move(done)](ShareExchange&) { done(moved); });
    });
}

QStringList ShareExchange::reportTrouble(const QStringList& notes)
{
    QStringList fresh;
    for (const QString& note : notes)
        if (!m_reported.contains(note)) {
            m_reported.insert(note);
            fresh.append(note);
        }
    if (!fresh.isEmpty())
        emit troubleFound(fresh);
    return fresh;
}

void ShareExchange::setMaxEntriesPerFile(qsizetype count)
{
    m_writer->setMaxEntriesPerFile(count);
}

void ShareExchange::tellLeftOut(const QList<std::pair<QString, QString>>& leftOut)
{
    // Once per share and run: the file stays cut at every publish until the library shrinks, and
    // the numbers move with every edit.
    QStringList fresh;
    for (const auto& [share, text] : leftOut)
        if (!m_toldLeftOut.contains(share)) {
            m_toldLeftOut.insert(share);
            fresh.append(text);
        }
    if (!fresh.isEmpty())
        emit publishedInPart(fresh);
}

void ShareExchange::markReported(const QStringList& notes)
{
    for (const QString& note : notes)
        m_reported.insert(note);
}

} // namespace brc

#include "moc_ShareExchange.cpp"
