/*
 * Keeps a user's settings, play history and profile lists in memory and mirrors them in
 * state.json. The constructor first recovers interrupted writes, then loads the state with saving
 * suspended, and only then migrates bundles and opens the profile, since both need the names and
 * device ID just loaded. Loading takes what a damaged file still holds and turns to the copies
 * kept aside for what is missing. Most setters share one path: compare, assign, signal on a
 * change, then save the whole state. Saves go through a check that keeps a damaged file's copy
 * before it is replaced, and failures end in one list of troubles without repeats.
 */
#include "Library.h"

#include "JsonFile.h"
#include "JsonSalvage.h"
#include "ProfileBundle.h"
#include "Support.h"
#include "TextFormat.h"
#include "TextOrder.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace brc {

namespace {

// Stores the value only when it differs and tells whether it did, which is how the setters decide
// to signal. The comparison comes before the forward, because a moved-from value could no longer
// be compared.
template <class T, class U> bool assign(T& field, U&& value)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}

// QSet iterates in no fixed order, so sorting makes the same set give the same list in each saved
// file.
QStringList sortedList(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// Empty when the file cannot be opened. loadState compares the result with the stored host to
// notice a state file that came from another computer.
QString hostIdentifier()
{
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll().trimmed()).toLower();
}

// The first group of a random UUID: eight hex digits that come before the first dash, so the
// result holds none.
QString newDeviceId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
}

// The order of steps matters here: files are recovered before the first read, and the person and
// device set early are only starting values that loadState replaces.
Library::Library(QString supportFolder, QObject* parent, Loading loading)
    : QObject(parent), m_support(std::move(supportFolder))
{
    m_tagsWriter = std::make_unique<TagStoreWriter>([this] {
        // A queued call never reaches a library that is gone: the destructor ends the writer
        // first, and Qt drops calls posted to a deleted object.
        QMetaObject::invokeMethod(this, &Library::takeSaveOutcomes, Qt::QueuedConnection);
    });
    recoverInterruptedSaves();
    m_person = loginUserName();
    m_device = newDeviceId();
    if (auto report = readJSON<MetadataSplit::Summary>(supportFile(MetadataSplit::Summary::fileName),
                                                       MetadataSplit::Summary::fromJson))
        m_separationReport = *report;
    // Fires once, 8000 ms after it was last started; starting it again while it runs begins the
    // wait anew.
    m_autoPublish.setSingleShot(true);
    m_autoPublish.setTimerType(Qt::PreciseTimer); // never earlier than the quiet period
    m_autoPublish.setInterval(8000);
    connect(&m_autoPublish, &QTimer::timeout, this, &Library::publishIfDirty);
    m_lock = new HiddenLock(m_support, this);
    if (std::optional<StorageTrouble> damaged = m_lock->takeDamageReport())
        report(std::move(*damaged));

    // The setters that loadState calls end in saveState. Without this flag the first of them would
    // overwrite state.json with half-loaded values; loadState clears it as its last step.
    m_suspendSaves = true;
    loadState();
    startReadingPrints();

    // Built after loadState, which fills m_profiles. When two names share a slug, the later one in
    // the list takes the entry.
    QHash<QString, QString> namesBySlug;
    for (const QString& name : std::as_const(m_profiles))
        namesBySlug.insert(slugify(name), name);
    ProfileBundle::migrateToBundles(m_person, namesBySlug, m_device, m_support);

    // Only a named profile is loaded in the background. In the other case, which includes having
    // no profile, start-up is finished before the constructor returns.
    if (loading == Loading::inBackground && !m_person.isEmpty()) {
        startLoadingProfile(m_person);
    } else {
        loadInitialProfile(m_person);
        finishStartUp();
    }

    // Views that watch the library see the lock's changes too.
    connect(m_lock, &HiddenLock::hasPasswordChanged, this, &Library::lockChanged);
    connect(m_lock, &HiddenLock::isUnlockedChanged, this, &Library::lockChanged);
    connect(m_lock, &HiddenLock::troubleChanged, this, &Library::lockChanged);
}

