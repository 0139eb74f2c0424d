/*
 * Prepares the rows, texts and actions of a settings page for AI features. Disk facts are read
 * into caches by readDisk, and rebuild joins them with the controller's assessment and the
 * downloader's state into two lists, so readDisk has to run first whenever the disk may have
 * changed. Actions on packs hand a request to the downloader, whose signals later bring the page
 * up to date. The size of the models is measured as disk work and posted back, with a serial
 * number to discard outdated results. The job history is not cached here: its getters read the
 * bound ledger whenever they are asked.
 */
#include "AISettingsModel.h"

#include "AISettingsTexts.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/JobLedger.h"
#include "library/DiskWork.h"
#include "library/TextFormat.h"
#include "modelpacks/InstalledReceipt.h"
#include "modelpacks/ModelDownloader.h"
#include "modelpacks/PackChecks.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

namespace brc {

namespace {

// The actions that take a feature name go through here and send the downloader nothing when the
// name matches no feature.
std::optional<AICapability::Feature> featureNamed(const QString& name)
{
    return AICapability::featureFromRawValue(name);
}

// An empty result means that nothing stands in the way, which includes a bundle that carries no
// pack description.
std::optional<QString> problemOf(const AIBundle& bundle)
{
    if (!bundle.pack)
        return std::nullopt;
    const HostPlatform host = hostPlatform();
    return bundle.pack->compatibilityProblem(bundle.feature, host.architecture, host.version);
}

// What the models take on disk: everything under "models/" (downloads, receipts, kept copies,
// the speech model) and the model folders installed beside it under "tags/".
std::int64_t measureModels(const QString& root)
{
    // Uses nothing but the root path, so it can run as disk work without touching the model. A
    // folder whose size cannot be determined adds 0 and leaves the rest of the sum standing.
    std::int64_t bytes = AICapability::measureModelsFolder(root);
    for (const char* folder :
         {modelpaths::visionModel, modelpaths::nsfwModel, modelpaths::faceDetector, modelpaths::faceEmbedder})
        bytes += onDiskBytes(root + u'/' + QLatin1String(folder)).value_or(0);
    return bytes;
}

} // namespace

AISettingsModel::AISettingsModel(AppModel& app, AIController& ai, QObject* parent)
    : QObject(parent), m_app(app), m_ai(ai), m_downloads(ai.downloads()), m_engine(ai.analysisEngine())
{
    // The downloader and the engine are taken once, at construction, and either may be null;
    // without a downloader the pack lists stay empty.
    if (m_downloads) {
        // The installed and damaged sets are filled per manifest bundle, so a new manifest needs a
        // fresh read before the rows are composed.
        connect(m_downloads, &ModelDownloader::manifestChanged, this, [this] {
            readDisk();
            rebuild();
        });
        // Kept copies take up space as well, so a change among them also calls for a new
        // measurement.
        connect(m_downloads, &ModelDownloader::keptChanged, this, [this] {
            readDisk();
            rebuild();
            measure();
        });
        // State and registry changes recompose the rows from the caches without reading the disk,
        // which keeps frequent progress steps cheap.
        connect(m_downloads, &ModelDownloader::stateChanged, this, &AISettingsModel::rebuild);
        connect(m_downloads, &ModelDownloader::registryChanged, this, &AISettingsModel::rebuild);
        // After every finished pack operation: what is on disk, the assessment and the size.
        connect(m_downloads, &ModelDownloader::revisionChanged, this, [this] {
            // The rows are rebuilt last, so that they draw on the fresh disk caches.
            readDisk();
            checkAgain();
            rebuild();
        });
    }
    connect(&ai, &AIController::aiChanged, this, [this] {
        readDisk();
        rebuild();
    });
    // The controller may now hold another ledger, or none, so the connections are made anew.
    connect(&ai, &AIController::analysisChanged, this, &AISettingsModel::bindJobs);
    connect(&app, &AppModel::jobNoticeChanged, this, &AISettingsModel::historyChanged);
    if (m_engine)
        connect(m_engine, &AnalysisEngine::phaseChanged, this, &AISettingsModel::historyChanged);
    // Fills the page once without waiting for a signal. The size is not measured here; appear()
    // asks for it.
    bindJobs();
    readDisk();
    rebuild();
}

// ---- the features

QString AISettingsModel::introText() const
{
    return aiIntroText(m_ai.ai().anyReady());
}

QString AISettingsModel::engineName() const
{
    return engineModeName(AICapability::usesLocal());
}

QString AISettingsModel::catalogueStatus() const
{
    if (!m_downloads)
        return {};
    // Tested before the manifest, so "unavailable" is reported even when a manifest is still held.
    // An empty status means that the manifest is there or that there is no downloader.
    if (m_downloads->state().kind == ModelDownloader::State::Kind::unavailable)
        return QStringLiteral("unavailable");
    return m_downloads->manifest() ? QString() : QStringLiteral("checking");
}

QString AISettingsModel::catalogueMessage() const
{
    if (!m_downloads || m_downloads->state().kind != ModelDownloader::State::Kind::unavailable)
        return {};
    // A line of its own on the page: it starts as a sentence does.
    QString text = m_downloads->state().text;
    // An empty text has no first character to change, hence the check.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Empties every cache before refilling it, so entries for vanished bundles do not linger and a
// missing downloader leaves all of them empty. It emits nothing: callers follow it with rebuild
// when the rows should change.
void AISettingsModel::readDisk()
{
    m_installed.clear();
    m_damaged.clear();
    m_receipts.clear();
    m_files.clear();
    if (!m_downloads)
        return;
    const QString root = m_downloads->root();
    if (const auto& manifest = m_downloads->manifest())
        for (const AIBundle& bundle : manifest->bundles) {
            m_installed.insert(bundle.id, m_downloads->isBundleInstalled(bundle));
            // One damaged asset marks the whole bundle. An asset whose install path yields no
            // folder is not counted as damaged.
            if (std::any_of(bundle.assets.begin(), bundle.assets.end(), [&](const AIBundleAsset& asset) {
                    const auto folder = validateInstallPath(asset.install, root);
                    return folder && modelInfoDamage(*folder);
                }))
                m_damaged.insert(bundle.id);
        }
    // Several kept copies can belong to one bundle; once its receipt has been read, the others
    // reuse it. The stored digest is what inUse compares.
    for (const StoredVersion& version : m_downloads->kept())
        if (!m_receipts.contains(version.bundle.id))
            if (const auto receipt = readReceipt(version.bundle.id, root))
                m_receipts.insert(version.bundle.id, receipt->catalogDigest);
    // Keyed by the feature's raw name, the same key by which rebuild looks the titles up.
    for (AICapability::Feature feature : AICapability::allFeatures)
        m_files.insert(AICapability::featureRawValue(feature),
                       installedModelTitles(AICapability::installedModelFiles(root, feature)));
}

// Judges by the receipt cached in readDisk. A bundle without a receipt has no copy in use.
bool AISettingsModel::inUse(const StoredVersion& version) const
{
    const auto found = m_receipts.constFind(version.bundle.id);
    return found != m_receipts.cend() && *found == version.digest;
}

// Composes both lists from scratch in the order of allFeatures, so the same index in m_features
// and m_controls means the same feature. Signals go out only for what differs from the last time.
void AISettingsModel::rebuild()
{
    QVariantList features, controls;
    const AICapability& ai = m_ai.ai();
    for (AICapability::Feature feature : AICapability::allFeatures) {
        const QString name = AICapability::featureRawValue(feature);
        const AIFeatureTexts texts = aiFeatureTexts(feature);
        QVariantMap row{
            {"name", name}, {"title", texts.title}, {"icon", texts.icon}, {"description", texts.description}};
        // A feature without an entry has no blockers and therefore counts as ready.
        const auto found = ai.blockers.find(feature);
        const std::vector<AICapability::Blocker> blockers =
            found != ai.blockers.end() ? found->second : std::vector<AICapability::Blocker>();
        row["ready"] = blockers.empty();
        QVariantList blockerRows;
        for (const AICapability::Blocker& blocker : blockers)
            blockerRows.append(
                QVariantMap{{"text", QStringLiteral("• ") + blocker.message()},
                            {"missing", blocker.kind == AICapability::Blocker::Kind::modelMissing}});
        row["blockers"] = blockerRows;
        row["modelFiles"] = m_files.value(name).join(QStringLiteral(", "));

        QVariantList packs, kept;
        // An index of -1 means no selection: there is no such list entry to point at.
        int packIndex = -1, keptIndex = -1;
        bool keptInUse = false;
        std::optional<ShownBundle> shown;
        std::optional<QString> note;
        if (m_downloads) {
            if (const auto selection = m_downloads->registry().findSelection(feature))
                row["using"] = QStringLiteral("Using: ") + selection->label();
            const std::optional<AIBundle> picked = m_downloads->pickBundle(feature);
            // Without a picked bundle `shown` stays empty, and the pack control is decided from
            // the state and the blockers alone.
            if (picked)
                shown = ShownBundle{*picked, m_installed.value(picked->id), problemOf(*picked),
                                    m_damaged.contains(picked->id)};
            for (const AIBundle& bundle : m_downloads->listBundles(feature)) {
                // Taken before the append, so the current size is the index this bundle is about
                // to get: with two packs already in the list it becomes 2.
                if (picked && bundle.id == picked->id)
                    packIndex = int(packs.size());
                packs.append(QVariantMap{
                    {"id", bundle.id},
                    {"label", packLabel(bundle, m_installed.value(bundle.id), problemOf(bundle))}});
            }
            for (const StoredVersion& version : m_downloads->listKept(feature)) {
                const bool used = inUse(version);
                // The first copy in use sets the selection; a later one that also matches is still
                // labelled as in use.
                if (used && !keptInUse) {
                    keptIndex = int(kept.size());
                    keptInUse = true;
                }
                kept.append(QVariantMap{
                    {"token", version.token}, {"label", keptCopyLabel(version, used)}, {"inUse", used}});
            }
            // With no copy in use the first is preselected. Three copies with the third in use
            // give 2, three with none in use give 0, and an empty list stays at -1.
            if (keptIndex < 0 && !kept.isEmpty())
                keptIndex = 0;
            note = m_downloads->composeNote(feature);
        }
        row["packs"] = packs;
        row["packIndex"] = packIndex;
        row["kept"] = kept;
        row["keptIndex"] = keptIndex;
        row["keptHelp"] = keptInUse ? QStringLiteral("Forget this copy — the version in use stays installed")
                                    : QStringLiteral("Forget this copy");
        row["note"] = note ? QStringLiteral("• ") + *note : QString();
        // Why one source of tag ideas stays silent, said once, with the feature it belongs to.
        if (feature == AICapability::Feature::tags)
            row["zeroShot"] = m_ai.zeroShotNote();
        PackControl control = decidePackControl(
            m_downloads ? m_downloads->state() : ModelDownloader::State::idle(), shown, !blockers.empty());
        // The button names the size of both packs together, because install() fetches the
        // companion too. `shown` is dereferenced here, so decidePackControl must offer an install
        // only when a bundle was passed in.
        if (const auto companion = missingCompanion(feature);
            companion && control.kind == PackControl::Kind::install) {
            control.text = QStringLiteral("Install (") +
                           formatByteSize(shown->bundle.totalBytes() + companion->totalBytes()) + u')';
            control.help = QStringLiteral("Also installs the ") + companion->title +
                           QStringLiteral(", which Safe/NSFW needs to read the frames.");
        }
        features.append(row);
        // Kept apart from the feature rows because progress and byte texts change often: a step in
        // a download can then emit controlsChanged alone.
        controls.append(QVariantMap{{"control", packControlKindName(control.kind)},
                                    {"controlText", control.text},
                                    {"controlHelp", control.help},
                                    {"progress", control.value},
                                    {"bytesText", control.bytesText}});
    }
    // Compared before the new values are stored. The status and message have no signal of their
    // own here, so a change in them emits featuresChanged even when the rows are equal.
    const bool statusChanged = catalogueStatus() != m_status || catalogueMessage() != m_statusMessage;
    m_status = catalogueStatus();
    m_statusMessage = catalogueMessage();
    if (features != m_features || statusChanged) {
        m_features = features;
        emit featuresChanged();
    }
    if (controls != m_controls) {
        m_controls = controls;
        emit controlsChanged();
    }
}

// ---- the footprint

QString AISettingsModel::footprintText() const
{
    return modelsFootprintText(m_footprint);
}

void AISettingsModel::measure()
{
    if (!m_downloads)
        return;
    // Each call makes the earlier ones outdated: if a second starts while the first still runs,
    // the result with serial 1 finds m_measuring at 2 and is dropped, even if it arrives last.
    const int serial = ++m_measuring;
    QPointer<AISettingsModel> self(this);
    // The root is copied before the work starts, so the job needs neither the model nor the
    // downloader while it runs.
    runDiskWork(DiskWork::aiFiles, [self, serial, root = m_downloads->root()] {
        const std::int64_t bytes = measureModels(root);
        // Posted to the application object, which outlives the model in normal running; its thread
        // is where `self` is checked and the size is stored.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, serial, bytes] {
                if (!self || serial != self->m_measuring)
                    return;
                self->m_footprint = bytes;
                emit self->footprintChanged();
            },
            Qt::QueuedConnection);
    });
}

