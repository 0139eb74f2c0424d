#pragma once
// The Tag Profiles window's model: the profile list with its actions (new, duplicate, use,
// rename, name, delete, the publish name), and the tags pane of the profile the window shows
// with its actions (rename, merge, file under a heading, heading proposals, delete, undo, clear
// orphans, publish now). It asks through its own DialogRequests, which the window shows, and
// keeps its own notice.
//
// Lives on the GUI thread. The reads that take time (another profile's tags, the orphan search,
// the shares) answer later on the GUI thread; an answer to a reload that a later one replaced is
// dropped, so what the pane shows always belongs to the profile it names.

#include "TagProfilesRules.h"
#include "library/TagStore.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

namespace brc {

class AIController;
class AppModel;
class DialogRequests;
class Library;
class PeopleController;
class Profiles;
class ShareExchange;

class TagProfilesModel final : public QObject {
    Q_OBJECT
    // ---- the profile list and its controls
    // [{name, title, blank, open, detail}] in list order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // The row the user picked; -1 for none.
    Q_PROPERTY(int chosenRow READ chosenRow NOTIFY changed)
    Q_PROPERTY(QString shownProfile READ shownProfile NOTIFY changed)
    Q_PROPERTY(bool showsOpenProfile READ showsOpenProfile NOTIFY changed)
    Q_PROPERTY(bool canDeleteProfile READ canDeleteProfile NOTIFY changed)
    Q_PROPERTY(bool canRenameProfile READ canRenameProfile NOTIFY changed)
    Q_PROPERTY(QString deviceDraft READ deviceDraft WRITE setDeviceDraft NOTIFY deviceDraftChanged)
    // ---- the tags pane
    Q_PROPERTY(QString paneTitle READ paneTitle NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool grouped READ grouped WRITE setGrouped NOTIFY changed)
    Q_PROPERTY(bool showHealth READ showHealth WRITE setShowHealth NOTIFY changed)
    // [{header, name, count, orphan}]: the tags of the pane, under their headings when grouped.
    Q_PROPERTY(QVariantList tagRows READ tagRows NOTIFY tagRowsChanged)
    Q_PROPERTY(int tagCount READ tagCount NOTIFY tagRowsChanged)
    Q_PROPERTY(QStringList selectedTags READ selectedTags NOTIFY selectionChanged)
    Q_PROPERTY(QStringList headingNames READ headingNames NOTIFY changed)
    Q_PROPERTY(QString undoText READ undoText NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    // While "Train Tags from Me" / "Train Safe/NSFW Boundary" waits for the engine.
    Q_PROPERTY(bool training READ training NOTIFY trainingChanged)
    Q_PROPERTY(bool nsfwTraining READ nsfwTraining NOTIFY trainingChanged)
    // ---- heading proposals: [{group, count, allTicked, items: [{index, tag, count, accepted}]}]
    Q_PROPERTY(QVariantList proposalSections READ proposalSections NOTIFY proposalsChanged)
    Q_PROPERTY(int proposalCount READ proposalCount NOTIFY proposalsChanged)
    Q_PROPERTY(int tickedCount READ tickedCount NOTIFY proposalsChanged)
    // ---- the window's notice
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeDetail READ noticeDetail NOTIFY noticeChanged)
    Q_PROPERTY(brc::DialogRequests* dialogs READ dialogs CONSTANT)

public:
    TagProfilesModel(Library& library, Profiles& profiles, AppModel& app, AIController& ai,
                     PeopleController& people, QObject* parent = nullptr);

    // Reads another profile's tags (its bundle, else what the shares publish of it); tests hand in
    // their own.
    using TagReader = std::function<void(const QString& profile, std::function<void(const TagStore&)> done)>;
    void setTagReader(TagReader reader) { m_readTags = std::move(reader); }

    // The window came on screen: reads the shown profile's tags, then the people on the shares.
    Q_INVOKABLE void appear();

    QVariantList rows() const;
    int chosenRow() const;
    QString shownProfile() const;
    bool showsOpenProfile() const;
    bool canDeleteProfile() const;
    bool canRenameProfile() const;
    QString deviceDraft() const { return m_deviceDraft; }
    void setDeviceDraft(const QString& text);
    const std::optional<QString>& chosen() const { return m_chosen; }
    const QList<SharePerson>& shared() const { return m_shared; }

