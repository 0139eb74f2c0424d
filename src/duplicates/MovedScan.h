#pragma once
// The moved and missing files search: checks that the file of every tagged video in a scope
// still exists, looks for files of the same name (first in the shares' name indexes, then by
// walking the network shares or one folder the user picked), reattaches tags and readings by
// itself only where that is certain, offers the other places for review, and lists the videos
// found nowhere so that their references can be removed. One for the whole run, owned by the app
// model and used on the GUI thread; the file work runs on a worker thread.

#include "NameIndex.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <memory>
#include <optional>

Q_MOC_INCLUDE("library/Library.h")

namespace brc {

class Library;

// One possible new place of a missing video.
struct MovedCandidate {
    QString oldKey;
    QString oldName;
    QString oldFolder;
    QString newPath;
    QString newFolder;
    QStringList tagNames;
    QString id() const { return oldKey + QStringLiteral("→") + newPath; }
    bool operator==(const MovedCandidate&) const = default;
};

// A missing video whose name was found nowhere.
struct MissingRef {
    QString key;
    QString name;
    QString folder;
    bool operator==(const MissingRef&) const = default;
};

// A video the search reattached by itself.
struct AutoFix {
    QString key;
    QString newPath;
    QStringList tags;
    bool operator==(const AutoFix&) const = default;
};

class MovedScan final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY phaseChanged)
    Q_PROPERTY(int checkTotal READ checkTotal NOTIFY phaseChanged)
    Q_PROPERTY(int filesSeen READ filesSeen NOTIFY phaseChanged)
    Q_PROPERTY(QVariantList candidateRows READ candidateRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList unmatchedRows READ unmatchedRows NOTIFY resultsChanged)
    Q_PROPERTY(QStringList chosen READ chosenList WRITE setChosenList NOTIFY chosenChanged)
    Q_PROPERTY(int repaired READ repairedCount NOTIFY resultsChanged)
    Q_PROPERTY(bool hasRepaired READ hasRepaired NOTIFY resultsChanged)
    Q_PROPERTY(bool canUndoRepairs READ canUndoRepairs NOTIFY resultsChanged)
    Q_PROPERTY(bool hasScopeLabel READ hasScopeLabel NOTIFY scopeChanged)
    Q_PROPERTY(int removed READ removedCount NOTIFY resultsChanged)
    Q_PROPERTY(bool hasResults READ hasResults NOTIFY resultsChanged)
    Q_PROPERTY(int reviewCount READ reviewCount NOTIFY resultsChanged)
    Q_PROPERTY(int totalTagged READ totalTagged NOTIFY resultsChanged)
    Q_PROPERTY(QString searchRoot READ searchRootText WRITE setSearchRootText NOTIFY scopeChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusLineChanged)