Library::~Library()
{
    // A start-up read still running posts to this library before it ends: wait for it.
    if (m_pendingLoad)
        m_pendingLoad->files.wait();
    if (m_pendingPrints)
        m_pendingPrints->file.wait();
    // Quitting waits for the last tags.json handed over.
    m_tagsWriter.reset();
}

QString Library::statePath() const
{
    return m_support + QLatin1Char('/') + QLatin1String(PersistedState::fileName);
}

QString Library::supportFile(const char* name) const
{
    return m_support + QLatin1Char('/') + QLatin1String(name);
}

// Follows the current slug, which applyPersonChange sets, so the path changes as soon as the
// person does.
QString Library::bundle() const
{
    return ProfileBundle::bundlePath(currentProfileSlug(), m_support);
}

// Goes through the support folder, the profiles folder, and each bundle with its heads folder, and
// reports each file that was brought back.
void Library::recoverInterruptedSaves()
{
    const QString profiles = m_support + QLatin1Char('/') + QLatin1String(ProfileBundle::profilesFolderName);
    QStringList folders{m_support, profiles};
    for (const QString& slug : ProfileBundle::listBundles(m_support)) {
        const QString bundle =
            profiles + QLatin1Char('/') + slug + QLatin1String(ProfileBundle::bundleExtension);
        folders << bundle << bundle + QLatin1Char('/') + QLatin1String(ProfileBundle::headsFolderName);
    }
    for (const QString& folder : std::as_const(folders))
        for (const QString& file : recoverInterruptedWrites(folder))
            report(StorageTrouble::restoredAfterKill(file));
}

// Tells each trouble once per run. Two troubles are the same when kind, path and reason agree; the
// fourth field, the path of a kept copy, plays no part. The key is built first because the trouble
// is moved into the list afterwards.
void Library::report(StorageTrouble trouble)
{
    const QString key = QString::number(int(trouble.kind)) + u'|' + trouble.path + u'|' + trouble.reason;
    if (m_reported.contains(key))
        return;
    m_reported.insert(key);
    m_troubles.append(std::move(trouble));
    emit troubleReported();
}

// Hands over the list and leaves it empty. The keys stay in m_reported, so a trouble already taken
// is not queued a second time.
QList<StorageTrouble> Library::takeTroubles()
{
    return std::exchange(m_troubles, {});
}

void Library::noteDamaged(const QString& path, const Damage& damage, const QString& consequence)
{
    // Marked before the copy is tried and unmarked only when it succeeds. If the mark stays,
    // keepAsideBeforeReplacing tries again before the next save replaces the file.
    m_unreadable.insert(path);
    bool keptBefore = false;
    const std::optional<QString> copy = keepUnreadableAside(path, &keptBefore);
    if (copy)
        m_unreadable.remove(path);
    // The same damage, found again at a later start before the file was next written, was told
    // when it was kept.
    if (!keptBefore)
        report({StorageTrouble::Kind::unreadable, path,
                damage.describe() + (consequence.isEmpty() ? QString() : QStringLiteral("; ") + consequence),
                copy.value_or(QString())});
}

// True when the file at this path may be overwritten. False only when it is marked as damaged,
// cannot be copied aside and still exists; if it has vanished meanwhile there is nothing left to
// keep.
bool Library::keepAsideBeforeReplacing(const QString& path)
{
    if (!m_unreadable.contains(path))
        return true;
    if (!keepUnreadableAside(path) && QFileInfo::exists(path))
        return false; // could not keep it: better to keep the old file than to replace it
    // With the mark gone, later saves of this path skip the copying.
    m_unreadable.remove(path);
    return true;
}

// `write` returns the reason it failed, or nothing on success. It is not called at all when the
// damaged file could not be kept, so the old file stays as it is.
bool Library::saveFile(const QString& path, const std::function<std::optional<QString>()>& write)
{
    std::optional<QString> failure;
    if (!keepAsideBeforeReplacing(path))
        failure = QStringLiteral("the damaged file there could not be copied aside, so it was not replaced");
    else
        failure = write();
    return noteSaveOutcome(path, failure);
}

