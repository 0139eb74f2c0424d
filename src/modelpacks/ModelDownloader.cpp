/*
 * Carries out the operations on model packs (install, switch to a kept version, forget one,
 * remove) and holds the state that the user interface shows. Slow work runs in a thread pool on
 * copies of the members, and its outcome is posted back to the object, which then changes its
 * state and emits signals. A pack operation must first pass beginModelOperation, and each of its
 * endings calls endOperation before finishing its promise. The returned futures carry no result:
 * success or failure is read from the state and the notes. After an operation the kept list is
 * read from disk again, so it shows what is really there.
 */
#include "modelpacks/ModelDownloader.h"

#include "BuildPaths.h"
#include "library/BackgroundWork.h"
#include "library/JsonFile.h"
#include "modelpacks/PackChecks.h"
#include "modelpacks/PackTime.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QUuid>

namespace brc {

namespace {

// QPromise can only be moved, so it is shared between the caller and the callbacks that finish it
// later. If the last holder goes away without finishing it, Qt cancels the future.
std::shared_ptr<QPromise<void>> startedPromise()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    return promise;
}

// For an operation refused before it began: the caller gets a future that has already ended, and
// the reason is in the state.
QFuture<void> finished(const std::shared_ptr<QPromise<void>>& promise)
{
    promise->finish();
    return promise->future();
}

} // namespace

QUrl ModelDownloader::defaultCatalogueURL()
{
    return QUrl(QStringLiteral(
        "https://github.com/brindlecast/brindlecast/releases/latest/download/ai-bundles.json"));
}

QUrl ModelDownloader::catalogueAddress()
{
    return resolveCatalogueAddress(qEnvironmentVariable("BRC_CATALOGUE"),
                                   currentSettings().value(QStringLiteral("catalogue")), localCatalogues());
}

