// The library's side of share publishing:
// the quiet-period timer, publishing only what changed, accepting a result only
// for the profile it was made for, and the other profiles' tag files.

#include "BackgroundWork.h"
#include "DiskWork.h"
#include "JsonFile.h"
#include "Library.h"
#include "ProfileBundle.h"
#include "Support.h"
#include "TextFormat.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>

namespace brc {

namespace {

// Rewrites the two publishing fields of a profile's manifest, keeping every other field, when
// the manifest exists and decodes.
void recordPublishInManifest(const QString& profile, const QString& root, double publishedAt, bool clean)
{
    const QString path = ProfileBundle::bundlePath(profile, root) + QLatin1Char('/') +
                         QLatin1String(ProfileBundle::manifestFileName);
    auto bytes = readFileBytes(path);
    if (!bytes)
        return;
    const std::optional<QJsonValue> json = parseJSON(*bytes);
    if (!json || !ProfileBundle::Manifest::fromJson(*json))
        return;
    QJsonObject object = json->toObject();
    object.insert(QStringLiteral("lastPublishedAt"), publishedAt);
    object.insert(QStringLiteral("publishedClean"), clean);
    writeJSONAtomically(path, object, true);
}

} // namespace

void Library::scheduleAutoPublish()
{
    if (!m_profileOpen)
        return;
    m_autoPublish.start(); // a restart cancels the pending run: a burst of saves publishes once
}

void Library::publishIfDirty()
{
    ensureLoaded();
    if (!m_tagsDirty || !m_profileOpen || !m_publisher)
        return;
    if (m_publishRunning) {
        // Looked at again when the running publish is done.
        m_publishAgain = true;
        return;
    }
    const QUuid context = m_profileContext;
    publishShareTags([this, context](const PublishResult& result) {
        // publishedClean is as the publish has just set it.
        const bool accepted = m_profileContext == context && !result.written.isEmpty() &&
                              result.notes.isEmpty() && m_publishedClean;
        if (accepted)
            m_tagsDirty = false;
        emit publishFinished(accepted);
    });
}

void Library::publishShareTags(std::function<void(const PublishResult&)> done)
{
    ensureLoaded();
    if (!m_profileOpen || !m_publisher) {
        done(PublishResult{});
        return;
    }
    if (m_publishRunning) {
        m_queuedPublishes.push_back(std::move(done));
        return;
    }
    startPublish(std::move(done));
}

void Library::startPublish(std::function<void(const PublishResult&)> done)
{
    ensureLoaded();
    m_publishRunning = true;
    setPublishing(true, m_publishedClean, m_lastPublishedAt);

    const QUuid context = m_profileContext;
    const quint64 generation = m_tagsGeneration;
    const QString profile = m_person;
    const QString device = m_device;
    const std::shared_ptr<SharePublisher> publisher = m_publisher;
    QPointer<Library> self(this);
    // The snapshot goes to the worker alone and is let go of there: after an edit it is the last
    // copy of the whole table, whose freeing would hold the window for as long as a large
    // library takes to free.
    runDiskWork(DiskWork::shareWrites, [=, published = m_tags, done = std::move(done)]() mutable {
        // The writer speaks the stores of the share files.
        TagStore onShares = shareEntriesOf(published);
        published.clear();
        QHash<QString, TagStore> byShare = groupByShare(onShares);
        const PublishRequest request{profile, device, std::move(onShares), std::move(byShare)};
        const PublishResult result = publisher->publish(request);
        postToGui(self, [=, done = std::move(done)](Library& library) mutable {
            library.finishPublish(result, context, generation, profile, device, std::move(done));
        });
    });
}

void Library::finishPublish(const PublishResult& result, const QUuid& context, quint64 generation,
                            const QString& profile, const QString& device,
                            std::function<void(const PublishResult&)> done)
{
    m_publishRunning = false;
    const bool sameProfile = m_profileContext == context;
    if (!result.written.isEmpty()) {
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Tags edited meanwhile (even edited back) are published again; a device renamed
        // meanwhile has its tags under another file name now.
        const bool clean =
            sameProfile && m_tagsGeneration == generation && m_device == device && result.notes.isEmpty();
        // A result for a profile that is no longer open changes only that profile's manifest.
        if (sameProfile)
            setPublishing(false, clean, now);
        recordPublishInManifest(profile, m_support, now, clean);
    } else if (sameProfile) {
        setPublishing(false, m_publishedClean, m_lastPublishedAt);
    }

    done(result);

    if (!m_queuedPublishes.empty()) {
        auto next = std::move(m_queuedPublishes.front());
        m_queuedPublishes.erase(m_queuedPublishes.begin());
        publishShareTags(std::move(next));
    } else if (m_publishAgain) {
        m_publishAgain = false;
        publishIfDirty();
    }
}

QList<Library::ProfileTagFile> Library::otherProfileTagFiles() const
{
    const std::optional<QString> current =
        m_profileOpen ? std::optional<QString>(slugify(m_person)) : std::nullopt;
    QList<ProfileTagFile> files;
    for (const QString& slug : ProfileBundle::listBundles(m_support)) {
        if (current && slug == *current)
            continue;
        files.append({slug, ProfileBundle::bundlePath(slug, m_support) + QLatin1Char('/') +
                                QLatin1String(tagsFileName)});
    }
    return files;
}

} // namespace brc