bool Library::noteSaveOutcome(const QString& path, const std::optional<QString>& failure)
{
    // Matches the start of the keys that report() builds, whatever the reason. The closing bar
    // keeps a path from matching a longer one: the prefix for "/a/state.json" does not match a key
    // for "/a/state.json.old".
    const QString prefix = QString::number(int(StorageTrouble::Kind::notSaved)) + u'|' + path + u'|';
    if (!failure) {
        // A later failure of this file is news again.
        m_reported.removeIf([&](const QString& key) { return key.startsWith(prefix); });
        return true;
    }
    // The same failure on each save is reported once, while the caller still gets false each time.
    report({StorageTrouble::Kind::notSaved, path, *failure, {}});
    return false;
}

// ---- state.json

void Library::loadState()
{
    // Decides first which source to believe, the file or a kept copy, and then fills the members.
    // Values are checked on the way in, and those that are missing or out of range give way to
    // defaults or the nearest bound.
    const QString path = statePath();
    Damage damage;
    const std::optional<QJsonValue> json = readJsonLeniently(path, damage);
    const bool stored = json || damage.any(); // a missing file is a first launch
    // The decoder adds the fields it had to leave out to `damage`, so the test after it covers
    // wrong fields as well as a file cut short.
    PersistedState s = json ? PersistedState::fromJsonLeniently(*json, damage) : PersistedState{};
    if (damage.any())
        noteDamaged(path, damage);

    // The kept-aside copies of earlier damaged files, newest first, read only when needed.
    struct Copy {
        QString path;
        std::optional<PersistedState> state; // none: nothing of it is usable
        Damage damage;
    };
    // Stays empty on a first launch, so the fallbacks below find nothing to restore then.
    std::vector<Copy> copies;
    if (stored) {
        for (const QString& copyPath : keptAsideCopies(path)) {
            Copy copy{copyPath, std::nullopt, {}};
            if (auto value = readJsonLeniently(copyPath, copy.damage)) {
                // Decoding writes into the copy's damage too, which is why notJson is tested after
                // it: a copy that parses but does not read as the record keeps no state.
                PersistedState state = PersistedState::fromJsonLeniently(*value, copy.damage);
                if (!copy.damage.notJson)
                    copy.state = std::move(state);
            }
            copies.push_back(std::move(copy));
        }
    }
    auto restored = [&](const QString& from, const QString& what) {
        report({StorageTrouble::Kind::restored,
                from,
                what + QStringLiteral(" came back from ") + from +
                    QStringLiteral(", a copy kept when the file could not be read."),
                {}});
    };

    // Whether the fields of `s` tell what was stored, and which of them could not be read.
    bool usable = !(damage.unreadable || damage.notJson);
    // Goes with `s`: when a copy stands in for the file, this list and `damaged` are replaced
    // together with it, so that flag() judges the copy's fields and not the file's.
    QStringList damagedFields = damage.fields;
    // In a damaged file an absent field may have been lost with the damage.
    bool damaged = damage.any();
    if (!usable) {
        // Nothing of the file is usable: the newest copy that is stands in for it.
        for (const Copy& copy : copies)
            if (copy.state) {
                s = *copy.state;
                usable = true;
                damagedFields = copy.damage.fields;
                damaged = copy.damage.any();
                restored(copy.path, QStringLiteral("Settings, folders, resume positions and hidden videos"));
                break;
            }
    }

    // A one-time step whose flag the file no longer tells is not run again: the newest copy that
    // tells the flag decides, and when none does the step counts as done, since a file was
    // written after it.
    auto flag = [&](const std::optional<bool>& value, const char* key,
                    std::optional<bool> PersistedState::*field) {
        // On a first launch no step has been done yet, so both flags start as false.
        if (!stored)
            return false;
        // A missing flag means false only in an undamaged file. If the file was cut before
        // "favoritesMigrated", the value is empty and `damaged` is true, so the flag counts as
        // unknown and the copies are asked.
        const bool known = usable && !damagedFields.contains(QLatin1String(key)) && (value || !damaged);
        if (known)
            return value.value_or(false);
        // The last condition tests that the copy holds the flag, not that it is true: a stored
        // false decides as well and is returned.
        for (const Copy& copy : copies)
            if (copy.state && !copy.damage.fields.contains(QLatin1String(key)) && ((*copy.state).*field))
                return *((*copy.state).*field);
        return true;
    };
    m_favoritesMigrated = flag(s.favoritesMigrated, "favoritesMigrated", &PersistedState::favoritesMigrated);
    m_metadataSeparated = flag(s.metadataSeparated, "metadataSeparated", &PersistedState::metadataSeparated);

    // The open profile's name, when the file lost it, from the newest copy that holds it.
    if (!s.person && stored)
        for (const Copy& copy : copies)
            if (copy.state && copy.state->person) {
                s.person = copy.state->person;
                break;
            }

    // A hidden set never falls back to empty while a copy not yet taken into account holds one.
    if (!s.hidden || s.hidden->isEmpty()) {
        // Copies come newest first, so reaching the one named by keptCopySeen means that it and
        // the older ones were considered at an earlier start. Without this stop, a hidden set the
        // user has since emptied would come back from an old copy at each launch.
        for (const Copy& copy : copies) {
            if (QFileInfo(copy.path).fileName() == s.keptCopySeen)
                break;
            if (copy.state && copy.state->hidden && !copy.state->hidden->isEmpty()) {
                s.hidden = copy.state->hidden;
                restored(copy.path, QStringLiteral("The hidden videos"));
                break;
            }
        }
    }
    // Remembers the newest copy as considered; saveState stores the name for the next start. With
    // no copies the stored name is kept.
    m_keptCopySeen =
        copies.empty() ? s.keptCopySeen.value_or(QString()) : QFileInfo(copies.front().path).fileName();

    m_recent = s.recent;
    m_progress.clear();
    // Positions that are not finite numbers are dropped here, so they never reach m_progress from
    // the file.
    for (auto it = s.progress.cbegin(); it != s.progress.cend(); ++it)
        if (std::isfinite(it.value()))
            m_progress.insert(it.key(), it.value());
    m_progressSeen = s.progressSeen;
    m_session = s.session;
    setOrder(s.repeatMode ? playOrderFromText(*s.repeatMode).value_or(PlayOrder::all) : PlayOrder::all);
    // Only a speed that equals one of the offered choices is taken; anything else becomes 1.0. The
    // skip length below is handled alike, with 15 as its default.
    const bool speedOk =
        s.speed && std::find(speedChoices.begin(), speedChoices.end(), *s.speed) != speedChoices.end();
    setSpeed(speedOk ? *s.speed : 1.0);
    const bool skipOk = s.skipSeconds && std::find(skipChoices.begin(), skipChoices.end(), *s.skipSeconds) !=
                                             skipChoices.end();
    setSkipSeconds(skipOk ? *s.skipSeconds : 15);
    setResumeEnabled(s.resumeEnabled.value_or(true));
    // A stored 50 becomes 20 and a stored 1 becomes 3; without a stored value the limit is 8.
    setRecentLimit(s.recentLimit ? std::clamp(*s.recentLimit, 3, 20) : 8);
    // A stored empty name is kept and means that no profile is open; only an absent one gives way
    // to the login name.
    setPerson(s.person ? *s.person : loginUserName());
    m_device = s.device && !s.device->isEmpty() ? *s.device : newDeviceId();
    const QString host = hostIdentifier();
    // A file without a stored host keeps its device ID. With one that differs, the ID is replaced,
    // so that two computers do not go on under the same one.
    if (s.deviceHost && *s.deviceHost != host)
        m_device = newDeviceId(); // a state file copied from another computer
    m_deviceHost = host;
    m_lastMerge = s.lastMerge.value_or(0);
    m_profiles = s.profiles.value_or(QStringList());
    m_recentProfiles.clear();
    for (const QString& name : s.recentProfiles.value_or(QStringList()))
        if (!name.isEmpty())
            m_recentProfiles.append(name);
    const QStringList hiddenProfiles = s.hiddenProfiles.value_or(QStringList());
    m_hiddenProfiles = QSet<QString>(hiddenProfiles.begin(), hiddenProfiles.end());
    const QStringList hidden = s.hidden.value_or(QStringList());
    m_hidden = QSet<QString>(hidden.begin(), hidden.end());
    // m_hidden was assigned directly and not through setHidden, so what was counted from the
    // earlier set has to be marked stale here.
    m_spellingCountsValid = false;
    if (!m_person.isEmpty()) {
        // Compared by slug, so a name that differs only in ways the slug drops is not listed a
        // second time.
        const QString slug = slugify(m_person);
        const bool known = std::any_of(m_profiles.begin(), m_profiles.end(),
                                       [&](const QString& name) { return slugify(name) == slug; });
        if (!known)
            m_profiles.append(m_person);
    }
    setAskProfileAtStartup(s.askProfileAtStartup.value_or(true));
    setShowThumbnails(s.thumbnails.value_or(true));
    setPlaylistStyle(s.playlistStyle == QStringLiteral("icons") ? PlaylistStyle::icons : PlaylistStyle::list);
    m_playlistWidth = std::clamp(s.playlistWidth.value_or(320.0), 260.0, 900.0);
    // Absent stays absent, unlike the playlist width, which takes a default.
    m_librarySidebarWidth = s.librarySidebarWidth
                                ? std::optional<double>(std::clamp(*s.librarySidebarWidth, 200.0, 600.0))
                                : std::nullopt;
    setPlaylistSort(s.playlistSort ? playlistSortFromText(*s.playlistSort).value_or(PlaylistSort::folder)
                                   : PlaylistSort::folder);
    // Must follow setPlaylistSort: without a stored direction, sorting by date or size starts
    // descending and the other orders ascending.
    setSortDescending(s.sortDescending.value_or(m_playlistSort == PlaylistSort::date ||
                                                m_playlistSort == PlaylistSort::size));
    m_volume = s.volume.value_or(100);

    const QString key = slugify(m_person);
    m_pinnedByProfile = s.pinnedByProfile.value_or(PathLists());
    // A single pinned list goes to the open profile only when that profile has no entry of its
    // own; an existing entry wins. The recent folders below follow the same rule.
    if (s.pinned && !s.pinned->isEmpty() && !m_pinnedByProfile.contains(key))
        m_pinnedByProfile.insert(key, *s.pinned);
    m_pinned = m_pinnedByProfile.value(key);
    m_recentByProfile = s.recentByProfile.value_or(PathLists());
    if (!s.recent.isEmpty() && !m_recentByProfile.contains(key))
        m_recentByProfile.insert(key, s.recent);
    // Rebuilt from the open profile's list without the pinned folders, so m_pinned has to be set
    // before this.
    m_recent.clear();
    for (const QString& folder : m_recentByProfile.value(key))
        if (!m_pinned.contains(folder))
            m_recent.append(folder);

    m_discardFolders = s.discardFolders.value_or(QHash<QString, QString>());
    setWatchDupes(false); // duplicate watching is off after every launch
    setFacesEnabled(s.facesEnabled.value_or(true));
    setClassifyWhilePlaying(s.classifyWhilePlaying.value_or(true));
    setVerifyDupes(s.verifyDupes.value_or(true));
    m_legacyRatings = s.ratings.value_or(QHash<QString, int>());
    const QStringList spared = s.sparedDupes.value_or(QStringList());
    m_sparedDupes = QSet<QString>(spared.begin(), spared.end());
    m_scans.clear();
    for (const DupeScan& scan : s.scans.value_or(QList<DupeScan>()))
        if (!scan.id.isEmpty())
            m_scans.append(scan);
    // m_scanId falls back to "auto" when the stored choice is missing or names no scan in the
    // list, so the built-in scan is added when no stored one has that ID.
    if (std::none_of(m_scans.begin(), m_scans.end(), [](const DupeScan& scan) { return scan.id == "auto"; }))
        m_scans.prepend(DupeScan::builtIn());
    const bool scanKnown = s.scan && std::any_of(m_scans.begin(), m_scans.end(),
                                                 [&](const DupeScan& scan) { return scan.id == *s.scan; });
    m_scanId = scanKnown ? *s.scan : QStringLiteral("auto");

    // These members were written directly, without their setters, so their signals are sent here,
    // once everything is loaded. Saving is still suspended, so a setter called by a listener
    // writes nothing yet.
    emit recentChanged();
    emit pinnedChanged();
    emit progressChanged();
    emit sessionChanged();
    emit hiddenChanged();
    emit profilesChanged();
    emit deviceChanged();
    emit volumeChanged();
    emit playlistWidthChanged();
    m_suspendSaves = false;
}

