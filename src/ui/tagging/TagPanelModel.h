#pragma once
// The tag panel's model: which videos the panel tags (the picked ones when two or more are
// picked, else the playing one), the tags they share, the profile's tags split into those on
// the videos, those a click adds and those the user said the videos are not, the tags read from
// the file, the AI's suggestions for the one video with the moments where each was seen and the
// explanation behind one of them, and the actions behind the entry field and the chips. Tags
// change through the library (followed by one playlist refresh), answers through the suggestion
// store; the model keeps nothing but view state.

#include "ChipListModel.h"
#include "suggestions/SuggestionExplanation.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

namespace brc {

class AppModel;
class EvidenceJournal;
class FaceStore;
class Library;
class PeopleWindowModel;
class PlaybackController;
class SuggestionStore;
class TranscriptsController;
class AIController;

class TagPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* player READ playerObject WRITE setPlayerObject NOTIFY attached)
    Q_PROPERTY(QObject* library READ libraryObject WRITE setLibraryObject NOTIFY attached)
    Q_PROPERTY(QObject* app READ appObject WRITE setAppObject NOTIFY attached)
    Q_PROPERTY(QObject* journal READ journalObject WRITE setJournalObject NOTIFY attached)
    Q_PROPERTY(QObject* transcripts READ transcriptsObject WRITE setTranscriptsObject NOTIFY attached)
    Q_PROPERTY(QObject* ai READ aiObject WRITE setAIObject NOTIFY attached)
    Q_PROPERTY(QObject* faces READ facesObject WRITE setFacesObject NOTIFY attached)
    Q_PROPERTY(bool facesEnabled READ facesEnabled NOTIFY changed)
    Q_PROPERTY(bool peopleOpen READ peopleOpen WRITE setPeopleOpen NOTIFY peopleOpenChanged)
    // The people of the panel's videos, each a map: name, tagged, thumbnail (empty: none shown).
    Q_PROPERTY(QVariantList people READ people NOTIFY changed)
    Q_PROPERTY(bool indexing READ indexing NOTIFY changed)
    Q_PROPERTY(QString indexProgress READ indexProgress NOTIFY changed)
    Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY typedChanged)
    Q_PROPERTY(bool tagsOpen READ tagsOpen WRITE setTagsOpen NOTIFY tagsOpenChanged)
    Q_PROPERTY(QStringList targets READ targets NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QStringList sharedTags READ sharedTags NOTIFY changed)
    Q_PROPERTY(QStringList ownTags READ ownTags NOTIFY changed)
    Q_PROPERTY(QStringList otherTags READ otherTags NOTIFY changed)
    // The chips the Your tags list lays out, models that change row by row: the first of the two
    // lists, at most shownChipLimit in all; moreText ("+N more") stands for the rest.
    Q_PROPERTY(QObject* ownChips READ ownChips CONSTANT)
    Q_PROPERTY(QObject* otherChips READ otherChips CONSTANT)
    Q_PROPERTY(QString moreText READ moreText NOTIFY chipsChanged)
    // While the full list is open: every own tag, then every other one; empty while it is closed.
    Q_PROPERTY(bool moreOpen READ moreOpen WRITE setMoreOpen NOTIFY moreOpenChanged)
    Q_PROPERTY(QObject* allChips READ allChips CONSTANT)
    Q_PROPERTY(int allOwnCount READ allOwnCount NOTIFY chipsChanged)
    // On while the pointer rests on those chips: a chip that leaves keeps its room until then.
    Q_PROPERTY(bool holdChips READ holdChips WRITE setHoldChips NOTIFY holdChipsChanged)
    Q_PROPERTY(QStringList fileTags READ fileTags NOTIFY changed)
    Q_PROPERTY(bool hasUserTags READ hasUserTags NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool rejectsOpen READ rejectsOpen WRITE setRejectsOpen NOTIFY rejectsOpenChanged)
    Q_PROPERTY(QObject* saidNotChips READ saidNotChips CONSTANT)
    Q_PROPERTY(QString saidNotText READ saidNotText NOTIFY changed)
    // The AI's suggestions for the one target, each a map: tag, icon, help, moments (a list of
    // id, start, clock), more, moreHelp, stale.
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY changed)
    Q_PROPERTY(QString suggestionTitle READ suggestionTitle NOTIFY changed)
    Q_PROPERTY(bool suggestingHere READ suggestingHere NOTIFY changed)
    Q_PROPERTY(bool suggestingAny READ suggestingAny NOTIFY changed)
    // Look Again stands while the AI can suggest tags for the one target, suggestions or none.
    Q_PROPERTY(bool canLookAgain READ canLookAgain NOTIFY changed)
    // Why zero-shot ideas are silent (shown once in the suggestion area); empty when they are not.
    Q_PROPERTY(QString zeroShotNote READ zeroShotNote NOTIFY changed)
    Q_PROPERTY(bool transcribingHere READ transcribingHere NOTIFY changed)
    Q_PROPERTY(bool transcribingAny READ transcribingAny NOTIFY changed)
    Q_PROPERTY(QString transcribeLabel READ transcribeLabel NOTIFY changed)
    Q_PROPERTY(QString transcribeProgress READ transcribeProgress NOTIFY changed)
    // The Why popover: open for whyTag; the explanation's texts once it arrived.
    Q_PROPERTY(QString whyTag READ whyTag NOTIFY whyChanged)
    Q_PROPERTY(bool whyLoading READ whyLoading NOTIFY whyChanged)
    Q_PROPERTY(bool whyHasValue READ whyHasValue NOTIFY whyChanged)
    Q_PROPERTY(QString whyIcon READ whyIcon NOTIFY whyChanged)
    Q_PROPERTY(QString whySourceName READ whySourceName NOTIFY whyChanged)
    Q_PROPERTY(QString whyMessage READ whyMessage NOTIFY whyChanged)
    Q_PROPERTY(QString whySentences READ whySentences NOTIFY whyChanged)
    Q_PROPERTY(QVariantList whyRows READ whyRowList NOTIFY whyChanged)
    Q_PROPERTY(QVariantList whyHits READ whyHitList NOTIFY whyChanged)
    Q_PROPERTY(QString whyRest READ whyRest NOTIFY whyChanged)