// ---- actions

void AISettingsModel::appear()
{
    // Neither result is awaited: the size arrives with footprintChanged, and the catalogue through
    // the downloader's signals.
    measure();
    if (m_downloads)
        m_downloads->refreshCatalogue();
}

void AISettingsModel::checkAgain()
{
    m_ai.assessAI();
    measure();
}

void AISettingsModel::tryAgain()
{
    if (m_downloads)
        m_downloads->refreshCatalogue();
}

std::optional<AIBundle> AISettingsModel::missingCompanion(AICapability::Feature feature) const
{
    // Safe/NSFW reads the frames through the image embedder, so it cannot run without its pack.
    if (feature != AICapability::Feature::classify || !m_downloads)
        return std::nullopt;
    // No companion is needed when it is already installed, and none is offered when it cannot run
    // on this host. A bundle missing from m_installed counts as not installed. Both rebuild and
    // install ask here, so the button's text and its effect follow the same rule.
    const auto companion = m_downloads->pickBundle(AICapability::Feature::tags);
    if (!companion || m_installed.value(companion->id) || problemOf(*companion))
        return std::nullopt;
    return companion;
}

void AISettingsModel::install(const QString& feature)
{
    const auto which = featureNamed(feature);
    if (!m_downloads || !which)
        return;
    const auto bundle = m_downloads->pickBundle(*which);
    if (!bundle)
        return;
    // Determined before the install starts, while the caches still describe what the button
    // announced.
    const auto companion = missingCompanion(*which);
    QFuture<void> installed = m_downloads->install(*bundle);
    if (!companion)
        return;
    // The continuation runs with this model as its context and is dropped if the model goes first;
    // the downloader is guarded separately. The companion starts only if no other operation is in
    // flight, and a failure recorded for a different bundle does not hold it back.
    QPointer<ModelDownloader> downloads = m_downloads;
    installed.then(this, [downloads, id = bundle->id, companion = *companion] {
        // Only after the pack itself went in: a refusal or failure stays what the row shows.
        if (downloads && !downloads->inFlight() &&
            !(downloads->state().kind == ModelDownloader::State::Kind::failed &&
              downloads->state().bundle == id))
            downloads->install(companion);
    });
}