// Writes the whole state each time, not just what changed. Values whose setters do not save, such
// as the volume, reach the file through whichever save comes next.
void Library::saveState()
{
    if (m_suspendSaves)
        return;

    // Only the newest resume positions are written; the rest keep working until the program ends.
    QHash<QString, double> progress = m_progress;
    if (m_progress.size() > progressCap) {
        QList<std::pair<double, QString>> byAge;
        byAge.reserve(m_progress.size());
        // A position without a recorded time counts as 0, the oldest, and is among the first to be
        // left out.
        for (auto it = m_progress.cbegin(); it != m_progress.cend(); ++it)
            byAge.append({m_progressSeen.value(it.key(), 0), it.key()});
        std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Entries past the cap leave the copy that is written, while m_progress keeps them. Their
        // times are removed from m_progressSeen itself, so they rank as oldest in the next save
        // unless a new time is recorded.
        for (qsizetype i = progressCap; i < byAge.size(); ++i) {
            m_progressSeen.remove(byAge[i].second);
            progress.remove(byAge[i].second);
        }
    }

    PersistedState s;
    s.recent = m_recent.mid(0, m_recentLimit);
    s.progress = progress;
    s.progressSeen = m_progressSeen;
    s.session = m_session;
    s.repeatMode = rawText(m_order);
    s.speed = m_speed;
    s.skipSeconds = m_skipSeconds;
    s.resumeEnabled = m_resumeEnabled;
    s.recentLimit = m_recentLimit;
    s.askProfileAtStartup = m_askProfileAtStartup;
    s.lastMerge = m_lastMerge;
    s.playlistWidth = m_playlistWidth;
    s.sortDescending = m_sortDescending;
    s.volume = m_volume;
    // Written as it stands, though loadState does not take it back and starts with false.
    s.watchDupes = m_watchDupes;
    s.facesEnabled = m_facesEnabled;
    s.classifyWhilePlaying = m_classifyWhilePlaying;
    s.verifyDupes = m_verifyDupes;
    s.favoritesMigrated = m_favoritesMigrated;
    s.metadataSeparated = m_metadataSeparated;
    // Legacy ratings that no open profile could take yet wait in the file for one that can;
    // once migrated they are empty and the key is no longer written.
    if (!m_legacyRatings.isEmpty())
        s.ratings = m_legacyRatings;
    s.person = m_person;
    s.profiles = m_profiles;
    s.recentProfiles = m_recentProfiles;
    s.hiddenProfiles = sortedList(m_hiddenProfiles);
    s.device = m_device;
    s.deviceHost = m_deviceHost;
    s.thumbnails = m_showThumbnails;
    s.playlistStyle = rawText(m_playlistStyle);
    s.librarySidebarWidth = m_librarySidebarWidth;
    s.playlistSort = rawText(m_playlistSort);
    s.pinned = m_pinned;
    // Brings the open profile's entries up to date before the maps are written. With no profile
    // open there is no key to file the lists under, and the maps stay as they are.
    if (!m_person.isEmpty()) {
        const QString key = slugify(m_person);
        m_pinnedByProfile.insert(key, m_pinned);
        m_recentByProfile.insert(key, m_recent.mid(0, m_recentLimit));
    }
    // Leaving out empty lists loses nothing: loadState reads a missing key as an empty list.
    auto withoutEmpty = [](const PathLists& lists) {
        PathLists kept;
        for (auto it = lists.cbegin(); it != lists.cend(); ++it)
            if (!it.value().isEmpty())
                kept.insert(it.key(), it.value());
        return kept;
    };
    s.pinnedByProfile = withoutEmpty(m_pinnedByProfile);
    s.recentByProfile = withoutEmpty(m_recentByProfile);
    QHash<QString, QString> discard;
    for (auto it = m_discardFolders.cbegin(); it != m_discardFolders.cend(); ++it)
        if (!it.value().isEmpty())
            discard.insert(it.key(), it.value());
    s.discardFolders = discard;
    s.sparedDupes = sortedList(m_sparedDupes);
    s.hidden = sortedList(m_hidden);
    s.scans = m_scans;
    s.scan = m_scanId;
    if (!m_keptCopySeen.isEmpty())
        s.keptCopySeen = m_keptCopySeen;

    // JSON has no form for NaN or infinity, so such numbers have to go before toJson builds the
    // document.
    s.dropNonFiniteNumbers();
    // It names the hidden videos: for this user's eyes only.
    saveFile(statePath(),
             [&] { return writeJSONAtomically(statePath(), s.toJson(), true, NewFileAccess::ownerOnly); });
}

