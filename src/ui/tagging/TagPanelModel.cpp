/*
 * Works out which videos the tag panel is about, shows the tags they share and changes those tags
 * on request. The setters attach the objects it reads; each drops the old object's connections and
 * leads the new one's signals to `changed`, which also refreshes the chip lists. Clicks and typed
 * text write to the library, and "not" verdicts go to the suggestion store; their signals bring
 * the new state back to the panel. Most objects may be absent, and the methods then give empty
 * results or do nothing.
 */
#include "TagPanelModel.h"

#include "TagPanelRules.h"
#include "evidence/EvidenceJournal.h"
#include "evidence/TranscriptsController.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "people/FaceStore.h"
#include "playback/PlaybackController.h"
#include "sharing/ShareLayout.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "ui/people/PeopleWindowModel.h"
#include "ui/shared/AppModel.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QSettings>

namespace brc {

// Every emission of `changed` refreshes the chip lists, so the setters and handlers below need not
// call updateChips themselves.
TagPanelModel::TagPanelModel(QObject* parent) : QObject(parent)
{
    connect(this, &TagPanelModel::changed, this, &TagPanelModel::updateChips);
}

void TagPanelModel::updateChips()
{
    const auto lists = m_library ? profileTagLists(m_library->userTags(), sharedTags(), rejectedOnTargets())
                                 : ProfileTagLists();
    const ShownChips shown = shownChipsOf(lists);
    // A tag on the videos or off them is in one list or the other: while the pointer rests on
    // the chips, a clicked chip stays where it is in its new state.
    m_ownChips.setTexts(shown.own, m_otherChips, shown.others);
    // By now m_ownChips has its new rows. A tag that just left it while held is still shown there
    // as a moved row, so no second chip appears here.
    m_otherChips.setTexts(shown.others, m_ownChips, shown.own);
    m_saidNotChips.setTexts(lists.saidNot);
    // The full list is made only while it is open: a delegate per row is the view's, on demand.
    m_allChips.setTexts(m_moreOpen ? lists.own + lists.others : QStringList());
    // The full list has the own tags first, and this count is where the others begin. clickListed
    // relies on it, so it has to change together with the rows.
    const int ownCount = m_moreOpen ? int(lists.own.size()) : 0;
    if (shown.hidden != m_hiddenChips || ownCount != m_allOwnCount) {
        m_hiddenChips = shown.hidden;
        m_allOwnCount = ownCount;
        emit chipsChanged();
    }
}

QString TagPanelModel::moreText() const
{
    return moreChipsText(m_hiddenChips);
}

void TagPanelModel::setMoreOpen(bool open)
{
    if (open == m_moreOpen)
        return;
    // The rows are filled before the signal goes out, so a view that opens on it finds the list
    // complete.
    m_moreOpen = open;
    updateChips();
    emit moreOpenChanged();
}

void TagPanelModel::clickListed(int row)
{
    const QStringList& texts = m_allChips.texts();
    if (row < 0 || row >= texts.size())
        return;
    // Copied, not referenced: the click changes the tags, which can replace the very list the text
    // comes from. With 3 own tags, rows 0 to 2 are taken off and row 3 onwards are put on.
    const QString tag = texts.at(row);
    if (row < m_allOwnCount)
        untag(tag);
    else
        tagTargets(tag);
}

void TagPanelModel::setHoldChips(bool hold)
{
    if (hold == m_holdChips)
        return;
    m_holdChips = hold;
    m_ownChips.setHeld(hold);
    m_otherChips.setHeld(hold);
    // Only a release needs new rows, to drop the gone and moved ones. When the hold begins, the
    // present rows are already right.
    if (!hold)
        updateChips();
    emit holdChipsChanged();
}

SuggestionStore* TagPanelModel::store() const
{
    return m_store;
}

// Follows the AI controller to the store it has at the moment, which can appear or change after
// the controller was attached. An unchanged store returns early, so its signal is not connected
// twice.
void TagPanelModel::bindSuggestionStore()
{
    SuggestionStore* current = m_ai ? m_ai->suggestionStore() : nullptr;
    if (current == m_store)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = current;
    if (m_store)
        connect(m_store, &SuggestionStore::byVideoChanged, this, &TagPanelModel::changed);
    emit changed();
}

// Has a value only for exactly one target; none and several both give nullopt.
std::optional<QString> TagPanelModel::soleTarget() const
{
    const QStringList paths = targets();
    if (paths.size() != 1)
        return std::nullopt;
    return paths.first();
}

// A tag rejected on just one of the targets is enough to be in the set. Targets without a record
// add nothing.
QSet<QString> TagPanelModel::rejectedOnTargets() const
{
    QSet<QString> rejected;
    if (!m_store)
        return rejected;
    for (const QString& path : targets()) {
        const auto record = m_store->byVideo().constFind(videoKey(path));
        if (record == m_store->byVideo().cend())
            continue;
        for (const auto& [tag, verdict] : record->verdicts) {
            if (verdict == SuggestionVerdict::rejected)
                rejected.insert(tag);
        }
    }
    return rejected;
}

QObject* TagPanelModel::playerObject() const
{
    return m_player;
}

void TagPanelModel::setPlayerObject(QObject* player)
{
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    // A null pointer or an object of another type gives null here, which detaches the player. The
    // other setters work the same way.
    m_player = qobject_cast<PlaybackController*>(player);
    if (m_player)
        connect(m_player, &PlaybackController::currentChanged, this, &TagPanelModel::changed);
    emit attached();
    emit changed();
}

QObject* TagPanelModel::libraryObject() const
{
    return m_library;
}

void TagPanelModel::setLibraryObject(QObject* library)
{
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = qobject_cast<Library*>(library);
    if (m_library) {
        connect(m_library, &Library::tagsChanged, this, &TagPanelModel::changed);
        connect(m_library, &Library::factsChanged, this, &TagPanelModel::changed);
        connect(m_library, &Library::facesEnabledChanged, this, &TagPanelModel::changed);
    }
    emit attached();
    emit changed();
}

QObject* TagPanelModel::appObject() const
{
    return m_app;
}

void TagPanelModel::setAppObject(QObject* app)
{
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = qobject_cast<AppModel*>(app);
    if (m_app)
        connect(m_app, &AppModel::selectionChanged, this, &TagPanelModel::changed);
    emit attached();
    emit changed();
}

QObject* TagPanelModel::aiObject() const
{
    return m_ai;
}

void TagPanelModel::setAIObject(QObject* ai)
{
    if (m_ai)
        disconnect(m_ai, nullptr, this, nullptr);
    m_ai = qobject_cast<AIController*>(ai);
    if (m_ai) {
        connect(m_ai, &AIController::attached, this, &TagPanelModel::bindSuggestionStore);
        connect(m_ai, &AIController::aiChanged, this, &TagPanelModel::changed);
        // Both signals can mean that the controller now has another store, so they lead to the
        // binding, which emits `changed` itself if the store differs.
        connect(m_ai, &AIController::analysisChanged, this, &TagPanelModel::bindSuggestionStore);
        // The player window's suggestion pass publishes the video it is about.
        connect(m_ai, &AIController::suggestingPathChanged, this, &TagPanelModel::changed);
    }
    // Bound before `attached` goes out, so that listeners already find the store. With a null
    // controller this also lets go of the former store.
    bindSuggestionStore();
    emit attached();
    emit changed();
}

QObject* TagPanelModel::journalObject() const
{
    return m_journal;
}

void TagPanelModel::setJournalObject(QObject* journal)
{
    if (m_journal)
        disconnect(m_journal, nullptr, this, nullptr);
    m_journal = qobject_cast<EvidenceJournal*>(journal);
    if (m_journal)
        connect(m_journal, &EvidenceJournal::changeCountChanged, this, &TagPanelModel::changed);
    emit attached();
    emit changed();
}

QObject* TagPanelModel::transcriptsObject() const
{
    return m_transcripts;
}

void TagPanelModel::setTranscriptsObject(QObject* transcripts)
{
    if (m_transcripts)
        disconnect(m_transcripts, nullptr, this, nullptr);
    m_transcripts = qobject_cast<TranscriptsController*>(transcripts);
    if (m_transcripts) {
        connect(m_transcripts, &TranscriptsController::transcriptionChanged, this, &TagPanelModel::changed);
        connect(m_transcripts, &TranscriptsController::transcriptLinesChanged, this, &TagPanelModel::changed);
    }
    emit attached();
    emit changed();
}

QObject* TagPanelModel::facesObject() const
{
    return m_faces;
}

void TagPanelModel::setFacesObject(QObject* faces)
{
    if (m_faces)
        disconnect(m_faces, nullptr, this, nullptr);
    m_faces = qobject_cast<FaceStore*>(faces);
    // The add-person sheet works on the store it was made with.
    if (m_addFace)
        m_addFace->deleteLater();
    // Cleared at once, since deleteLater leaves the object alive until the event loop gets to it
    // and the pointer would dangle afterwards.
    m_addFace = nullptr;
    if (m_faces) {
        connect(m_faces, &FaceStore::peopleChanged, this, &TagPanelModel::changed);
        connect(m_faces, &FaceStore::indexingChanged, this, &TagPanelModel::changed);
        connect(m_faces, &FaceStore::faceVideosChanged, this, &TagPanelModel::changed);
    }
    emit attached();
    emit changed();
}

void TagPanelModel::setTyped(const QString& text)
{
    if (m_typed != text) {
        m_typed = text;
        emit typedChanged();
    }
}

// True as soon as one character is neither a space nor a tab. A line break therefore counts as
// text.
bool TagPanelModel::canApply() const
{
    for (const QChar c : m_typed) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return true;
    }
    return false;
}

