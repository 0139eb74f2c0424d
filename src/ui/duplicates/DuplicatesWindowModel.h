#pragma once
// The duplicates window's model: the saved scans and the selected one, the shown sets as rows,
// the totals, the window's own notice, and the window's actions on the finder and the library.
// The window's questions (a scan's new name, folders to scan) are asked through callbacks the app
// installs.

#include "duplicates/DuplicateSets.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <optional>

namespace brc {

class DuplicateFinder;
class Library;

// "Never run", or "Ran 5 minutes ago — 1,204 videos, 3 sets".
QString lastRunSummary(double ran, int seen, int groups, double now);

class DuplicatesWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList scans READ scans NOTIFY scansChanged)
    Q_PROPERTY(int scanIndex READ scanIndex NOTIFY scansChanged)
    // "none", "auto" or "folders".
    Q_PROPERTY(QString scanKind READ scanKind NOTIFY scansChanged)
    Q_PROPERTY(QStringList scanFolders READ scanFolders NOTIFY scansChanged)
    // Worked out against the clock each time it is read: it moves on while the window shows.
    Q_PROPERTY(QString lastRun READ lastRun NOTIFY lastRunChanged)
    Q_PROPERTY(bool canEditScan READ canEditScan NOTIFY scansChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY scansChanged)
    Q_PROPERTY(bool verify READ verify WRITE setVerify NOTIFY verifyChanged)
    Q_PROPERTY(QVariantList sets READ sets NOTIFY setsChanged)
    Q_PROPERTY(bool hasGroups READ hasGroups NOTIFY setsChanged)
    Q_PROPERTY(int discardCount READ discardCount NOTIFY setsChanged)
    Q_PROPERTY(QString bottomText READ bottomText NOTIFY setsChanged)
    // The outcome of one of the window's actions, shown over the window itself.
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeDetail READ noticeDetail NOTIFY noticeChanged)

public:
    using TextAnswer = std::function<void(std::optional<QString>)>;
    using AskForText = std::function<void(const QString& message, const QString& informative,
                                          const QString& initial, TextAnswer answer)>;
    using FoldersAnswer = std::function<void(QStringList)>;
    using ChooseFolders = std::function<void(const QString& prompt, FoldersAnswer answer)>;
    using Reveal = std::function<void(const QString& path)>;

    DuplicatesWindowModel(DuplicateFinder& finder, Library& library, QObject* parent = nullptr);

    void setAskForText(AskForText ask) { m_askForText = std::move(ask); }
    void setChooseFolders(ChooseFolders choose) { m_chooseFolders = std::move(choose); }
    void setReveal(Reveal reveal) { m_reveal = std::move(reveal); }
    // The clock that ages the last run (seconds since 1970), and how often the age is told again
    // while the window shows (tests give their own).
    using Clock = std::function<double()>;
    void setClock(Clock now, std::chrono::milliseconds tick);

    QVariantList scans() const;
    int scanIndex() const;
    QString scanKind() const;
    QStringList scanFolders() const;
    QString lastRun() const;
    bool canEditScan() const;
    bool canStart() const;
    bool verify() const;
    void setVerify(bool value);
    QVariantList sets() const;
    bool hasGroups() const;
    int discardCount() const;
    QString bottomText() const;
    bool hasNotice() const { return !m_noticeTitle.isEmpty(); }
    const QString& noticeTitle() const { return m_noticeTitle; }
    const QString& noticeDetail() const { return m_noticeDetail; }
    // Shows a notice over the window, in place of one still shown.
    void showNotice(const QString& title, const QString& detail);
    Q_INVOKABLE void dismissNotice() { showNotice({}, {}); }
    // "Nothing to reclaim." or "2 sets — 1.2 GB to reclaim".
    QString reclaimSummary() const;

    // Each time the window is shown: rederives the sets when the library's index moved on.
    Q_INVOKABLE void refreshIfStale();
    // The window came on screen or went away: the last run's age is told again at once, and then
    // moves on while the window shows.
    Q_INVOKABLE void setShown(bool shown);
    Q_INVOKABLE void selectScan(int index);
    Q_INVOKABLE void newScan();
    Q_INVOKABLE void renameScan();
    Q_INVOKABLE void deleteScan();
    Q_INVOKABLE void removeFolder(const QString& folder);
    Q_INVOKABLE void addFolder();
    Q_INVOKABLE void keep(const QString& groupId, const QString& key);
    // 0 "Tagged Copy", 1 "Oldest Copy", 2 "Shortest Path".
    Q_INVOKABLE void applyKeepPolicy(int policy);
    Q_INVOKABLE void spare(const QString& key);
    Q_INVOKABLE QString fullPath(const QString& key) const;
    Q_INVOKABLE void reveal(const QString& key);
    Q_INVOKABLE void discard();

signals:
    void scansChanged();
    void lastRunChanged();
    void verifyChanged();
    void setsChanged();
    void noticeChanged();

private:
    DuplicateFinder& m_finder;
    Library& m_library;
    AskForText m_askForText;
    ChooseFolders m_chooseFolders;
    Reveal m_reveal;
    Clock m_now;
    QTimer m_tick;
    QString m_noticeTitle;
    QString m_noticeDetail;
};

} // namespace brc