// ---- setters

void Library::setOrder(PlayOrder value)
{
    // The pattern of the saving setters: the signal is sent only when the value changed, but the
    // state is saved either way.
    if (assign(m_order, value))
        emit orderChanged();
    saveState();
}

void Library::setSpeed(double value)
{
    // NaN differs from itself, so assign would see a change on each call, and JSON could not store
    // it.
    if (!std::isfinite(value))
        return;
    if (assign(m_speed, value))
        emit speedChanged();
    saveState();
}

void Library::setSkipSeconds(int value)
{
    if (assign(m_skipSeconds, value))
        emit skipSecondsChanged();
    saveState();
}

void Library::setResumeEnabled(bool value)
{
    if (assign(m_resumeEnabled, value))
        emit resumeEnabledChanged();
    saveState();
}

void Library::setRecentLimit(int value)
{
    if (assign(m_recentLimit, value))
        emit recentLimitChanged();
    saveState();
}

void Library::setAskProfileAtStartup(bool value)
{
    if (assign(m_askProfileAtStartup, value))
        emit askProfileAtStartupChanged();
    saveState();
}

void Library::setShowThumbnails(bool value)
{
    if (assign(m_showThumbnails, value))
        emit showThumbnailsChanged();
    saveState();
}

void Library::setPlaylistStyle(PlaylistStyle value)
{
    if (assign(m_playlistStyle, value))
        emit playlistStyleChanged();
    saveState();
}

