#pragma once
// The model of the settings window's AI page: for each optional AI feature whether it can run
// here and why not, the pack it uses or would use, the kept copies of earlier versions, and the
// control that installs, removes or shows the progress of its pack; below them the state of the
// download list, the open profile's analysis history, the disk space the models take and the
// engine in force. Everything comes from the app's model-pack downloader, its AI assessment and
// its analysis jobs; every change goes through the downloader, which runs one pack operation at
// a time. Lives on the GUI thread; the one slow read (the size of the models folder) runs off it.

#include "modelpacks/AICapability.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>

namespace brc {

struct AIBundle;
class AnalysisEngine;
class AIController;
class AppModel;
class JobLedger;
class ModelDownloader;
struct StoredVersion;

class AISettingsModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString introText READ introText NOTIFY featuresChanged)
    // One map per feature, in the order of the features: name, title, icon, description, ready,
    // blockers [{text, missing}], modelFiles, using, packs [{id, label}], packIndex,
    // kept [{token, label, inUse}], keptIndex, keptHelp, note; the tags feature also zeroShot.
    Q_PROPERTY(QVariantList features READ features NOTIFY featuresChanged)
    // One map per feature for the control at the end of its row: control (the kind), controlText,
    // controlHelp, progress, bytesText. Apart from the rest, so a download's progress redraws only
    // its bar.
    Q_PROPERTY(QVariantList controls READ controls NOTIFY controlsChanged)
    // "unavailable" (with catalogueMessage), "checking" while no catalogue was read, else "".
    Q_PROPERTY(QString catalogueStatus READ catalogueStatus NOTIFY featuresChanged)
    Q_PROPERTY(QString catalogueMessage READ catalogueMessage NOTIFY featuresChanged)
    Q_PROPERTY(QString footprintText READ footprintText NOTIFY footprintChanged)
    Q_PROPERTY(QString engineName READ engineName NOTIFY featuresChanged)
    // The analysis history: shown while a profile is open.
    Q_PROPERTY(bool hasHistory READ hasHistory NOTIFY historyChanged)
    // Why the history could not be read or kept; the last job's word is historyNotice.
    Q_PROPERTY(QString historyError READ historyError NOTIFY historyChanged)
    Q_PROPERTY(QString historyNotice READ historyNotice NOTIFY historyChanged)
    Q_PROPERTY(bool historyEmpty READ historyEmpty NOTIFY historyChanged)
    // [{id, title, day, button ("stop", "retry" or ""), enabled}], newest first, ten at most.
    Q_PROPERTY(QVariantList historyRows READ historyRows NOTIFY historyChanged)

public:
    AISettingsModel(AppModel& app, AIController& ai, QObject* parent = nullptr);

    QString introText() const;
    const QVariantList& features() const { return m_features; }
    const QVariantList& controls() const { return m_controls; }
    QString catalogueStatus() const;
    QString catalogueMessage() const;
    QString footprintText() const;
    std::int64_t footprint() const { return m_footprint; }
    QString engineName() const;

    bool hasHistory() const;
    QString historyError() const;
    QString historyNotice() const;
    bool historyEmpty() const;
    QVariantList historyRows() const;

    // The page came into view: measures the models folder, then reads the download list.
    Q_INVOKABLE void appear();
    // "Check Again": assesses the AI features again and measures the models folder.
    Q_INVOKABLE void checkAgain();
    // "Try Again": reads the download list again, from where the setting names it now.
    Q_INVOKABLE void tryAgain();
    // The pack controls, by feature name.
    Q_INVOKABLE void install(const QString& feature);
    Q_INVOKABLE void remove(const QString& feature);
    Q_INVOKABLE void choosePack(const QString& feature, const QString& bundleID);
    // Picking a kept copy switches to it, unless it is the one in use.
    Q_INVOKABLE void pickKept(const QString& feature, const QString& token);
    Q_INVOKABLE void forgetKept(const QString& feature, const QString& token);
    // The history's buttons.
    Q_INVOKABLE void stopJob();
    Q_INVOKABLE void retryJob(const QString& id);

signals:
    void featuresChanged();
    void controlsChanged();
    void footprintChanged();
    void historyChanged();

private:
    // Reads what lies on disk (installed packs, kept copies in use, model files) again.
    void readDisk();
    void rebuild();
    void bindJobs();
    void measure();
    bool inUse(const StoredVersion& version) const;
    std::optional<StoredVersion> keptCopy(const QString& feature, const QString& token) const;
    // The pack another feature's pack cannot run without, when it is not installed.
    std::optional<AIBundle> missingCompanion(AICapability::Feature feature) const;

    AppModel& m_app;
    AIController& m_ai;
    QPointer<ModelDownloader> m_downloads;
    QPointer<JobLedger> m_jobs;
    QPointer<AnalysisEngine> m_engine;
    QVariantList m_features;
    QVariantList m_controls;
    QString m_status; // the catalogue status last published
    QString m_statusMessage;
    QHash<QString, bool> m_installed;    // bundle id → installed, as last read
    QSet<QString> m_damaged;             // bundles with a damaged model, as last read
    QHash<QString, QString> m_receipts;  // bundle id → catalogue digest of its receipt
    QHash<QString, QStringList> m_files; // feature → installed model files
    std::int64_t m_footprint = 0;
    int m_measuring = 0; // the latest measurement, whose answer counts
};

} // namespace brc
