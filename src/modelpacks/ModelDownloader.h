#pragma once
// The one object behind the model packs of the AI settings: it holds the catalogue, the choice of
// pack per feature and the kept versions, and runs the pack operations — install an entry, switch
// to a kept version, forget one, remove an installed pack, choose a feature's pack. Only one
// install, switch, forget or remove runs at a time, and none while AI inference runs. Lives on the
// GUI thread; the heavy work runs on its own worker threads and posts its outcome back. After
// every finished operation `revision` rises and `onArtifactsChanged` runs (the app then assesses
// AI availability again).

#include "modelpacks/AIBundle.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/InferenceCounter.h"
#include "modelpacks/KeptVersions.h"
#include "modelpacks/ModelRegistry.h"
#include "modelpacks/ModelTransport.h"
#include "modelpacks/PackInstaller.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

namespace brc {

class ModelDownloader final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QString inFlight READ inFlightText NOTIFY inFlightChanged)

public:
    struct Progress {
        std::int64_t received = 0;
        std::int64_t total = 0;
        bool operator==(const Progress&) const = default;
    };

    struct State {
        enum class Kind { idle, unavailable, downloading, installing, switching, failed };
        Kind kind = Kind::idle;
        QString bundle; // downloading, installing, switching, failed
        QString text;   // unavailable: the message; failed: the reason
        Progress progress;
        bool operator==(const State&) const = default;

        static State idle() { return {}; }
        static State unavailable(const QString& text) { return {Kind::unavailable, {}, text, {}}; }
        static State downloading(const QString& bundle, Progress progress)
        {
            return {Kind::downloading, bundle, {}, progress};
        }
        static State installing(const QString& bundle) { return {Kind::installing, bundle, {}, {}}; }
        static State switching(const QString& bundle) { return {Kind::switching, bundle, {}, {}}; }
        static State failed(const QString& bundle, const QString& reason)
        {
            return {Kind::failed, bundle, reason, {}};
        }
    };

    // The project's release address of the catalogue.
    static QUrl defaultCatalogueURL();
    // The catalogue address setting: BRC_CATALOGUE, else the settings file's "catalogue", else a
    // catalogue built on this computer (localCatalogues), else the default. A local file (a build
    // of the packs) may be named by its path. Worked out from the settings file and the folders
    // as they are at the call.
    static QUrl catalogueAddress();
    // The rule behind catalogueAddress(), as a pure function of its inputs: the first of `variable`
    // and `setting` that is not blank, else the first of `localFiles` that exists, else the default.
    static QUrl resolveCatalogueAddress(const QString& variable, const QString& setting,
                                        const QStringList& localFiles);
    // Where scripts/run.sh (through the pack builder) leaves the catalogue of packs built from the
    // pinned npm versions: beside the program's build.
    static QStringList localCatalogues();

    ModelDownloader(QString root, std::shared_ptr<ModelTransport> transport, PrepareHook prepare,
                    QUrl catalogueURL, QObject* parent = nullptr);
    ~ModelDownloader() override;
    // Waits for the download or install under way, at most `timeoutMs` (no limit for a negative
    // value); false when it was still running.
    bool finishWork(int timeoutMs = -1);
    // What was wrong with the downloader's own files when it was made: a damaged
    // "models/selected.json" (kept aside), a save of it that a kill cut short (put back). For the
    // user to hear once; taken, they are gone.
    QList<StorageTrouble> takeTroubles() { return std::exchange(m_troubles, {}); }

    const std::optional<AIBundleManifest>& manifest() const { return m_manifest; }
    const State& state() const { return m_state; }
    qint64 revision() const { return m_revision; }
    const ModelRegistry& registry() const { return m_registry; }
    const std::vector<StoredVersion>& kept() const { return m_kept; }
    const std::optional<QString>& inFlight() const { return m_inFlight; }
    QString inFlightText() const { return m_inFlight.value_or(QString()); }
    const QString& root() const { return m_root; }
    const QUrl& catalogueURL() const { return m_catalogueURL; }

    // Re-assesses AI availability after every finished pack operation (set by the app).
    std::function<void()> onArtifactsChanged;
    // Whether inference runs elsewhere (the external engine); the shared counter is asked too.
    std::function<bool()> isInferring = [] { return false; };
    // The lock shared with every inference route; the downloader marks its operations there.
    void setInferenceCounter(std::shared_ptr<InferenceCounter> counter) { m_counter = std::move(counter); }
    const std::shared_ptr<InferenceCounter>& inferenceCounter() const { return m_counter; }
    // True while a pack operation runs (what the engine asks before inference).
    bool isReplacingModels() const { return m_inFlight.has_value(); }

    // Fetches and checks the catalogue; on success publishes it and reloads the choices. While no
    // catalogue was read and no pack operation runs, the address is worked out again first (from
    // catalogueSource), so that a catalogue built or set since the start is found; once one was
    // read, its address stays.
    QFuture<void> refreshCatalogue();
    // Where the catalogue address comes from when it is worked out again (the app's setting,
    // catalogueAddress); unset, the address given at construction stays.
    std::function<QUrl()> catalogueSource;
    // The catalogue's entries of the feature, in catalogue order.
    std::vector<AIBundle> listBundles(AICapability::Feature feature) const;
    // The entry shown for the feature: the chosen one, else the first that can run here, else the
    // first.
    std::optional<AIBundle> pickBundle(AICapability::Feature feature) const;
    // Whether the entry is installed as the catalogue describes it (reads the disk).
    bool isBundleInstalled(const AIBundle& bundle) const;
    // Records the entry as its feature's choice.
    void choose(const AIBundle& bundle);
    // The note under the feature's pack: its incompatibility, a failure, or a partial success.
    std::optional<QString> composeNote(AICapability::Feature feature) const;
    std::vector<StoredVersion> listKept(AICapability::Feature feature) const;

    QFuture<void> install(const AIBundle& bundle);
    QFuture<void> switchToKept(const StoredVersion& version);
    QFuture<void> forgetKept(const StoredVersion& version);
    QFuture<void> remove(const AIBundle& bundle);

    // Admission of a pack operation: refused (with a failed state) while one runs or while
    // inference runs; otherwise the operation is marked in flight.
    bool beginModelOperation(const QString& bundleID);

    static constexpr auto busyText = "another download operation is already running";
    static constexpr auto inferringText =
        "the AI is working right now \u2014 let it finish or stop the run, then try again";