void Library::setPlaylistSort(PlaylistSort value)
{
    if (assign(m_playlistSort, value))
        emit playlistSortChanged();
    saveState();
}

void Library::setSortDescending(bool value)
{
    if (assign(m_sortDescending, value))
        emit sortDescendingChanged();
    saveState();
}

void Library::setWatchDupes(bool value)
{
    if (assign(m_watchDupes, value))
        emit watchDupesChanged();
    saveState();
}

void Library::setFacesEnabled(bool value)
{
    if (assign(m_facesEnabled, value))
        emit facesEnabledChanged();
    saveState();
}

void Library::setClassifyWhilePlaying(bool value)
{
    if (assign(m_classifyWhilePlaying, value))
        emit classifyWhilePlayingChanged();
    saveState();
}

void Library::setVerifyDupes(bool value)
{
    if (assign(m_verifyDupes, value))
        emit verifyDupesChanged();
    saveState();
}

// Signals without saving; the new volume is written with the next saveState. The width setters
// below do the same.
void Library::setVolume(int value)
{
    if (assign(m_volume, value))
        emit volumeChanged();
}

void Library::setPlaylistWidth(double value)
{
    if (!std::isfinite(value))
        return;
    if (assign(m_playlistWidth, value))
        emit playlistWidthChanged();
}