public:
    enum class Phase { idle, checking, indexing, done };
    using OptionalText = std::optional<QString>;

    explicit MovedScan(QObject* parent = nullptr);
    ~MovedScan() override;

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    int checkedCount() const { return m_done; }
    int checkTotal() const { return m_total; }
    int filesSeen() const { return m_files; }
    const QList<MovedCandidate>& candidates() const { return m_candidates; }
    const QList<AutoFix>& autoFixes() const { return m_autoFixes; }
    const QList<MissingRef>& unmatched() const { return m_unmatched; }
    int totalTagged() const { return m_totalTagged; }
    const QSet<QString>& chosen() const { return m_chosen; }
    std::optional<int> repaired() const { return m_repaired; }
    std::optional<int> removed() const { return m_removed; }

    // ---- scope (set by the app model and the panel before a search)
    const OptionalText& scopeRoot() const { return m_scopeRoot; }
    const std::optional<QStringList>& scopePaths() const { return m_scopePaths; }
    const OptionalText& scopeLabel() const { return m_scopeLabel; }
    const OptionalText& searchRoot() const { return m_searchRoot; }
    void setScopeRoot(const OptionalText& value);
    void setScopePaths(const std::optional<QStringList>& value);
    void setScopeLabel(const OptionalText& value);
    void setSearchRoot(const OptionalText& value);
    QString searchRootText() const { return m_searchRoot.value_or(QString()); }
    bool hasScopeLabel() const { return m_scopeLabel.has_value(); }
    void setSearchRootText(const QString& value);
    // The mount point and name of every network share (tests give their own).
    using SharesProvider = std::function<QList<ShareRoot>()>;
    void setSharesProvider(SharesProvider provider) { m_shares = std::move(provider); }

    // ---- the search
    // Cancels a running search, clears the results, then starts a new one.
    void start(Library& library);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void toggle(const QString& id);
    // Reattaches the picked candidates (one undo step).
    void applyFixes(const QList<MovedCandidate>& picks, Library& library);
    // Drops the tags and readings of the references (one undo step).
    void removeReferences(const QList<MissingRef>& refs, Library& library);
    // Puts back exactly the reattachments made since the search started, remembers them so that
    // the next search offers them for review instead of making them again, and searches again.
    void undoRepairs(Library& library);
    bool canUndoRepairs() const { return !m_repairs.isEmpty(); }

    // ---- the panel's actions (QML)
    // "Re-tag": the ticked candidates, in list order.
    Q_INVOKABLE void applyChosen(brc::Library* library);
    Q_INVOKABLE void removeReference(brc::Library* library, const QString& key);
    Q_INVOKABLE void removeAllReferences(brc::Library* library);
    Q_INVOKABLE void undoRepairs(brc::Library* library);

    bool hasResults() const;
    bool hasRepaired() const { return m_repaired.has_value(); }
    int repairedCount() const { return m_repaired.value_or(0); }
    int removedCount() const { return m_removed.value_or(0); }
    int reviewCount() const;
    static QStringList firstChoiceIDs(const QList<MovedCandidate>& candidates);

    // ---- for the panel
    QVariantList candidateRows() const;
    QVariantList unmatchedRows() const;
    QStringList chosenList() const;
    void setChosenList(const QStringList& ids);
    Q_INVOKABLE void chooseFirstOfEach();
    // The panel's status line for the current phase.
    QString statusLine() const;
    // The summary of a finished search.
    QString summary() const;

signals:
    void phaseChanged();
    void resultsChanged();
    void chosenChanged();
    void scopeChanged();
    void statusLineChanged();
    // The repaired or removed count changed: the playlist picks up repaired and dropped videos.
    void countsChanged();
    // A search finished and published its results.
    void finished();

private:
    struct Job;
    struct Found;
    // One reattachment, with what both keys held before it, so that it can be put back.
    struct Repair {
        QString oldKey;
        QString newKey;
        QStringList oldTags;
        QStringList newTagsBefore;
        QStringList oldReadings;
        QStringList newReadingsBefore;
    };
    void setPhase(Phase phase, int done = 0, int total = 0, int files = 0);
    void finishSearch(Library& library, const Found& found);
    void recordRepair(Library& library, const QString& oldKey, const QString& newPath);
    void stopWork();

    Phase m_phase = Phase::idle;
    int m_done = 0;
    int m_total = 0;
    int m_files = 0;
    QList<MovedCandidate> m_candidates;
    QList<AutoFix> m_autoFixes;
    QList<MissingRef> m_unmatched;
    int m_totalTagged = 0;
    OptionalText m_scopeRoot;
    OptionalText m_searchRoot;
    std::optional<QStringList> m_scopePaths;
    OptionalText m_scopeLabel;
    QSet<QString> m_chosen;
    std::optional<int> m_repaired;
    std::optional<int> m_removed;
    // The running search's stop flag; raised by a stop, a reset, a new search and destruction.
    std::shared_ptr<std::atomic<bool>> m_work;
    int m_generation = 0;
    QList<Repair> m_repairs;
    // Reattachments the user undid: offered for review from now on, never made by themselves.
    QSet<QString> m_declined;
    SharesProvider m_shares;
};

} // namespace brc
