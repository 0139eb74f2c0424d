#include "TagProfilesModel.h"

#include "app/AppModel.h"
#include "app/DialogRequests.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "people/FaceStore.h"
#include "people/PeopleController.h"
#include "playback/PlaybackController.h"
#include "sharing/Profiles.h"
#include "sharing/ShareExchange.h"
#include "sharing/ShareLayout.h"
#include "suggestions/SuggestionStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>

namespace brc {

namespace {

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

QString trimSpacesAndTabsOnly(const QString& text)
{
    qsizetype start = 0, end = text.size();
    auto horizontal = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && horizontal(text[start]))
        ++start;
    while (end > start && horizontal(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

const QString takenTitle = QStringLiteral("That name is taken");

} // namespace

TagProfilesModel::TagProfilesModel(Library& library, Profiles& profiles, AppModel& app,
                                   PeopleController& people, QObject* parent)
    : QObject(parent), m_library(library), m_profiles(profiles), m_shares(profiles.shares()), m_app(app),
      m_people(people), m_dialogs(new DialogRequests(this))
{
    m_readTags = [shares = &m_shares](const QString& profile, std::function<void(const TagStore&)> done) {
        shares->tagsOfProfile(profile, std::move(done));
    };
    auto everything = [this] {
        emit changed();
        rebuildTagRows();
    };
    connect(&library, &Library::tagsChanged, this, everything);
    connect(&library, &Library::groupsChanged, this, everything);
    connect(&library, &Library::profilesChanged, this, everything);
    connect(&library, &Library::undoableChanged, this, &TagProfilesModel::changed);
    connect(&library, &Library::deviceChanged, this, &TagProfilesModel::changed);
    connect(&library, &Library::publishingChanged, this, &TagProfilesModel::changed);
    connect(&library, &Library::personChanged, this, [this, everything] {
        everything();
        followShownProfile();
    });
    connect(&library, &Library::profileOpenChanged, this, everything);
    // The readiness marks count the rejected suggestions.
    if (SuggestionStore* suggestions = m_app.suggestionStore())
        connect(suggestions, &SuggestionStore::byVideoChanged, this, &TagProfilesModel::rebuildTagRows);
    m_lastShown = shownProfile();
    rebuildTagRows();
}

// ---- window state

void TagProfilesModel::appear()
{
    m_lastShown = shownProfile();
    reloadTags();
    readSharedPeople();
}

QString TagProfilesModel::shownProfile() const
{
    return m_chosen.value_or(m_library.person());
}

bool TagProfilesModel::showsOpenProfile() const
{
    return slugify(shownProfile()) == slugify(m_library.person());
}

QVariantList TagProfilesModel::rows() const
{
    const QStringList names =
        profileListRows(m_library.profiles(), m_profiles.profilesFoundOnShares(m_shared));
    const QString openSlug = slugify(m_library.person());
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const int tagCount = int(m_library.tagCounts().size());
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

int TagProfilesModel::chosenRow() const
{
    if (!m_chosen)
        return -1;
    const QStringList names =
        profileListRows(m_library.profiles(), m_profiles.profilesFoundOnShares(m_shared));
    return int(names.indexOf(*m_chosen));
}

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

void TagProfilesModel::setDeviceDraft(const QString& text)
{
    if (text == m_deviceDraft)
        return;
    m_deviceDraft = text;
    emit deviceDraftChanged();
}

void TagProfilesModel::setChosen(std::optional<QString> name)
{
    m_chosen = std::move(name);
    emit changed();
    rebuildTagRows();
    followShownProfile();
}

void TagProfilesModel::choose(int row)
{
    const QStringList names =
        profileListRows(m_library.profiles(), m_profiles.profilesFoundOnShares(m_shared));
    if (row < 0 || row >= names.size())
        return;
    setChosen(names.at(row));
}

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
    setSelection({});
    m_loading = true;
    emit changed();
    QPointer<TagProfilesModel> self(this);
    auto current = [self, serial] { return self && self->m_reloadSerial == serial; };
    if (showsOpenProfile()) {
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

void TagProfilesModel::syncAndReload(std::function<void()> then)
{
    QPointer<TagProfilesModel> self(this);
    m_shares.syncWithShares([self, then = std::move(then)] {
        if (!self)
            return;
        self->reloadTags();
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
    QPointer<TagProfilesModel> self(this);
    m_dialogs->ask(DialogRequests::Alert{.message = message,
                                         .informativeText = informative,
                                         .confirmTitle = QStringLiteral("OK"),
                                         .field = initial,
                                         .fieldWidth = 240},
                   [self, then = std::move(then)](std::optional<QString> answer) {
                       if (!self || !answer)
                           return;
                       const QString text = trimSpacesAndTabsOnly(*answer);
                       if (!text.isEmpty())
                           then(text);
                   });
}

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
    const QString informative = newProfileInformative(int(m_library.tagCounts().size()), m_library.person());
    askForText(QStringLiteral("New tag profile"), informative, QString(), [this](const QString& name) {
        // A name the profiles would refuse changes nothing here either: no pick, no cleared player.
        if (isBlankName(name)) {
            setNotice(QStringLiteral("That name is empty"),
                      QStringLiteral("A profile needs a name with letters or digits in it."));
            return;
        }
        if (m_profiles.hasProfile(name)) {
            setNotice(takenTitle, QStringLiteral("A profile is already called ") + quoted(name) +
                                      QStringLiteral(". Choose another name."));
            return;
        }
        clearPlayer();
        m_profiles.newProfile(name);
        setChosen(name);
        syncAndReload();
    });
}

void TagProfilesModel::duplicateProfile()
{
    const QString source = shownProfile();
    askForText(QStringLiteral("Duplicate ") + quoted(source),
               QStringLiteral("Its tags are copied into a new profile that is yours to change. ") +
                   quoted(source) + QStringLiteral(" is left exactly as it is."),
               source + QStringLiteral(" copy"), [this, source](const QString& name) {
                   clearPlayer();
                   QPointer<TagProfilesModel> self(this);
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

void TagProfilesModel::useProfile()
{
    if (showsOpenProfile())
        return;
    clearPlayer();
    m_profiles.switchProfile(shownProfile(), false);
    QPointer<TagProfilesModel> self(this);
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
    if (isBlankName(old)) {
        askForText(
            QStringLiteral("Name this profile"),
            QStringLiteral("It has no name, so nothing can open it and nothing publishes for it. Naming "
                           "it keeps everything it holds and files it under the new name — the same as "
                           "renaming any other profile."),
            QString(), [this](const QString& name) {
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
    const int tagCount = int(m_library.tagCounts().size());
    askForText(
        QStringLiteral("Rename ") + quoted(old),
        QStringLiteral("It keeps its ") + QString::number(tagCount) +
            QStringLiteral(" tags and its place on the shares — only the name changes. To start an empty "
                           "profile instead, use New Profile."),
        old, [this, old](const QString& name) {
            if (name == old)
                return;
            if (!m_profiles.renameProfile(name)) {
                setNotice(takenTitle, QStringLiteral("Another profile is already called that. Renaming "
                                                     "into it would publish these tags over theirs."));
                return;
            }
            setChosen(name);
            QPointer<TagProfilesModel> self(this);
            m_profiles.renameProfileOnShares(old, name, [self, old, name](const QStringList& shares) {
                if (!self)
                    return;
                self->syncAndReload([self, old, name, shares] {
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
        self->setChosen(std::nullopt);
        self->m_profiles.deleteProfile(name, [self, name](const FolderRemoval& removal) {
            if (!self)
                return;
            const auto [title, detail] = profileDeletedNotice(name, removal);
            self->setNotice(title, detail);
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
            if (slugify(typed) == slugify(name))
                remove();
        });
}

void TagProfilesModel::setDevice()
{
    m_profiles.setDeviceName(m_deviceDraft);
    setDeviceDraft(m_library.device());
}

// ---- the tags pane

QString TagProfilesModel::paneTitle() const
{
    return showsOpenProfile() ? QStringLiteral("Your tags") : shownProfile() + QStringLiteral("’s tags");
}

void TagProfilesModel::setGrouped(bool value)
{
    if (value == m_grouped)
        return;
    m_grouped = value;
    emit changed();
    rebuildTagRows();
}

void TagProfilesModel::setShowHealth(bool value)
{
    if (value == m_showHealth)
        return;
    m_showHealth = value;
    emit changed();
    rebuildTagRows();
}

void TagProfilesModel::rebuildTagRows()
{
    QVariantList rows;
    QStringList order;
    const bool own = showsOpenProfile();
    // Readiness only for the open profile's own tags, and only while its suggestions are kept.
    QHash<QString, TagHealth> health;
    const SuggestionStore* suggestions = m_app.suggestionStore();
    if (own && m_showHealth && suggestions && suggestions->profileOpen())
        health = readinessMap(m_library.plainTags(), m_library.tagCounts(), suggestions->verdictCounts());
    auto tagRow = [&](const QString& name, int count, bool orphan) {
        order.append(name);
        QVariantMap row{{QStringLiteral("header"), false},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("count"), count},
                        {QStringLiteral("orphan"), orphan}};
        if (const auto found = health.constFind(name); found != health.cend()) {
            const ReadinessMarks marks = readinessMarks(found.value());
            row.insert(QStringLiteral("health"), QVariantMap{{QStringLiteral("examples"), marks.examples},
                                                             {QStringLiteral("needs"), marks.needs},
                                                             {QStringLiteral("ready"), marks.ready}});
        }
        rows.append(row);
    };
    int count = 0;
    if (own) {
        const QStringList plain = m_library.plainTags();
        count = int(plain.size());
        const auto& counts = m_library.tagCounts();
        if (m_grouped && count > 0) {
            for (const Library::HeadingSection& section : m_library.tagsByHeading()) {
                rows.append(QVariantMap{
                    {QStringLiteral("header"), true},
                    {QStringLiteral("name"), section.heading.value_or(QStringLiteral("Not filed yet"))}});
                for (const QString& name : section.tags)
                    tagRow(name, counts.value(name), m_orphans.contains(name));
            }
        } else {
            for (const QString& name : plain)
                tagRow(name, counts.value(name), m_orphans.contains(name));
        }
    } else {
        count = int(m_otherTags.size());
        for (const auto& [name, n] : m_otherTags)
            tagRow(name, n, false);
    }
    m_tagRows = rows;
    m_tagOrder = order;
    m_tagCount = count;
    emit tagRowsChanged();
}

QStringList TagProfilesModel::selectedTags() const
{
    return m_selected;
}

void TagProfilesModel::setSelection(QStringList names)
{
    names.removeDuplicates();
    if (names == m_selected)
        return;
    m_selected = names;
    if (m_selected.isEmpty())
        m_selectionAnchor.clear();
    emit selectionChanged();
}

void TagProfilesModel::select(const QString& name, int how)
{
    if (how == 1) {
        QStringList names = m_selected;
        if (!names.removeOne(name))
            names.append(name);
        m_selectionAnchor = name;
        setSelection(names);
        return;
    }
    if (how == 2 && !m_selectionAnchor.isEmpty()) {
        const qsizetype from = m_tagOrder.indexOf(m_selectionAnchor), to = m_tagOrder.indexOf(name);
        if (from >= 0 && to >= 0) {
            setSelection(m_tagOrder.mid(std::min(from, to), std::abs(to - from) + 1));
            return;
        }
    }
    m_selectionAnchor = name;
    setSelection({name});
}

void TagProfilesModel::selectAll()
{
    setSelection(m_tagOrder);
}

QStringList TagProfilesModel::headingNames() const
{
    return m_library.headingNames();
}

QString TagProfilesModel::undoText() const
{
    return m_library.undoable() ? QStringLiteral("Undo ") + m_library.undoable()->label
                                : QStringLiteral("Undo");
}

bool TagProfilesModel::canUndo() const
{
    return m_library.undoable().has_value() || QFileInfo::exists(m_library.support() + QLatin1Char('/') +
                                                                 QLatin1String(Library::undoTagsFileName));
}

// ---- tag actions

void TagProfilesModel::renameTag()
{
    if (!showsOpenProfile() || m_selected.size() != 1)
        return;
    const QString old = m_selected.first();
    askForText(QStringLiteral("Rename tag"),
               QStringLiteral("What should ") + quoted(old) + QStringLiteral(" be called?"), old,
               [this, old](const QString& name) {
                   if (!showsOpenProfile())
                       return;
                   m_library.renameTag(old, name);
                   setSelection({name});
                   refreshPlayer();
               });
}

void TagProfilesModel::mergeTags()
{
    if (!showsOpenProfile() || m_selected.size() < 2)
        return;
    const QStringList ordered = mergeOrder(m_selected, m_library.tagCounts());
    askForText(QStringLiteral("Merge tags"),
               QString::number(ordered.size()) + QStringLiteral(" tags become one. Which name survives?"),
               ordered.first(), [this, ordered](const QString& survivor) {
                   const QStringList folds = mergeFolds(ordered, survivor);
                   if (folds.isEmpty()) {
                       setNotice(QStringLiteral("Nothing to merge"),
                                 QStringLiteral("That name is the only one picked."));
                       return;
                   }
                   confirm(mergeConfirmation(folds, survivor), [this, folds, survivor] {
                       if (!showsOpenProfile())
                           return;
                       const int changed = m_library.mergeTags(folds, survivor);
                       setSelection({survivor});
                       refreshPlayer();
                       setNotice(QStringLiteral("Merged"), mergedDetail(changed, survivor));
                   });
               });
}

void TagProfilesModel::fileUnder(const QString& heading)
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    m_library.setHeading(heading, m_selected);
}

void TagProfilesModel::newHeading()
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    askForText(QStringLiteral("New heading"),
               QStringLiteral("What kind of thing are these tags? (Place, Person, Event…)"), QString(),
               [this](const QString& answer) {
                   const QString heading = trimSpacesAndTabsOnly(answer);
                   if (heading.isEmpty() || !showsOpenProfile())
                       return;
                   m_library.setHeading(heading, m_selected);
               });
}

void TagProfilesModel::removeFromHeading()
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    m_library.setHeading(std::nullopt, m_selected);
}

void TagProfilesModel::deleteTags()
{
    if (!showsOpenProfile() || m_selected.isEmpty())
        return;
    QStringList names = m_selected;
    std::sort(names.begin(), names.end());
    int total = 0;
    for (const QString& name : names)
        total += m_library.tagCounts().value(name);
    confirm(deleteTagsConfirmation(names, total), [this, names] {
        if (!showsOpenProfile())
            return;
        // One undo for the whole action: every name comes back with it.
        m_library.deleteTags(names);
        setSelection({});
        refreshPlayer();
    });
}

void TagProfilesModel::undo()
{
    if (!m_library.undoLastChange()) {
        setNotice(QStringLiteral("Nothing to undo"), QStringLiteral("No destructive change is on record."));
        return;
    }
    setSelection({});
    refreshPlayer();
    reloadTags();
}

void TagProfilesModel::clearOrphans()
{
    confirm({QStringLiteral("Clear tags whose videos have gone?"),
             clearOrphansInformative(int(m_orphans.size())), QStringLiteral("Clear")},
            [this] {
                QPointer<TagProfilesModel> self(this);
                m_library.clearOrphanedTags([self](int dropped) {
                    if (!self)
                        return;
                    self->m_library.findOrphanedTags([self, dropped](const QStringList& tags) {
                        if (!self)
                            return;
                        self->m_orphans = QSet<QString>(tags.begin(), tags.end());
                        self->rebuildTagRows();
                        self->setNotice(QStringLiteral("Cleaned up"), clearedDetail(dropped));
                    });
                });
            });
}

void TagProfilesModel::publishNow()
{
    QPointer<TagProfilesModel> self(this);
    m_shares.createShareFolders([self](const QStringList&) {
        if (!self)
            return;
        self->m_shares.publishShareTags([self](const PublishResult& result) {
            if (!self)
                return;
            const auto [title, detail] = publishNotice(result);
            self->setNotice(title, detail);
            self->readSharedPeople();
        });
    });
}

// ---- heading proposals

void TagProfilesModel::sortAll()
{
    if (!showsOpenProfile())
        return;
    // The people the face store knows are filed under "Person".
    QSet<QString> people;
    if (const FaceStore* faces = m_people.faceStore())
        for (const QString& name : faces->names())
            people.insert(name.toLower());
    QList<GroupProposal> proposals =
        headingProposals(m_library.plainTags(), m_library.groups(), m_library.tagCounts(), people);
    if (proposals.isEmpty()) {
        setNotice(QStringLiteral("Nothing to sort"),
                  QStringLiteral("Every tag the app recognises already has a heading."));
        return;
    }
    m_proposals = proposals;
    emit proposalsChanged();
}

QVariantList TagProfilesModel::proposalSections() const
{
    QStringList groups;
    for (const GroupProposal& p : m_proposals)
        if (!groups.contains(p.group))
            groups.append(p.group);
    std::sort(groups.begin(), groups.end());
    QVariantList sections;
    for (const QString& group : groups) {
        QVariantList items;
        bool all = true;
        for (qsizetype i = 0; i < m_proposals.size(); ++i) {
            const GroupProposal& p = m_proposals.at(i);
            if (p.group != group)
                continue;
            all = all && p.accepted;
            items.append(QVariantMap{{QStringLiteral("index"), int(i)},
                                     {QStringLiteral("tag"), p.tag},
                                     {QStringLiteral("count"), p.count},
                                     {QStringLiteral("accepted"), p.accepted}});
        }
        sections.append(QVariantMap{{QStringLiteral("group"), group},
                                    {QStringLiteral("count"), int(items.size())},
                                    {QStringLiteral("allTicked"), all},
                                    {QStringLiteral("items"), items}});
    }
    return sections;
}

int TagProfilesModel::tickedCount() const
{
    return int(std::count_if(m_proposals.cbegin(), m_proposals.cend(),
                             [](const GroupProposal& p) { return p.accepted; }));
}

void TagProfilesModel::toggleProposal(int index)
{
    if (index < 0 || index >= m_proposals.size())
        return;
    m_proposals[index].accepted = !m_proposals[index].accepted;
    emit proposalsChanged();
}

void TagProfilesModel::toggleSection(const QString& group)
{
    bool all = true;
    for (const GroupProposal& p : std::as_const(m_proposals))
        if (p.group == group)
            all = all && p.accepted;
    for (GroupProposal& p : m_proposals)
        if (p.group == group)
            p.accepted = !all;
    emit proposalsChanged();
}

void TagProfilesModel::cancelProposals()
{
    if (m_proposals.isEmpty())
        return;
    m_proposals.clear();
    emit proposalsChanged();
}

void TagProfilesModel::applyProposals()
{
    const QList<GroupProposal> proposals = m_proposals;
    m_proposals.clear();
    emit proposalsChanged();
    // The profile may have been closed while the sheet was open: nothing can be filed then, and
    // saying "Filed" would be false.
    if (!m_library.profileOpen()) {
        setNotice(QStringLiteral("No profile is open"),
                  QStringLiteral("Nothing was filed. Open a profile to file its tags under headings."));
        return;
    }
    QStringList groups;
    QHash<QString, QStringList> byGroup;
    int filed = 0;
    for (const GroupProposal& p : proposals) {
        if (!p.accepted)
            continue;
        if (!byGroup.contains(p.group))
            groups.append(p.group);
        byGroup[p.group].append(p.tag);
        ++filed;
    }
    for (const QString& group : std::as_const(groups))
        m_library.setHeading(group, byGroup.value(group));
    setGrouped(true);
    setNotice(QStringLiteral("Filed"), filedDetail(filed));
}

} // namespace brc

#include "moc_TagProfilesModel.cpp"