void Library::setLibrarySidebarWidth(std::optional<double> value)
{
    // An empty optional passes and clears the stored width; only a width that is present has to be
    // finite.
    if (value && !std::isfinite(*value))
        return;
    if (assign(m_librarySidebarWidth, value))
        emit librarySidebarWidthChanged();
}

void Library::setDevice(const QString& value)
{
    if (assign(m_device, value))
        emit deviceChanged();
}

void Library::setRecent(const QStringList& value)
{
    if (assign(m_recent, value))
        emit recentChanged();
}

void Library::setPinned(const QStringList& value)
{
    if (assign(m_pinned, value))
        emit pinnedChanged();
}

// Signals on every call, without comparing the old positions with the new ones, and does not save.
void Library::setProgress(const QHash<QString, double>& value)
{
    m_progress = value;
    emit progressChanged();
}

void Library::setSession(const std::optional<Session>& value)
{
    if (assign(m_session, value))
        emit sessionChanged();
}

void Library::setProfiles(const QStringList& value)
{
    if (assign(m_profiles, value))
        emit profilesChanged();
}

void Library::setProfileOpen(bool value)
{
    if (assign(m_profileOpen, value))
        emit profileOpenChanged();
}

void Library::setHidden(const QSet<QString>& value)
{
    if (assign(m_hidden, value)) {
        // Cleared before the signal, so that a listener does not find counts of the earlier set
        // still marked valid.
        m_spellingCountsValid = false;
        emit hiddenChanged();
    }
}