signals:
    void manifestChanged();
    void stateChanged();
    void revisionChanged();
    void registryChanged();
    void keptChanged();
    void inFlightChanged();

private:
    template <class Work, class Then> void inBackground(Work work, Then then);
    void setState(const State& state);
    void setRegistry(const ModelRegistry& registry);
    void refreshKept();
    void countRevision();
    void endOperation();
    void setNote(const QString& bundleID, const QString& prefix, const QStringList& warnings);
    bool inferenceRuns() const;
    // Clears a refusal for running inference once the inference is over.
    void watchInference();

    std::optional<AIBundleManifest> m_manifest;
    State m_state;
    qint64 m_revision = 0;
    ModelRegistry m_registry;
    std::vector<StoredVersion> m_kept;
    QHash<QString, QString> m_notes;
    QList<StorageTrouble> m_troubles;
    std::optional<QString> m_inFlight;
    QString m_root;
    std::shared_ptr<ModelTransport> m_transport;
    PrepareHook m_prepare;
    QUrl m_catalogueURL;
    std::shared_ptr<InferenceCounter> m_counter;
    // Runs while a refusal for running inference is shown: inference ends on other threads and in
    // the engine's child process, with no event here, and a ticket may simply run out of time.
    QTimer m_inferenceWatch;
    QThreadPool m_pool;
};

} // namespace brc
