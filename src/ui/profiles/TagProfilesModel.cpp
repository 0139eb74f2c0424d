/*
 * Drives the window that lists tag profiles and creates, copies, opens, renames and deletes them.
 * The profile shown is the picked one or, without a pick, the library's open one, and most state
 * here follows from it. An action asks its question first, then changes the profiles, sets the
 * pick and reads tags and shared people again, often after a sync with the shares. Answers arrive
 * later through callbacks, so they check that the model still exists, and tag answers also check
 * that no newer reload has begun.
 */
#include "TagProfilesModel.h"

#include "library/Library.h"
#include "library/TagKinds.h"
#include "library/TextFormat.h"
#include "people/PeopleController.h"
#include "playback/PlaybackController.h"
#include "sharing/Profiles.h"
#include "sharing/ShareExchange.h"
#include "sharing/ShareLayout.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/DialogRequests.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantMap>

namespace brc {

namespace {

const QString takenTitle = QStringLiteral("That name is taken");

} // namespace

TagProfilesModel::TagProfilesModel(Library& library, Profiles& profiles, AppModel& app, AIController& ai,
                                   PeopleController& people, QObject* parent)
    : QObject(parent), m_library(library), m_profiles(profiles), m_shares(profiles.shares()), m_app(app),
      m_ai(ai), m_people(people), m_dialogs(new DialogRequests(this))
{
    m_readTags = [shares = &m_shares](const QString& profile, std::function<void(const TagStore&)> done) {
        shares->tagsOfProfile(profile, std::move(done));
    };
    // Used where a change can touch both the properties behind changed() and the tag rows, which
    // are rebuilt separately.
    auto everything = [this] {
        emit changed();
        rebuildTagRows();
    };
    connect(&library, &Library::tagsChanged, this, everything);
    connect(&library, &Library::groupsChanged, this, everything);
    connect(&library, &Library::profilesChanged, this, everything);
    // The undo state concerns the properties alone, so the rows are not rebuilt for it.
    connect(&library, &Library::undoableChanged, this, &TagProfilesModel::changed);
    // "Publishes as" holds the device name from the start, and follows it when it changes.
    m_deviceDraft = library.device();
    // A device name set elsewhere replaces the draft, including text that was typed but not yet
    // set.
    connect(&library, &Library::deviceChanged, this, [this] {
        setDeviceDraft(m_library.device());
        emit changed();
    });
    connect(&library, &Library::publishingChanged, this, &TagProfilesModel::changed);
    // Without a pick, another person in the library means another shown profile, so its tags have
    // to be read again.
    connect(&library, &Library::personChanged, this, [this, everything] {
        everything();
        followShownProfile();
    });
    connect(&library, &Library::profileOpenChanged, this, everything);
    // The readiness marks count the rejected suggestions.
    if (SuggestionStore* suggestions = m_ai.suggestionStore())
        connect(suggestions, &SuggestionStore::byVideoChanged, this, &TagProfilesModel::rebuildTagRows);
    // Remembered from the start, so that the first followShownProfile() reloads only for a real
    // change.
    m_lastShown = shownProfile();
    rebuildTagRows();
}

// ---- window state

void TagProfilesModel::appear()
{
    // Noted before the reload, so a later followShownProfile() does not read the same profile a
    // second time.
    m_lastShown = shownProfile();
    reloadTags();
    readSharedPeople();
}

// No pick means that the window follows the open profile, also when that one changes.
QString TagProfilesModel::shownProfile() const
{
    return m_chosen.value_or(m_library.person());
}

// Compares slugs, not names, so two spellings that share a slug count as the same profile.
bool TagProfilesModel::showsOpenProfile() const
{
    return slugify(shownProfile()) == slugify(m_library.person());
}

// Merges the profiles kept here with those found on the shares. The share part is as recent as the
// last answer stored in m_shared.
QVariantList TagProfilesModel::rows() const
{
    const QStringList names =
        profileListRows(m_library.profiles(), m_profiles.profilesFoundOnShares(m_shared));
    const QString openSlug = slugify(m_library.person());
    // Read once, so that every row's detail is worked out against the same moment.
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const int tagCount = int(m_library.plainTags().size());
    QVariantList list;
    for (const QString& name : names) {
        const bool blank = isBlankName(name);
        const bool open = slugify(name) == openSlug;
        list.append(
            QVariantMap{{QStringLiteral("name"), name},
                        {QStringLiteral("title"), blank ? QStringLiteral("No name") : name},
                        {QStringLiteral("blank"), blank},
                        {QStringLiteral("open"), open},
                        {QStringLiteral("detail"), profileRowDetail(name, open, tagCount, m_shared, now)}});
    }
    return list;
}

// Gives -1 without a pick, and also when the picked name is not in the list, since indexOf()
// returns -1 then.
int TagProfilesModel::chosenRow() const
{
    if (!m_chosen)
        return -1;
    const QStringList names =
        profileListRows(m_library.profiles(), m_profiles.profilesFoundOnShares(m_shared));
    return int(names.indexOf(*m_chosen));
}

// The open profile can be renamed, and so can a blank one that is not open, which renameProfile()
// names through a path of its own.
bool TagProfilesModel::canRenameProfile() const
{
    return showsOpenProfile() || isBlankName(shownProfile());
}

bool TagProfilesModel::canDeleteProfile() const
{
    // Only a profile kept on this computer: a person seen on the shares is another's, read-only.
    const QString shown = shownProfile();
    return !m_profiles.isOpenProfile(shown) && m_profiles.hasProfile(shown);
}

// Equal text ends here without a signal, so a field that writes back what it was just given starts
// no loop.
void TagProfilesModel::setDeviceDraft(const QString& text)
{
    if (text == m_deviceDraft)
        return;
    m_deviceDraft = text;
    emit deviceDraftChanged();
}

// An empty value drops the pick and returns to the open profile. The tags are read again only if
// the shown name really changed, which followShownProfile() decides.
void TagProfilesModel::setChosen(std::optional<QString> name)
{
    m_chosen = std::move(name);
    emit changed();
    rebuildTagRows();
    followShownProfile();
}

// Builds the list just as rows() does, so a row number from the view means the same name here. A
// row outside the list is ignored.
void TagProfilesModel::choose(int row)
{
    const QStringList names =
        profileListRows(m_library.profiles(), m_profiles.profilesFoundOnShares(m_shared));
    if (row < 0 || row >= names.size())
        return;
    setChosen(names.at(row));
}

// Compares the exact names, so a new spelling with the same slug still reloads. The device draft
// goes back to the library's name at the same time.
void TagProfilesModel::followShownProfile()
{
    const QString shown = shownProfile();
    if (shown == m_lastShown)
        return;
    m_lastShown = shown;
    setDeviceDraft(m_library.device());
    reloadTags();
}

void TagProfilesModel::reloadTags()
{
    // A later reload replaces this one: its answer, when it comes, is dropped.
    const int serial = ++m_reloadSerial;
    // The selection refers to the tags about to be replaced, so it goes before the new ones are
    // asked for.
    setSelection({});
    m_loading = true;
    emit changed();
    QPointer<TagProfilesModel> self(this);
    // True while the model lives and no newer reload has begun. If reload 5 is still waiting when
    // reload 6 starts, the answer to 5 compares 5 with 6 and is dropped, and m_loading stays set
    // for the answer to 6.
    auto current = [self, serial] { return self && self->m_reloadSerial == serial; };
    if (showsOpenProfile()) {
        // The open profile's tags are in the library already, so only its orphaned ones have to be
        // found. Each of the two branches clears the other's result, so nothing of the profile
        // shown before is left behind.
        m_library.findOrphanedTags([self, current](const QStringList& tags) {
            if (!current())
                return;
            self->m_orphans = QSet<QString>(tags.begin(), tags.end());
            self->m_otherTags.clear();
            self->m_loading = false;
            emit self->changed();
            self->rebuildTagRows();
        });
        return;
    }
    // Another profile's tags are read through the shares object and kept as sorted counts.
    m_readTags(shownProfile(), [self, current](const TagStore& tags) {
        if (!current())
            return;
        self->m_orphans.clear();
        self->m_otherTags = share::sortedTagCounts(tags);
        self->m_loading = false;
        emit self->changed();
        self->rebuildTagRows();
    });
}

// There is no serial here as in reloadTags(): each answer replaces the list, and the last to
// arrive stays.
void TagProfilesModel::readSharedPeople()
{
    QPointer<TagProfilesModel> self(this);
    m_shares.sharedPeople([self](const QList<SharePerson>& people) {
        if (!self)
            return;
        self->m_shared = people;
        emit self->changed();
    });
}

// Syncs first, so that the tags and people read afterwards include what the sync brought. `then`
// runs last, once m_shared is new, and is dropped if the model goes away on the way.
void TagProfilesModel::syncAndReload(std::function<void()> then)
{
    QPointer<TagProfilesModel> self(this);
    m_shares.syncWithShares([self, then = std::move(then)] {
        if (!self)
            return;
        self->reloadTags();
        // Repeats the reading of readSharedPeople() because `then` has to wait for this answer. It
        // does not wait for the tags, which may still be loading.
        self->m_shares.sharedPeople([self, then](const QList<SharePerson>& people) {
            if (!self)
                return;
            self->m_shared = people;
            emit self->changed();
            if (then)
                then();
        });
    });
}

// The selection is cleared even when there is no player to close a playlist in.
void TagProfilesModel::clearPlayer()
{
    if (m_app.ready() && m_app.player())
        m_app.player()->closePlaylist();
    m_app.clearSelection();
}

void TagProfilesModel::rebuildPlayerRows()
{
    if (m_app.ready() && m_app.player())
        m_app.player()->rebuildRows();
}

void TagProfilesModel::refreshPlayer()
{
    if (m_app.ready() && m_app.player())
        m_app.player()->refreshPlaylist();
}

// ---- questions and notices

void TagProfilesModel::askForText(const QString& message, const QString& informative, const QString& initial,
                                  std::function<void(const QString&)> then)
{
    // The answer comes later, so the model is held weakly. Callbacks passed as `then` may capture
    // `this` plainly, because they run only after the check below.
    QPointer<TagProfilesModel> self(this);
    m_dialogs->ask(DialogRequests::Alert{.message = message,
                                         .informativeText = informative,
                                         .confirmTitle = QStringLiteral("OK"),
                                         .field = initial,
                                         .fieldWidth = 240},
                   [self, then = std::move(then)](std::optional<QString> answer) {
                       // No answer means that the question was dismissed. Text of nothing but
                       // spaces and tabs is treated likewise, so `then` always gets something to
                       // work with.
                       if (!self || !answer)
                           return;
                       const QString text = trimSpacesAndTabs(*answer);
                       if (!text.isEmpty())
                           then(text);
                   });
}

// There is no text field here: the mere presence of an answer means yes, and what it holds is
// ignored.
void TagProfilesModel::confirm(const Confirmation& question, std::function<void()> then)
{
    QPointer<TagProfilesModel> self(this);
    m_dialogs->ask(DialogRequests::Alert{.message = question.message,
                                         .informativeText = question.informative,
                                         .confirmTitle = question.button,
                                         .warning = true},
                   [self, then = std::move(then)](std::optional<QString> answer) {
                       if (self && answer)
                           then();
                   });
}

// There is room for one notice, so a new one replaces the one before it.
void TagProfilesModel::setNotice(const QString& title, const QString& detail)
{
    m_notice = std::pair(title, detail);
    emit noticeChanged();
}

void TagProfilesModel::dismissNotice()
{
    if (!m_notice)
        return;
    m_notice.reset();
    emit noticeChanged();
}

// ---- profile actions

void TagProfilesModel::newProfile()
{
    const QString informative = newProfileInformative(int(m_library.plainTags().size()), m_library.person());
    askForText(QStringLiteral("New tag profile"), informative, QString(), [this](const QString& name) {
        // A name the profiles would refuse changes nothing here either: no pick, no cleared player.
        if (isBlankName(name)) {
            // askForText() has already dropped empty text. This catches a name that has characters
            // but still counts as blank.
            setNotice(QStringLiteral("That name is empty"),
                      QStringLiteral("A profile needs a name with letters or digits in it."));
            return;
        }
        if (m_profiles.hasProfile(name)) {
            setNotice(takenTitle, QStringLiteral("A profile is already called ") + quoted(name) +
                                      QStringLiteral(". Choose another name."));
            return;
        }
        // The playlist is closed before the profiles change under it. The pick follows
        // newProfile(), so the reload it sets off asks for a profile that has been made.
        clearPlayer();
        m_profiles.newProfile(name);
        setChosen(name);
        syncAndReload();
    });
}

void TagProfilesModel::duplicateProfile()
{
    // Fixed before the question is asked, so another pick made while the dialog is open does not
    // change what gets copied.
    const QString source = shownProfile();
    askForText(QStringLiteral("Duplicate ") + quoted(source),
               QStringLiteral("Its tags are copied into a new profile that is yours to change. ") +
                   quoted(source) + QStringLiteral(" is left exactly as it is."),
               source + QStringLiteral(" copy"), [this, source](const QString& name) {
                   clearPlayer();
                   QPointer<TagProfilesModel> self(this);
                   // The copy reports back later, and the new name is picked only when it
                   // succeeded. The player's rows are rebuilt then, without waiting for the sync.
                   m_profiles.duplicateProfile(source, name, [self, name](bool done) {
                       if (!self)
                           return;
                       if (!done) {
                           self->setNotice(takenTitle, QStringLiteral("A profile is already called that. "
                                                                      "Choose another name."));
                           return;
                       }
                       self->setChosen(name);
                       self->rebuildPlayerRows();
                       self->syncAndReload();
                   });
               });
}

// Opens the shown profile. When it is open already nothing happens, so the player keeps its
// playlist.
void TagProfilesModel::useProfile()
{
    if (showsOpenProfile())
        return;
    clearPlayer();
    m_profiles.switchProfile(shownProfile(), false);
    QPointer<TagProfilesModel> self(this);
    // The player's rows wait until the sync has run and the shared people are in.
    syncAndReload([self] {
        if (self)
            self->rebuildPlayerRows();
    });
}

void TagProfilesModel::renameProfile()
{
    if (!canRenameProfile())
        return;
    const QString old = shownProfile();
    // A blank profile is named through nameProfile() and has no old name to move on the shares, so
    // this path ends in a plain sync.
    if (isBlankName(old)) {
        askForText(
            QStringLiteral("Name this profile"),
            QStringLiteral("It has no name, so nothing can open it and nothing publishes for it. Naming "
                           "it keeps everything it holds and files it under the new name — the same as "
                           "renaming any other profile."),
            QString(), [this](const QString& name) {
                // A refusal leaves the pick and the shares as they were.
                if (!m_profiles.nameProfile(name)) {
                    setNotice(takenTitle,
                              QStringLiteral("Another profile is already called that, and two profiles "
                                             "must not share one folder on the shares. Choose another "
                                             "name."));
                    return;
                }
                setChosen(name);
                syncAndReload();
            });
        return;
    }
    // Past this point the shown profile is the open one, as canRenameProfile() lets no other named
    // profile through. That is why the library's own tag count fits the question.
    const int tagCount = int(m_library.plainTags().size());
    askForText(
        QStringLiteral("Rename ") + quoted(old),
        QStringLiteral("It keeps its ") + QString::number(tagCount) +
            QStringLiteral(" tags and its place on the shares — only the name changes. To start an empty "
                           "profile instead, use New Profile."),
        old, [this, old](const QString& name) {
            // Only the identical text is skipped; a change of capitals, such as "Anna" to "anna",
            // goes on as a rename.
            if (name == old)
                return;
            // Takes just the new name, since it is the open profile that is renamed.
            if (!m_profiles.renameProfile(name)) {
                setNotice(takenTitle, QStringLiteral("Another profile is already called that. Renaming "
                                                     "into it would publish these tags over theirs."));
                return;
            }
            setChosen(name);
            QPointer<TagProfilesModel> self(this);
            // The folders on the shares are renamed before the sync starts; a sync begun sooner
            // would meet them under the old name.
            m_profiles.renameProfileOnShares(old, name, [self, old, name](const QStringList& shares) {
                if (!self)
                    return;
                self->syncAndReload([self, old, name, shares] {
                    // The list holds the shares whose folder was moved. With none, there is
                    // nothing to tell about other devices, and no notice appears.
                    if (!self || shares.isEmpty())
                        return;
                    self->setNotice(QStringLiteral("Renamed to ") + quoted(name),
                                    QStringLiteral("Its folder was moved on: ") +
                                        shares.join(QStringLiteral(", ")) +
                                        QStringLiteral(".\n\nAny other device still set to ") + quoted(old) +
                                        QStringLiteral(" will make that name again the next time it "
                                                       "publishes — change it there too."));
                });
            });
        });
}

// A named profile has to be confirmed by typing its name. A blank one has no name to type, so it
// gets a plain question instead, and both lead to the same `remove`.
void TagProfilesModel::deleteProfile()
{
    if (!canDeleteProfile())
        return;
    const QString name = shownProfile();
    const QString place = profilePlaceText(name, m_shared);
    QPointer<TagProfilesModel> self(this);
    auto remove = [self, name] {
        if (!self)
            return;
        // The pick is dropped before the deletion, so the window returns to the open profile and
        // its reload does not read the one being removed.
        self->setChosen(std::nullopt);
        self->m_profiles.deleteProfile(name, [self, name](const FolderRemoval& removal) {
            if (!self)
                return;
            const auto [title, detail] = profileDeletedNotice(name, removal);
            self->setNotice(title, detail);
            // Both are read again, because the deletion may have taken folders from the shares
            // that the list was built from.
            self->reloadTags();
            self->readSharedPeople();
        });
    };
    if (isBlankName(name)) {
        confirm(
            {QStringLiteral("Delete the profile with no name?"),
             QStringLiteral("A blank row holds no tags — it is a name that never got written. Deleting it "
                            "clears ") +
                 place +
                 QStringLiteral(" files for it and takes the row out of this list.\n\nA profile that is "
                                "actually called “unknown” is left alone: an empty name and that word share "
                                "one slug, and its folder is not this row's to delete."),
             QStringLiteral("Delete")},
            remove);
        return;
    }
    askForText(
        QStringLiteral("Delete ") + quoted(name) + QStringLiteral("?"),
        QStringLiteral("Its tags go from ") + place +
            QStringLiteral(" — every device's, not just this one's — and this cannot be undone.\n\nType "
                           "the profile's name to confirm."),
        QString(), [name, remove](const QString& typed) {
            // The typed name is compared by slug, so it need not match letter for letter. A wrong
            // one deletes nothing and shows no notice.
            if (slugify(typed) == slugify(name))
                remove();
        });
}

void TagProfilesModel::setDevice()
{
    m_profiles.setDeviceName(m_deviceDraft);
    // Reads the name back from the library, so the field shows what is really in force, even if
    // that differs from the typed text.
    setDeviceDraft(m_library.device());
}

} // namespace brc

#include "moc_TagProfilesModel.cpp"