public:
    static constexpr auto tagsOpenKey = "tagPanelTagsOpen";
    static constexpr auto rejectsOpenKey = "tagPanelRejectsOpen";
    static constexpr auto peopleOpenKey = "tagPanelPeopleOpen";

    // Asks the built-in engine why the tag (of the given source) was suggested for the video,
    // answering on the GUI thread, later; none when nothing could be explained.
    using Explainer = std::function<void(const QString& path, const QString& tag, const QString& source,
                                         std::function<void(std::optional<SuggestionExplanation>)> reply)>;
    // The process's explainer, set by the app at start-up (and by tests); without one every
    // request is answered with none.
    static void setExplainer(Explainer explainer);

    explicit TagPanelModel(QObject* parent = nullptr);

    QObject* playerObject() const;
    void setPlayerObject(QObject* player);
    QObject* libraryObject() const;
    void setLibraryObject(QObject* library);
    QObject* appObject() const;
    void setAppObject(QObject* app);
    QObject* journalObject() const;
    void setJournalObject(QObject* journal);
    QObject* transcriptsObject() const;
    // The AI controller: the suggestion store, the suggestion run and whether tag ideas can run.
    QObject* aiObject() const;
    void setAIObject(QObject* ai);
    void setTranscriptsObject(QObject* transcripts);
    QObject* facesObject() const;
    void setFacesObject(QObject* faces);
    bool facesEnabled() const;
    bool peopleOpen() const;
    void setPeopleOpen(bool open);
    QVariantList people() const;
    bool indexing() const;
    QString indexProgress() const;

    const QString& typed() const { return m_typed; }
    void setTyped(const QString& text);
    // The typed text has more than spaces and tabs.
    bool canApply() const;
    // Kept in the user's settings; open on a fresh install.
    bool tagsOpen() const;
    void setTagsOpen(bool open);

    QStringList targets() const;
    QString title() const;
    QStringList sharedTags() const;
    QStringList ownTags() const;
    QStringList otherTags() const;
    QObject* ownChips() { return &m_ownChips; }
    QObject* otherChips() { return &m_otherChips; }
    QString moreText() const;
    bool moreOpen() const { return m_moreOpen; }
    void setMoreOpen(bool open);
    QObject* allChips() { return &m_allChips; }
    int allOwnCount() const { return m_allOwnCount; }
    bool holdChips() const { return m_holdChips; }
    void setHoldChips(bool hold);
    // What was read from the one target's file: its readings, then its tags that came from the
    // file's metadata; none for several targets.
    QStringList fileTags() const;
    bool hasUserTags() const;
    QString countText() const;
    bool rejectsOpen() const;
    void setRejectsOpen(bool open);
    QObject* saidNotChips() { return &m_saidNotChips; }
    QString saidNotText() const;

    QVariantList suggestions() const;
    QString suggestionTitle() const;
    bool suggestingHere() const;
    bool suggestingAny() const;
    bool canLookAgain() const;
    QString zeroShotNote() const;
    bool transcribingHere() const;
    bool transcribingAny() const;
    QString transcribeLabel() const;
    QString transcribeProgress() const;

    const QString& whyTag() const { return m_whyTag; }
    bool whyLoading() const { return m_whyLoading; }
    bool whyHasValue() const { return m_whyValue.has_value(); }
    QString whyIcon() const;
    QString whySourceName() const;
    QString whyMessage() const;
    QString whySentences() const;
    QVariantList whyRowList() const;
    QVariantList whyHitList() const;
    QString whyRest() const;

    // Adds the typed tags to every target and empties the field; an entry with no tags in it
    // changes nothing and keeps its text.
    Q_INVOKABLE void applyTyped();
    // Takes the tag off every target.
    Q_INVOKABLE void untag(const QString& tag);
    // A click on a row of the full list: an own tag is taken off, another is added.
    Q_INVOKABLE void clickListed(int row);
    // Adds the tag to every target that lacks it; with Alt held it says not instead.
    Q_INVOKABLE void tagTargets(const QString& tag);
    // Takes the tag off the targets that carry it (remembered for a take-back while the panel
    // lives) and records it as rejected on every target.
    Q_INVOKABLE void sayNot(const QString& tag);
    // Withdraws the rejection on every target and puts the tag back where this panel took it off.
    Q_INVOKABLE void takeBackNot(const QString& tag);

    // The one target's suggestion: accept adds the tag and records accepted; reject records
    // rejected and leaves the tags alone. A click on the chip accepts, with Alt held rejects.
    Q_INVOKABLE void acceptSuggestion(const QString& tag);
    Q_INVOKABLE void rejectSuggestion(const QString& tag);
    Q_INVOKABLE void clickSuggestion(const QString& tag);
    // Every undecided suggestion of the one target gets the verdict ignored.
    Q_INVOKABLE void dismissAll();
    // Asks the player window for a new suggestion pass on the one target.
    Q_INVOKABLE void lookAgain();
    Q_INVOKABLE void transcribe();
    Q_INVOKABLE void cancelTranscription();
    // Moves the playhead to a moment without starting or pausing playback.
    Q_INVOKABLE void jump(double seconds);

    // Opens the Why popover for the tag and loads its explanation; an answer for a tag whose
    // popover is no longer open is dropped.
    Q_INVOKABLE void showExplanation(const QString& tag);
    // Adds the person's name to every target lacking it, or takes it off all when they share it.
    Q_INVOKABLE void togglePersonTag(const QString& name);
    // Takes the name off and records it as rejected on each target, so the AI stops suggesting it.
    Q_INVOKABLE void rejectPerson(const QString& name);
    // A click on a person chip: with Alt held on a suggested person, rejects; else toggles.
    Q_INVOKABLE void clickPerson(const QString& name);
    Q_INVOKABLE void stopIndexing();
    Q_INVOKABLE void closeExplanation();

    // ---- Add Face… (TagPanelModelFaces.cpp)
    // Whether the faces feature may run now; otherwise the app tells why and this answers false.
    Q_INVOKABLE bool mayAddFace();
    // The model of the add-person sheet (the people of the open profile, the faces found in the
    // chosen file); its failures reach the app's notice.
    Q_INVOKABLE QObject* addFaceModel();
    // The video the sheet starts on: the first target; empty when there is none.
    Q_INVOKABLE QUrl addFaceVideo() const;