void AISettingsModel::remove(const QString& feature)
{
    const auto which = featureNamed(feature);
    if (!m_downloads || !which)
        return;
    if (const auto bundle = m_downloads->pickBundle(*which))
        m_downloads->remove(*bundle);
}

void AISettingsModel::choosePack(const QString& feature, const QString& bundleID)
{
    const auto which = featureNamed(feature);
    if (!m_downloads || !which)
        return;
    // The identifier is looked up among this feature's own bundles, so one that is outdated or
    // belongs to another feature changes nothing.
    for (const AIBundle& bundle : m_downloads->listBundles(*which))
        if (bundle.id == bundleID) {
            m_downloads->choose(bundle);
            return;
        }
}

// Returns the copy by value, so it does not depend on the list it was found in. A result also
// proves that m_downloads is set, which is why pickKept and forgetKept use it without a check of
// their own.
std::optional<StoredVersion> AISettingsModel::keptCopy(const QString& feature, const QString& token) const
{
    const auto which = featureNamed(feature);
    if (!m_downloads || !which)
        return std::nullopt;
    for (const StoredVersion& version : m_downloads->listKept(*which))
        if (version.token == token)
            return version;
    return std::nullopt;
}

void AISettingsModel::pickKept(const QString& feature, const QString& token)
{
    // The receipt is read again: the copy in use is the one it names now.
    readDisk();
    // Switching to the copy already in use would change nothing, so no request is made.
    if (const auto version = keptCopy(feature, token); version && !inUse(*version))
        m_downloads->switchToKept(*version);
}