// Read from the settings on each call, with open as the default, so there is no member that could
// differ from the stored value.
bool TagPanelModel::tagsOpen() const
{
    return QSettings().value(QLatin1String(tagsOpenKey), true).toBool();
}

void TagPanelModel::setTagsOpen(bool open)
{
    if (open != tagsOpen()) {
        QSettings().setValue(QLatin1String(tagsOpenKey), open);
        emit tagsOpenChanged();
    }
}

// The selection counts from two videos on. With one selected video, or none, the panel is about
// the video that plays; without that either, the list is empty and tag commands have nothing to
// act on.
QStringList TagPanelModel::targets() const
{
    if (m_app && m_app->selection().size() >= 2)
        return m_app->selection();
    if (m_player) {
        if (const auto current = m_player->currentPath())
            return {*current};
    }
    return {};
}

QString TagPanelModel::title() const
{
    return tagPanelTitle(targets(), m_app ? int(m_app->selection().size()) : 0);
}

QStringList TagPanelModel::sharedTags() const
{
    if (!m_library)
        return {};
    QList<QStringList> lists;
    // A video without tags still adds its empty list, so that it takes part in what counts as
    // shared.
    for (const QString& path : targets())
        lists.append(m_library->tags().value(videoKey(path)));
    return sharedTagsOf(lists);
}

