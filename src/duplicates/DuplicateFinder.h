#pragma once
// The duplicate finder: runs the duplicate scan of the library's selected saved scan, derives the
// sets of identical copies the duplicates window shows, chooses the copy to keep in each, and
// discards the others (their tags carried to the kept copy, the files to the Trash or to a folder
// the user nominates for a volume without one). One finder per library, made by the app model
// and used on the GUI thread; file work runs on worker threads.

#include "DuplicateSets.h"
#include "library/TrashCan.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace brc {

class Library;

class DuplicateFinder final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int sweptCount READ sweptCount NOTIFY sweptCountChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool discarding READ discarding NOTIFY discardingChanged)

public:
    // Answers where a volume's discarded copies go: the chosen folder, or none when cancelled.
    using FolderAnswer = std::function<void(std::optional<QString>)>;
    // Asks the user for a folder on `volumeRoot`, because its Trash refused a copy for `reason`.
    using AskForFolder = std::function<void(const QString& volumeRoot, const QString& reason, FolderAnswer)>;
    // Tells the user the outcome of a discard.
    using Notify = std::function<void(const QString& title, const QString& detail)>;
    // Moves a file to the Trash (tests replace it).
    using Trash = std::function<TrashOutcome(const QString& path)>;

    explicit DuplicateFinder(Library& library, QObject* parent = nullptr);
    ~DuplicateFinder() override;

    Library& library() const { return m_library; }
    bool scanning() const { return m_scanning; }
    const QString& status() const { return m_status; }
    // The window's stop button and the finder's own texts set it.
    void setStatus(const QString& value);
    int sweptCount() const { return m_sweptCount; }
    const QString& filter() const { return m_filter; }
    void setFilter(const QString& value);
    const QHash<QString, QString>& keeperChoice() const { return m_keeperChoice; }
    const QList<DupeGroup>& groups() const { return m_groups; }
    int derivedFor() const { return m_derivedFor; }
    bool discarding() const { return bool(m_discard); }

    void setAskForFolder(AskForFolder ask) { m_askForFolder = std::move(ask); }
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    void setTrash(Trash trash) { m_trash = std::move(trash); }

    // ---- the scan
    // Scans the selected saved scan's folders; "Add a folder to scan." when there are none.
    Q_INVOKABLE void startScan();
    // Asks the running scan to stop at its next file.
    Q_INVOKABLE void stopScan();
    bool stopRequested() const { return m_stopRequested; }

    // ---- the sets
    // Rebuilds the shown sets in the background from the library's fingerprint sets; returns at
    // once. A result that arrives after the library's index moved on is dropped.
    Q_INVOKABLE void refresh();
    // The automatic keeper of a set's copies, from the library's tags and fingerprints.
    Keeper pickKeeper(const QStringList& keys) const;
    // The sets the filter shows, in order.
    QList<DupeGroup> filteredGroups() const;
    std::int64_t reclaimTotal() const;
    int discardCount() const;
    // Keeps `key` in the set with that id (recorded for later refreshes).
    void chooseKeeper(const QString& groupId, const QString& key, const QString& why);
    // Chooses a keeper by the policy in every set the filter shows; returns how many.
    int applyKeepPolicy(KeepPolicy policy);

    // ---- discarding
    // Gives the keeper the spare copy's tags it lacks, and clears the spare copy's tags.
    void carryTags(const QString& keeperKey, const QString& spareKey);
    // Discards every spare copy of the sets the filter shows, one after another, asking for a
    // folder when a volume has no Trash; then saves, refreshes and reports one notice. `finished`
    // runs after the notice. Does nothing while a discard runs.
    void discardShownSets(std::function<void()> finished = {});

signals:
    void scanningChanged();
    void statusChanged();
    void sweptCountChanged();
    void filterChanged();
    void groupsChanged();
    void discardingChanged();
    // A discard moved these copies away (to the Trash or the volume's folder for them).
    void copiesDiscarded(const QStringList& paths);
    // A refresh published its sets.
    void refreshed();

private:
    struct DiscardRun {
        struct Copy {
            QString keeper;
            QString key;
            std::int64_t size = 0;
        };
        std::deque<Copy> copies;
        int moved = 0;
        std::int64_t reclaimed = 0;
        QList<std::pair<QString, QString>> failures; // full path, reason
        QStringList movedKeys;                       // their fingerprint records go at the end
        bool waiting = false;                        // a folder question is open
        bool stepping = false;                       // continueDiscard is on the stack
        std::function<void()> finished;
    };
    void finishScan(int generation, const QHash<QString, PrintEntry>& table, int listed, bool stopped);
    void continueDiscard();
    void discardOne(const QString& keeperKey, const QString& key, std::int64_t size);
    void placeInFolder(const QString& folder, const QString& path, const QString& key, std::int64_t size);
    void noteMoved(const QString& key, std::int64_t size);
    void noteFailed(const QString& path, const QString& reason);
    void endDiscard();

    Library& m_library;
    bool m_scanning = false;
    QString m_status;
    int m_sweptCount = 0;
    QString m_filter;
    QHash<QString, QString> m_keeperChoice;
    QList<DupeGroup> m_groups;
    int m_generation = 0;
    bool m_stopRequested = false;
    std::shared_ptr<std::atomic<bool>> m_stopFlag;
    int m_derivedFor = -1;
    std::function<void(int)> m_afterRefresh;
    AskForFolder m_askForFolder;
    Notify m_notify;
    Trash m_trash;
    std::unique_ptr<DiscardRun> m_discard;
};

// The detail of the discard notice.
QString discardSummary(int moved, std::int64_t reclaimed, const QList<std::pair<QString, QString>>& failures);

} // namespace brc