void AISettingsModel::forgetKept(const QString& feature, const QString& token)
{
    // Unlike pickKept, this does not ask whether the copy is in use: forgetting it leaves the
    // installed version in place, as the help text built in rebuild says.
    if (const auto version = keptCopy(feature, token))
        m_downloads->forgetKept(*version);
}

// ---- the analysis history

void AISettingsModel::bindJobs()
{
    // Without this, binding the same ledger twice would emit historyChanged twice for each change.
    if (m_jobs)
        disconnect(m_jobs, nullptr, this, nullptr);
    m_jobs = m_ai.jobs();
    if (m_jobs) {
        connect(m_jobs, &JobLedger::jobsChanged, this, &AISettingsModel::historyChanged);
        connect(m_jobs, &JobLedger::persistenceErrorChanged, this, &AISettingsModel::historyChanged);
    }
    // Sent even when there is no ledger now, since hasHistory and the rows change with it.
    emit historyChanged();
}

bool AISettingsModel::hasHistory() const
{
    return m_jobs != nullptr;
}

QString AISettingsModel::historyError() const
{
    if (!m_jobs)
        return {};
    return m_jobs->persistenceError().value_or(QString());
}

QString AISettingsModel::historyNotice() const
{
    // An error in keeping the ledger takes precedence: while it stands the notice is empty, so the
    // two texts do not appear together.
    return m_jobs && !m_jobs->persistenceError() ? m_app.jobNoticeText() : QString();
}