// The first usable source wins: the variable, then the setting, then the first local file that
// exists, then the default address. Text of blanks alone counts as not set.
QUrl ModelDownloader::resolveCatalogueAddress(const QString& variable, const QString& setting,
                                              const QStringList& localFiles)
{
    QString text = variable.trimmed();
    if (text.isEmpty())
        text = setting.trimmed();
    if (text.isEmpty()) {
        for (const QString& file : localFiles)
            if (QFileInfo(file).isFile())
                return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
        return defaultCatalogueURL();
    }
    // An absolute path such as "/tmp/list.json" becomes a file URL; parsed as a plain URL it would
    // have no scheme. Other text is taken as a URL as it stands.
    if (text.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(text);
    return QUrl(text);
}

// The macro has to be a string literal, as it is joined to the rest of the path at compile time.
// When it is empty there is no build folder to look in.
QStringList ModelDownloader::localCatalogues()
{
    if (QLatin1String(BRC_BUILD_DIR).isEmpty())
        return {};
    return {QStringLiteral(BRC_BUILD_DIR "/packs/release/ai-bundles-local.json")};
}

ModelDownloader::ModelDownloader(QString root, std::shared_ptr<ModelTransport> transport, PrepareHook prepare,
                                 QUrl catalogueURL, QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_transport(std::move(transport)),
      m_prepare(std::move(prepare)), m_catalogueURL(std::move(catalogueURL)),
      m_counter(std::make_shared<InferenceCounter>())
{
    // Two threads let a catalogue refresh, which does not claim the operation slot, run beside the
    // one pack operation.
    m_pool.setMaxThreadCount(2);
    m_inferenceWatch.setInterval(250);
    connect(&m_inferenceWatch, &QTimer::timeout, this, &ModelDownloader::watchInference);
    // What killed saves left beside "models/selected.json" (the other files there are written by
    // the pack operations, which recover their own leftovers).
    for (const QString& file :
         recoverInterruptedWrites(QFileInfo(m_root + u'/' + ModelRegistry::fileName).path()))
        m_troubles.append(StorageTrouble::restoredAfterKill(file));
    // The order counts: interrupted writes are recovered first, then the registry file is tested
    // for damage, and only then is it loaded.
    if (std::optional<StorageTrouble> damaged = ModelRegistry::keepDamageAside(m_root))
        m_troubles.append(std::move(*damaged));
    m_registry = ModelRegistry::load(m_root);
    m_kept = listKeptVersions(m_root);
}

ModelDownloader::~ModelDownloader()
{
    finishWork();
}

// True means that the pool is empty, not that an operation has ended: install starts its second
// piece of work from a posted callback, and callbacks still have to be delivered to this object.
bool ModelDownloader::finishWork(int timeoutMs)
{
    return m_pool.waitForDone(timeoutMs);
}

// Runs `work` on a pool thread and passes its result to `then` by way of postToGui. `work` must
// not touch members, so callers capture copies of what it needs. The QPointer keeps a late result
// from reaching a downloader that has been deleted.
template <class Work, class Then> void ModelDownloader::inBackground(Work work, Then then)
{
    QPointer<ModelDownloader> self(this);
    m_pool.start([self, work = std::move(work), then = std::move(then)]() mutable {
        auto outcome = work();
        postToGui(self, [then = std::move(then), outcome = std::move(outcome)](ModelDownloader&) mutable {
            then(std::move(outcome));
        });
    });
}

// Equal states send no signal, so repeated progress values cost no redraw. The member is set
// before the signal, so a slot that reads it sees the new state.
void ModelDownloader::setState(const State& state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void ModelDownloader::setRegistry(const ModelRegistry& registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    emit registryChanged();
}

// Works from the disk instead of editing the list in memory, so a failed operation that changed
// something is shown too. The list has a fixed order (time, then token), which makes the
// comparison meaningful.
void ModelDownloader::refreshKept()
{
    auto kept = listKeptVersions(m_root);
    if (kept == m_kept)
        return;
    m_kept = std::move(kept);
    emit keptChanged();
}

// Called after failed operations as well as successful ones, because files may have changed before
// the failure.
void ModelDownloader::countRevision()
{
    ++m_revision;
    emit revisionChanged();
    if (onArtifactsChanged)
        onArtifactsChanged();
}

// The counter and the slot are both released before the signal, so a slot connected to it can
// start the next operation straight away.
void ModelDownloader::endOperation()
{
    m_counter->endPackOperation();
    m_inFlight.reset();
    emit inFlightChanged();
}

// Inference can be reported by the optional hook or by the shared counter; either one is enough.
bool ModelDownloader::inferenceRuns() const
{
    return (isInferring && isInferring()) || m_counter->isInferring();
}

// Clears the "inference is running" refusal once it no longer holds. The timer goes on only while
// that refusal is shown and inference still runs. If another state has replaced the refusal, the
// timer stops and leaves that state alone. The refusal is recognised by its text, so
// beginModelOperation must use the same constant.
void ModelDownloader::watchInference()
{
    const bool refused =
        m_state.kind == State::Kind::failed && m_state.text == QString::fromUtf8(inferringText);
    if (refused && inferenceRuns())
        return;
    m_inferenceWatch.stop();
    if (refused)
        setState(State::idle());
}

// Warnings "a" and "b" with the prefix "Installed, but " give "Installed, but a, and b." An empty
// list removes the note of an earlier operation.
void ModelDownloader::setNote(const QString& bundleID, const QString& prefix, const QStringList& warnings)
{
    if (warnings.isEmpty())
        m_notes.remove(bundleID);
    else
        m_notes.insert(bundleID, prefix + warnings.join(QStringLiteral(", and ")) + QLatin1Char('.'));
}

QFuture<void> ModelDownloader::refreshCatalogue()
{
    // The address is asked for again only while no catalogue is loaded and no operation runs.
    // Entries of a loaded catalogue are later validated against this address, so it must stay the
    // one they came from.
    if (catalogueSource && !m_manifest && !m_inFlight)
        m_catalogueURL = catalogueSource();
    auto promise = startedPromise();
    inBackground(
        [transport = m_transport, url = m_catalogueURL]() -> PackResult<AIBundleManifest> {
            auto body = transport->fetch(url);
            if (!body)
                return std::unexpected(body.error());
            auto manifest = AIBundleManifest::decode(*body);
            if (!manifest)
                return std::unexpected(
                    ModelInstallError::system(QStringLiteral("the document is not a list of model packs")));
            // A catalogue that fails validation is dropped as a whole, before it can replace the
            // one in use.
            if (auto valid = validateCatalogue(manifest->version, manifest->bundles, url); !valid)
                return std::unexpected(valid.error());
            return *manifest;
        },
        [this, promise](PackResult<AIBundleManifest> outcome) {
            // On failure the earlier manifest stays in place, so its packs can still be listed.
            if (outcome) {
                m_manifest = std::move(*outcome);
                emit manifestChanged();
                setRegistry(ModelRegistry::load(m_root));
                setState(State::idle());
            } else {
                setState(State::unavailable(QStringLiteral("could not read the list of downloads: ") +
                                            outcome.error().text()));
            }
            promise->finish();
        });
    return promise->future();
}

std::vector<AIBundle> ModelDownloader::listBundles(AICapability::Feature feature) const
{
    std::vector<AIBundle> bundles;
    if (!m_manifest)
        return bundles;
    const QString raw = AICapability::featureRawValue(feature);
    for (const AIBundle& bundle : m_manifest->bundles)
        if (bundle.feature == raw)
            bundles.push_back(bundle);
    return bundles;
}

// The user's recorded choice wins while the catalogue still lists it, even if it does not suit
// this computer. Otherwise the first pack without a compatibility problem is taken; one that
// states no requirements counts as fitting. If none fits, the first is returned so that
// composeNote can say why.
std::optional<AIBundle> ModelDownloader::pickBundle(AICapability::Feature feature) const
{
    const std::vector<AIBundle> candidates = listBundles(feature);
    if (candidates.empty())
        return std::nullopt;
    if (const auto selection = m_registry.findSelection(feature))
        for (const AIBundle& bundle : candidates)
            if (bundle.id == selection->bundleID)
                return bundle;
    const HostPlatform host = hostPlatform();
    for (const AIBundle& bundle : candidates)
        if (!bundle.pack ||
            !bundle.pack->compatibilityProblem(bundle.feature, host.architecture, host.version))
            return bundle;
    return candidates.front();
}

// With a receipt, the pack counts as installed only if the receipt's digest equals that of this
// catalogue entry. A changed entry under the same id is therefore not installed, even though the
// older files are there.
bool ModelDownloader::isBundleInstalled(const AIBundle& bundle) const
{
    if (!validateBundle(bundle, m_catalogueURL))
        return false;
    if (const auto receipt = readReceipt(bundle.id, m_root)) {
        if (receipt->catalogDigest != catalogueDigest(bundle) || receipt->assets.empty())
            return false;
        // One missing item or one whose size differs from the receipt is enough for a no. Sizes
        // are compared here, not digests.
        for (const InstalledReceipt::Entry& entry : receipt->assets) {
            const auto bytes = onDiskBytes(m_root + QLatin1Char('/') + entry.install);
            if (!bytes || *bytes != entry.bytes)
                return false;
        }
        return true;
    }
    // Without a receipt there are no sizes to compare, so it is enough that each asset's target
    // exists.
    for (const AIBundleAsset& asset : bundle.assets) {
        const auto target = validateInstallPath(asset.install, m_root);
        if (!target || !itemExists(*target))
            return false;
    }
    return true;
}

// Memory follows the disk: when the choice can't be recorded, the registry held here stays as it
// was and the state gives the reason.
void ModelDownloader::choose(const AIBundle& bundle)
{
    const auto registry = recordModelChoice(bundle, m_root, secondsSinceReferenceDate());
    if (!registry) {
        setState(State::failed(bundle.id, registry.error().text()));
        return;
    }
    setRegistry(*registry);
    setState(State::idle());
}

// One message at a time, the weightiest first: a compatibility problem, then the failure of this
// pack's last operation, then the warnings it left. A failure of another pack is not shown here.
std::optional<QString> ModelDownloader::composeNote(AICapability::Feature feature) const
{
    const auto bundle = pickBundle(feature);
    if (!bundle)
        return std::nullopt;
    if (bundle->pack) {
        const HostPlatform host = hostPlatform();
        if (auto problem =
                bundle->pack->compatibilityProblem(bundle->feature, host.architecture, host.version))
            return problem;
    }
    if (m_state.kind == State::Kind::failed && m_state.bundle == bundle->id)
        return m_state.text;
    const auto note = m_notes.constFind(bundle->id);
    if (note == m_notes.cend())
        return std::nullopt;
    return *note;
}

std::vector<StoredVersion> ModelDownloader::listKept(AICapability::Feature feature) const
{
    std::vector<StoredVersion> list;
    const QString raw = AICapability::featureRawValue(feature);
    for (const StoredVersion& version : m_kept)
        if (version.bundle.feature == raw)
            list.push_back(version);
    return list;
}

// Claims the single operation slot. After true, the caller must reach endOperation on every path,
// or later operations stay refused as busy. After false, nothing is claimed and the state holds
// the reason.
bool ModelDownloader::beginModelOperation(const QString& bundleID)
{
    if (m_inFlight) {
        setState(State::failed(bundleID, QLatin1String(busyText)));
        return false;
    }
    // The counter is claimed last, so a refusal by the slot or the hook leaves nothing to give
    // back.
    if ((isInferring && isInferring()) || !m_counter->beginPackOperation()) {
        setState(State::failed(bundleID, QString::fromUtf8(inferringText)));
        // Starts the polling that takes the refusal away once inference has ended.
        m_inferenceWatch.start();
        return false;
    }
    m_inFlight = bundleID;
    emit inFlightChanged();
    return true;
}

QFuture<void> ModelDownloader::install(const AIBundle& bundle)
{
    auto promise = startedPromise();
    if (!beginModelOperation(bundle.id))
        return finished(promise);
    const QString id = bundle.id;
    // The total is at least 1, so a pack that lists 0 bytes starts as 0 of 1 and a fraction can be
    // worked out from it.
    setState(State::downloading(id, {0, std::max<std::int64_t>(bundle.totalBytes(), 1)}));

    QPointer<ModelDownloader> self(this);
    const ProgressSink progress = [self, id](std::int64_t received, std::int64_t total) {
        postToGui(self, [id, received, total](ModelDownloader& downloader) {
            // Progress is posted and can arrive after the download has ended. Without this test a
            // late report would put a finished or failed install back to downloading.
            if (downloader.m_state.kind == State::Kind::downloading && downloader.m_state.bundle == id)
                downloader.setState(State::downloading(id, {received, total}));
        });
    };
    inBackground(
        [bundle, root = m_root, transport = m_transport, prepare = m_prepare, url = m_catalogueURL,
         progress]() {
            // Leftovers of an interrupted install of this pack are dealt with first; if that
            // fails, nothing new is staged.
            if (auto recovered = recoverInterruptedInstall(bundle, root, url); !recovered)
                return recovered;
            return stageAssets(bundle, root, *transport, prepare, progress, url);
        },
        [this, bundle, promise](PackResult<> staged) {
            if (!staged) {
                countRevision();
                setState(State::failed(bundle.id, installErrorText(staged.error())));
                refreshKept();
                endOperation();
                promise->finish();
                return;
            }
            // The state turns idle before the copy is kept, but the slot stays taken, so another
            // operation is refused until the copying is over.
            setState(State::idle());
            countRevision();
            QStringList warnings;
            // From here on the pack is in place, so a failure to record the choice or to keep a
            // copy becomes a warning in the note and does not fail the install.
            if (const auto registry = recordModelChoice(bundle, m_root, secondsSinceReferenceDate()))
                setRegistry(*registry);
            else
                warnings << QStringLiteral("which pack to use could not be recorded: ") +
                                installErrorText(registry.error());
            inBackground(
                [bundle, root = m_root, url = m_catalogueURL]() {
                    return keepCurrentVersion(root, bundle, secondsSinceReferenceDate(), url);
                },
                [this, bundle, warnings, promise](PackResult<StoredVersion> kept) mutable {
                    if (!kept)
                        warnings << QStringLiteral("a copy to go back to could not be kept: ") +
                                        installErrorText(kept.error());
                    setNote(bundle.id, QStringLiteral("Installed, but "), warnings);
                    refreshKept();
                    endOperation();
                    promise->finish();
                });
        });
    return promise->future();
}

QFuture<void> ModelDownloader::switchToKept(const StoredVersion& version)
{
    auto promise = startedPromise();
    // A copy, since `version` may refer to an element of the kept list, which refreshKept can
    // replace before the callbacks are done with it.
    const AIBundle bundle = version.bundle;
    if (!beginModelOperation(bundle.id))
        return finished(promise);
    setState(State::switching(bundle.id));
    inBackground(
        [version, root = m_root, url = m_catalogueURL]() -> PackResult<> {
            if (auto recovered = recoverInterruptedInstall(version.bundle, root, url); !recovered)
                return recovered;
            // The random part gives each attempt a folder of its own, so remains of an earlier
            // attempt can't mix with these items.
            const QString staging = root + QLatin1Char('/') + QLatin1String(downloadsFolder) +
                                    QStringLiteral("/activate-") + version.bundle.id + QLatin1Char('-') +
                                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            const auto staged = stageKeptVersion(root, version, staging);
            // Activation runs only when staging succeeded, and the staging folder is removed in
            // both cases.
            PackResult<> outcome = staged ? activateAssets(*staged, version.bundle, root, url)
                                          : PackResult<>(std::unexpected(staged.error()));
            removeItem(staging);
            return outcome;
        },
        [this, bundle, promise](PackResult<> switched) {
            if (!switched) {
                setState(State::failed(bundle.id, installErrorText(switched.error())));
                refreshKept();
                countRevision();
                endOperation();
                promise->finish();
                return;
            }
            // No new copy is kept here, unlike after an install, because the items came from a
            // kept one.
            setState(State::idle());
            QStringList warnings;
            if (const auto registry = recordModelChoice(bundle, m_root, secondsSinceReferenceDate()))
                setRegistry(*registry);
            else
                warnings << QStringLiteral("which pack to use could not be recorded: ") +
                                installErrorText(registry.error());
            setNote(bundle.id, QStringLiteral("Switched, but "), warnings);
            refreshKept();
            countRevision();
            endOperation();
            promise->finish();
        });
    return promise->future();
}

QFuture<void> ModelDownloader::forgetKept(const StoredVersion& version)
{
    auto promise = startedPromise();
    if (!beginModelOperation(version.bundle.id))
        return finished(promise);
    // No state is set while this runs; until it ends, the operation shows only through the
    // in-flight pack id.
    inBackground([version, root = m_root]() { return deleteKeptVersion(root, version); },
                 [this, id = version.bundle.id, promise](PackResult<> deleted) {
                     setState(deleted ? State::idle() : State::failed(id, installErrorText(deleted.error())));
                     refreshKept();
                     countRevision();
                     endOperation();
                     promise->finish();
                 });
    return promise->future();
}

// Removal is shown with the "installing" state while it runs.
QFuture<void> ModelDownloader::remove(const AIBundle& bundle)
{
    auto promise = startedPromise();
    if (!beginModelOperation(bundle.id))
        return finished(promise);
    setState(State::installing(bundle.id));
    inBackground([bundle, root = m_root, url = m_catalogueURL]() { return removeBundle(bundle, root, url); },
                 [this, id = bundle.id, promise](PackResult<> removed) {
                     // The recorded choice is dropped only after the files were removed, so a
                     // failed removal leaves the pack selected.
                     if (removed) {
                         setState(State::idle());
                         setRegistry(dropModelChoice(id, m_root));
                     } else {
                         setState(State::failed(id, installErrorText(removed.error())));
                     }
                     refreshKept();
                     countRevision();
                     endOperation();
                     promise->finish();
                 });
    return promise->future();
}

} // namespace brc

#include "moc_ModelDownloader.cpp"