signals:
    void attached();
    void typedChanged();
    void tagsOpenChanged();
    void rejectsOpenChanged();
    void holdChipsChanged();
    void peopleOpenChanged();
    void moreOpenChanged();
    void chipsChanged();
    void changed();
    void whyChanged();

private:
    void refreshPlaylist();
    void updateChips();
    void bindSuggestionStore();
    SuggestionStore* store() const;
    // The one target, when there is exactly one.
    std::optional<QString> soleTarget() const;
    QSet<QString> rejectedOnTargets() const;
    std::optional<QString> suggestingPath() const;
    std::optional<QString> suggestionSource(const QString& tag) const;
    static bool altHeld();

    QPointer<PlaybackController> m_player;
    QPointer<Library> m_library;
    QPointer<AppModel> m_app;
    QPointer<EvidenceJournal> m_journal;
    QPointer<TranscriptsController> m_transcripts;
    QPointer<AIController> m_ai;
    QPointer<SuggestionStore> m_store;
    QPointer<FaceStore> m_faces;
    QPointer<PeopleWindowModel> m_addFace;
    QString m_typed;
    ChipListModel m_ownChips;
    ChipListModel m_otherChips;
    bool m_holdChips = false;
    ChipListModel m_saidNotChips;
    ChipListModel m_allChips;
    qsizetype m_hiddenChips = 0;
    int m_allOwnCount = 0;
    bool m_moreOpen = false;
    // Lower-cased tag -> the paths a said-not took it off, for the take-back.
    QHash<QString, QStringList> m_rejectionTookOff;

    QString m_whyTag;
    std::optional<QString> m_whySource;
    std::optional<SuggestionExplanation> m_whyValue;
    bool m_whyLoading = false;
    bool m_whyInBuiltIn = false;
};

} // namespace brc