QStringList TagPanelModel::ownTags() const
{
    return m_library ? profileTagLists(m_library->userTags(), sharedTags()).own : QStringList();
}

QStringList TagPanelModel::otherTags() const
{
    return m_library ? profileTagLists(m_library->userTags(), sharedTags()).others : QStringList();
}

// Tags read from the file itself, given only for a single target. The readings come first, and a
// provenance tag is added only if it is not there in any letter case: "beach" is left out when
// "Beach" was read.
QStringList TagPanelModel::fileTags() const
{
    const QStringList paths = targets();
    if (!m_library || paths.size() != 1)
        return {};
    const QString key = videoKey(paths.first());
    // What Tag from Metadata read is kept apart from the tags, as the video's readings; tags that
    // an older version put among the tags from the file's metadata still count.
    QStringList found = m_library->facts().byKey.value(key);
    for (const QString& tag :
         TagProvenance::metadataTags(key, m_library->getTags(paths.first()), m_library->provenance().origins))
        if (!found.contains(tag, Qt::CaseInsensitive))
            found.append(tag);
    return found;
}

bool TagPanelModel::hasUserTags() const
{
    return m_library && !m_library->userTags().isEmpty();
}

QString TagPanelModel::countText() const
{
    const QStringList shared = sharedTags();
    const int saidNot =
        m_library ? int(profileTagLists(m_library->userTags(), shared, rejectedOnTargets()).saidNot.size())
                  : 0;
    return sharedCountText(int(shared.size()), saidNot);
}

bool TagPanelModel::rejectsOpen() const
{
    return QSettings().value(QLatin1String(rejectsOpenKey), true).toBool();
}

void TagPanelModel::setRejectsOpen(bool open)
{
    if (open != rejectsOpen()) {
        QSettings().setValue(QLatin1String(rejectsOpenKey), open);
        emit rejectsOpenChanged();
        // saidNotText depends on this setting too, so the views that follow `changed` have to read
        // it again.
        emit changed();
    }
}

QString TagPanelModel::saidNotText() const
{
    // Worked out afresh: views re-read this before the chip lists follow a change.
    const int saidNot =
        m_library
            ? int(profileTagLists(m_library->userTags(), sharedTags(), rejectedOnTargets()).saidNot.size())
            : 0;
    // The qualification is needed: inside the class the plain name would find this member and hide
    // the free function.
    return brc::saidNotText(rejectsOpen(), saidNot);
}