bool AISettingsModel::historyEmpty() const
{
    return !m_jobs || m_jobs->jobs().isEmpty();
}

QVariantList AISettingsModel::historyRows() const
{
    QVariantList rows;
    if (!m_jobs)
        return rows;
    // Whether a retry is possible depends on the engine and not on the job, so it is asked once
    // for all rows.
    const bool retry = canRetryJobs(m_engine);
    for (const JobLedger::Job& job : newestJobs(m_jobs->jobs())) {
        QString button;
        bool enabled = true;
        // A running job can be stopped at any time, a finished one gets no button, and the
        // remaining phases offer a retry that is greyed out while the engine cannot take one.
        switch (job.phase) {
        case JobLedger::Phase::running:
            button = QStringLiteral("stop");
            break;
        case JobLedger::Phase::requested:
        case JobLedger::Phase::cancelled:
        case JobLedger::Phase::failed:
            button = QStringLiteral("retry");
            enabled = retry;
            break;
        case JobLedger::Phase::done:
            break;
        }
        // createdAt is in seconds with a fraction and Qt wants milliseconds: 90.5 becomes 90500.
        // The day is that of the local time zone.
        const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(job.createdAt * 1000)).date();
        rows.append(QVariantMap{{"id", job.id},
                                {"title", jobTitle(job)},
                                {"day", QLocale().toString(day, QLocale::ShortFormat)},
                                {"button", button},
                                {"enabled", enabled}});
    }
    return rows;
}

void AISettingsModel::stopJob()
{
    // No job is named: the request goes to the controller and concerns the analysis as a whole.
    m_ai.stopAnalysis();
}

void AISettingsModel::retryJob(const QString& id)
{
    // Checked again because the engine's condition may have changed since the row was drawn.
    if (!m_jobs || !canRetryJobs(m_engine))
        return;
    if (const auto job = m_jobs->job(id)) {
        // Asked for by the user: videos the program stopped while reading are read again.
        const QStringList paths = unfinishedPaths(*job);
        // Has to come before classify, so that the paths are no longer marked as stopped when they
        // are handed over. Only unfinished paths are sent; videos the job had completed are not
        // requested again.
        m_jobs->forgetStopped(paths);
        m_ai.classify(paths);
    }
}

} // namespace brc

#include "moc_AISettingsModel.cpp"