    QString paneTitle() const;
    bool loading() const { return m_loading; }
    bool grouped() const { return m_grouped; }
    void setGrouped(bool value);
    bool showHealth() const { return m_showHealth; }
    void setShowHealth(bool value);
    QVariantList tagRows() const { return m_tagRows; }
    int tagCount() const { return m_tagCount; }
    QStringList selectedTags() const;
    QStringList headingNames() const;
    QString undoText() const;
    bool canUndo() const;
    const QSet<QString>& orphans() const { return m_orphans; }
    const QList<std::pair<QString, int>>& otherTags() const { return m_otherTags; }

    QVariantList proposalSections() const;
    int proposalCount() const { return int(m_proposals.size()); }
    int tickedCount() const;
    const QList<GroupProposal>& proposals() const { return m_proposals; }

    bool hasNotice() const { return m_notice.has_value(); }
    QString noticeTitle() const { return m_notice ? m_notice->first : QString(); }
    QString noticeDetail() const { return m_notice ? m_notice->second : QString(); }
    Q_INVOKABLE void dismissNotice();
    DialogRequests* dialogs() const { return m_dialogs; }

    // ---- the profile list
    Q_INVOKABLE void choose(int row);
    Q_INVOKABLE void newProfile();
    Q_INVOKABLE void duplicateProfile();
    Q_INVOKABLE void useProfile();
    Q_INVOKABLE void renameProfile();
    Q_INVOKABLE void deleteProfile();
    Q_INVOKABLE void setDevice();

    // ---- the tags pane (TagProfilesModelTags.cpp). `how`: 0 picks the one name, 1 adds or takes
    // it away, 2 picks the run from the last picked name.
    Q_INVOKABLE void select(const QString& name, int how);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void renameTag();
    Q_INVOKABLE void mergeTags();
    Q_INVOKABLE void fileUnder(const QString& heading);
    Q_INVOKABLE void newHeading();
    Q_INVOKABLE void removeFromHeading();
    Q_INVOKABLE void deleteTags();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void clearOrphans();
    Q_INVOKABLE void publishNow();

    // ---- training (TagProfilesTraining.cpp): fits the open profile's tag heads, or the
    // correction of the Safe/NSFW classifier, from what the user told the program; the outcome
    // is the window's notice.
    bool training() const { return m_training; }
    bool nsfwTraining() const { return m_nsfwTraining; }
    Q_INVOKABLE void trainTags();
    Q_INVOKABLE void trainNsfwBoundary();

    // ---- heading proposals (TagProfilesModelProposals.cpp)
    Q_INVOKABLE void sortAll();
    Q_INVOKABLE void toggleProposal(int index);
    Q_INVOKABLE void toggleSection(const QString& group);
    Q_INVOKABLE void applyProposals();
    Q_INVOKABLE void cancelProposals();

signals:
    void changed();
    void tagRowsChanged();
    void selectionChanged();
    void deviceDraftChanged();
    void proposalsChanged();
    void noticeChanged();
    void trainingChanged();

private:
    void setNotice(const QString& title, const QString& detail);
    void setChosen(std::optional<QString> name);
    // Reloads when the shown profile is another than the last one read.
    void followShownProfile();
    void reloadTags();
    void syncAndReload(std::function<void()> then = {});
    void readSharedPeople();
    void clearPlayer();
    void rebuildPlayerRows();
    void refreshPlayer();
    void rebuildTagRows();
    void setSelection(QStringList names);
    // The text prompt: the answer trimmed of spaces and tabs, none when cancelled or empty.
    void askForText(const QString& message, const QString& informative, const QString& initial,
                    std::function<void(const QString&)> then);
    void confirm(const Confirmation& question, std::function<void()> then);

    Library& m_library;
    Profiles& m_profiles;
    ShareExchange& m_shares;
    AppModel& m_app;
    AIController& m_ai;
    PeopleController& m_people;
    DialogRequests* m_dialogs;
    TagReader m_readTags;

    std::optional<QString> m_chosen;
    QString m_lastShown; // the shown profile as last read
    QList<SharePerson> m_shared;
    QList<std::pair<QString, int>> m_otherTags;
    QSet<QString> m_orphans;
    QStringList m_selected;
    QString m_selectionAnchor;
    bool m_grouped = false;
    bool m_showHealth = true;
    bool m_loading = false;
    int m_reloadSerial = 0; // the reload whose answer counts
    QList<GroupProposal> m_proposals;
    std::optional<std::pair<QString, QString>> m_notice;
    QString m_deviceDraft;
    QVariantList m_tagRows;
    QStringList m_tagOrder; // the names of m_tagRows in order, for picking runs
    int m_tagCount = 0;
    bool m_training = false;
    bool m_nsfwTraining = false;
};

} // namespace brc