void TagPanelModel::refreshPlaylist()
{
    if (m_player)
        m_player->refreshPlaylist();
}

// Checks everything before it writes anything: a tag that is too long or one video over the bound
// refuses the whole entry, and no target is changed.
void TagPanelModel::applyTyped()
{
    const QStringList items = splitTagList(m_typed);
    if (items.isEmpty() || !m_library)
        return;
    // The bounds every other device's tags are held to; the typed text stays for the user to mend.
    auto refuse = [this](const QString& title, const QString& detail) {
        if (m_app)
            m_app->showNotice(title, detail);
    };
    for (const QString& item : items)
        if (item.size() > share::maxTagLength)
            return refuse(QStringLiteral("That tag is too long"),
                          QStringLiteral("A tag can have at most %1 characters; this one has %2.")
                              .arg(share::maxTagLength)
                              .arg(item.size()));
    QList<std::pair<QString, QStringList>> changes;
    for (const QString& path : targets()) {
        const QStringList current = m_library->tags().value(videoKey(path));
        const QStringList updated = withTypedTags(current, items);
        // The second condition lets a video that is already over the bound through as long as the
        // typed text does not add to its tags.
        if (updated.size() > share::maxTagsPerVideo && updated.size() > current.size())
            return refuse(QStringLiteral("Too many tags"),
                          QStringLiteral("A video can have at most 1,000 tags; these would give “%1” %2.")
                              .arg(QFileInfo(path).fileName())
                              .arg(updated.size()));
        if (updated != current)
            changes.append({path, updated});
    }
    // Written only after all targets passed. The tags are saved once for the whole batch, and the
    // field is cleared last, so it empties only on success.
    for (const auto& [path, updated] : changes)
        m_library->setTags(updated, path);
    m_library->saveTags();
    refreshPlaylist();
    setTyped(QString());
}

void TagPanelModel::untag(const QString& tag)
{
    if (!m_library)
        return;
    m_library->removeTag(tag, targets());
    refreshPlaylist();
}

bool TagPanelModel::altHeld()
{
    // The modifiers of the input event being handled, so that a synthetic click counts too.
    return QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier);
}

// Puts the tag on all targets, or says "not" when Alt is held. Because the test is here, a click
// in the full list gets the same treatment.
void TagPanelModel::tagTargets(const QString& tag)
{
    if (altHeld()) {
        sayNot(tag);
        return;
    }
    if (!m_library)
        return;
    m_library->addTag(tag, targets());
    refreshPlaylist();
}

// Takes the tag off the targets that carry it and marks it as rejected on all targets. With three
// targets of which two carry "Beach", two lose the tag and three get the verdict.
void TagPanelModel::sayNot(const QString& tag)
{
    const QStringList paths = targets();
    if (m_library) {
        QStringList carrying;
        for (const QString& path : paths) {
            if (m_library->getTags(path).contains(tag, Qt::CaseInsensitive))
                carrying.append(path);
        }
        if (!carrying.isEmpty()) {
            m_library->removeTag(tag, carrying);
            // Remembers which videos lost the tag, so that takeBackNot can restore those and not
            // tag the rest. The lower-case key matches the case-insensitive search above.
            m_rejectionTookOff.insert(tag.toLower(), carrying);
            refreshPlaylist();
        }
    }
    if (m_store) {
        for (const QString& path : paths)
            m_store->setVerdict(path, tag, SuggestionVerdict::rejected);
    }
}

// Clears the verdict on the present targets, then gives the tag back to the videos remembered by
// sayNot. If that took the tag off nothing, only the verdict goes.
void TagPanelModel::takeBackNot(const QString& tag)
{
    if (m_store) {
        for (const QString& path : targets())
            m_store->clearVerdict(path, tag);
    }
    const auto tookOff = m_rejectionTookOff.constFind(tag.toLower());
    if (tookOff == m_rejectionTookOff.cend())
        return;
    // The paths are copied before the entry is erased, as the iterator is invalid afterwards.
    // Erasing it means a rejection is undone only once.
    const QStringList paths = *tookOff;
    m_rejectionTookOff.erase(tookOff);
    if (m_library) {
        m_library->addTag(tag, paths);
        refreshPlaylist();
    }
}

} // namespace brc

#include "moc_TagPanelModel.cpp"