// Does not compare with the old name: setting the same person again goes through the whole change.
// Listeners to personChanged run before applyPersonChange, so they still see the former slug.
void Library::setPerson(const QString& value)
{
    m_person = value;
    emit personChanged();
    applyPersonChange();
}

void Library::applyPersonChange()
{
    // The files of the profile that was open are whole before anything moves or reads them.
    waitForSaves();
    // An empty person gives an empty slug, without asking slugify.
    setCurrentProfileSlug(m_person.isEmpty() ? QString() : slugify(m_person));
    // A fresh ID on each pass, even when the name is the same.
    m_profileContext = QUuid::createUuid();
    // Only the running state is reset; whether the last publish was clean and when it happened
    // carry over unchanged.
    setPublishing(false, m_publishedClean, m_lastPublishedAt);
    saveState();
}

// Passes the negation of showsUnpublished and not m_publishedClean itself, so changes that have
// nowhere to be published do not show as unpublished. The text is empty when there is no status
// line.
QString Library::profileStatus(double now) const
{
    return profileStatusLine(m_person, m_profileOpen, m_isPublishing, !showsUnpublished(), m_lastPublishedAt,
                             now)
        .value_or(QString());
}

// For example, with m_publishedClean false, no publish time (0) and no volume keys this gives
// false; a single volume key makes it true.
bool Library::showsUnpublished() const
{
    // With no share ever written and no tagged video on a volume, a publish has nowhere to go
    // and never comes back clean: "Edited" would stand for good over changes no share misses.
    return !m_publishedClean && (m_lastPublishedAt > 0 || !m_volumeKeys.isEmpty());
}

void Library::setPublishing(bool isPublishing, bool publishedClean, double lastPublishedAt)
{
    // Three values share one signal. All are assigned before it is sent, so a listener never sees
    // a mix of old and new, and a call that changes none of them stays silent.
    if (m_isPublishing == isPublishing && m_publishedClean == publishedClean &&
        m_lastPublishedAt == lastPublishedAt)
        return;
    m_isPublishing = isPublishing;
    m_publishedClean = publishedClean;
    m_lastPublishedAt = lastPublishedAt;
    emit publishingChanged();
}

} // namespace brc

#include "moc_Library.cpp"
