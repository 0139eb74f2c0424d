/*
 * Opens, switches, closes, copies, renames and deletes profiles by changing the state held in a
 * Library, and reaches the folders on the shares through a ShareExchange. A profile is known by
 * the slug of its name: names with the same slug count as one profile, and the pinned and recent
 * folder lists are kept in maps under that slug. When another profile takes the open one's place,
 * the old one is written out while person() still names it; only then is the person set and the
 * new data put in place. A blank name stands for the nameless profile, which has its own rules for
 * naming and deletion.
 */
#include "Profiles.h"

#include "ShareExchange.h"
#include "ShareLayout.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/Notifications.h"
#include "library/ProfileBundle.h"
#include "library/TextFormat.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>

namespace brc {

namespace {

// Counts the newest entry too: an eleventh profile pushes the oldest off the end of the list.
constexpr int recentProfilesCap = 10;

bool isBlank(const QString& name)
{
    return name.trimmed().isEmpty();
}

// Makes the folder's manifest name the profile it now belongs to (a moved or copied folder keeps
// the manifest of its source).
void adoptManifest(const QString& name, const QString& device, const QString& root)
{
    ProfileBundle::ensureManifest(name, name, device, root);
    std::optional<ProfileBundle::Manifest> manifest = ProfileBundle::readManifest(name, root);
    // Nothing is written when the manifest cannot be read or carries the right slug already, so
    // calling this again does no harm.
    if (!manifest || manifest->slug == slugify(name))
        return;
    manifest->slug = slugify(name);
    writeJSONAtomically(ProfileBundle::bundlePath(name, root) + QLatin1Char('/') +
                            QLatin1String(ProfileBundle::manifestFileName),
                        manifest->toJson(), true);
}

QString bundleFile(const QString& name, const QString& root, const char* file)
{
    return ProfileBundle::bundlePath(name, root) + QLatin1Char('/') + QLatin1String(file);
}

} // namespace

Profiles::Profiles(Library& library, ShareExchange& shares, QObject* parent)
    : QObject(parent), m_library(library), m_shares(shares)
{
}

// Goes out through the shared Notifications object; closeProfile passes an empty slug to tell that
// no profile is open.
void Profiles::announce(const QString& slug)
{
    emit Notifications::instance().profileChanged(slug);
}

// The open profile's folder lists, kept under its slug.
void Profiles::storeFolderLists()
{
    // The slug comes from person(), so this has to run before setPerson names the next profile;
    // later, the old lists would be filed under the new profile's slug.
    const QString slug = slugify(m_library.person());
    PathLists pinned = m_library.pinnedByProfile();
    pinned.insert(slug, m_library.pinned());
    m_library.setPinnedByProfile(pinned);
    PathLists recent = m_library.recentByProfile();
    recent.insert(slug, m_library.recent());
    m_library.setRecentByProfile(recent);
}

// Whether a named profile has the very slug that an empty name gives. The two then share their map
// keys and their folder, so nameProfile refuses to move that folder and deleteProfile leaves it
// where it is.
bool Profiles::unknownSlugTaken() const
{
    const QString unknown = slugify(QString());
    return std::any_of(m_library.profiles().cbegin(), m_library.profiles().cend(),
                       [&](const QString& name) { return !isBlank(name) && slugify(name) == unknown; });
}

// Compares slugs, not spellings, so a name that differs from a listed one but gives the same slug
// counts as present.
bool Profiles::hasProfile(const QString& name) const
{
    const QString slug = slugify(name);
    return std::any_of(m_library.profiles().cbegin(), m_library.profiles().cend(),
                       [&](const QString& entry) { return slugify(entry) == slug; });
}

// Names on the shares that are neither listed nor hidden. deleteProfile hides the slug of a named
// profile, so a folder still left on a share does not offer it again.
QStringList Profiles::profilesFoundOnShares(const QList<SharePerson>& people) const
{
    QStringList names;
    for (const SharePerson& person : people)
        if (!hasProfile(person.name) && !m_library.hiddenProfiles().contains(slugify(person.name)))
            names.append(person.name);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return names;
}

// The open flag is needed beside the slug: closeProfile leaves person() empty, which alone would
// make the nameless profile look open.
bool Profiles::isOpenProfile(const QString& name) const
{
    return m_library.profileOpen() && slugify(name) == slugify(m_library.person());
}

// ---- opening and closing

void Profiles::newProfile(const QString& name)
{
    // A slug already listed is refused, so starting empty below cannot wipe a listed profile.
    if (isBlank(name) || hasProfile(name))
        return;
    m_library.setProfiles(m_library.profiles() + QStringList{name});
    switchProfile(name, true);
}

void Profiles::switchProfile(const QString& name, bool startEmpty)
{
    if (isBlank(name))
        return;
    // With no profile open there is nothing to write out or store first, and loadProfile does the
    // whole opening.
    if (!m_library.profileOpen()) {
        loadProfile(name);
        return;
    }
    // Also with startEmpty: starting the open profile over would empty its own files.
    if (slugify(name) == slugify(m_library.person()))
        return;

    Library& lib = m_library;
    const QString slug = slugify(name);
    // From here to setPerson the old profile is still the person: its files, folder lists and
    // headings go out under its own name. The folder lists must be stored before setPinned and
    // setRecent replace them.
    lib.writeProfileFiles();
    storeFolderLists();
    // A slug the map does not hold gives an empty list.
    lib.setPinned(startEmpty ? QStringList() : lib.pinnedByProfile().value(slug));
    lib.setRecent(startEmpty ? QStringList() : lib.recentByProfile().value(slug));
    lib.saveHeadings();
    if (!hasProfile(name))
        lib.setProfiles(lib.profiles() + QStringList{name});
    lib.setPerson(name);

    if (startEmpty) {
        // A folder of that name may be left from before (a list of profiles that was lost): its
        // files are kept beside themselves before the empty profile replaces them.
        for (const char* file : {Library::tagsFileName, MetadataFacts::fileName}) {
            const QString path = bundleFile(name, lib.support(), file);
            // A missing file has size 0, so it is passed over here together with one of at most
            // two bytes.
            if (QFileInfo(path).size() > 2)
                Library::backUpFile(path);
        }
        lib.replaceTags({});
        lib.setGroups({});
        lib.saveHeadings(); // makes the folder and its manifest
        lib.setFacts(MetadataFacts());
        lib.recountTags();
        lib.recountReadings();
        // Read after saveHeadings has made sure of the manifest. The time of the last publishing
        // is carried over from it, or 0 when it cannot be read, while publishing itself starts
        // switched off.
        const auto manifest = ProfileBundle::readManifest(name, lib.support());
        lib.setPublishing(false, lib.publishedClean(), manifest ? manifest->lastPublishedAt : 0);
    } else {
        lib.loadInitialProfile(name); // tags, headings, readings, folder lists, published state
    }
    lib.dropUndo();
    if (startEmpty)
        lib.saveTags();
    else
        lib.saveOpenedTags(); // as its files gave them: published or not as it was
    lib.saveReadings();
    lib.saveState();
    noteRecentProfile(name);
    // Comes last, so that listeners find the new profile's tags, headings and lists already in
    // place.
    announce(slug);
}

// Opens a profile when none is open; switchProfile and openProfile come here in that case. Unlike
// a switch it stores nothing first, since closeProfile has already filed the lists of the profile
// before.
void Profiles::loadProfile(const QString& name)
{
    Library& lib = m_library;
    const QString slug = slugify(name);
    // Pinned folders are dropped from the recent ones before the cut to the limit. With A pinned,
    // A, B, C recent and a limit of 2 this shows B and C; cutting first would leave only B.
    const auto showFolderLists = [&] {
        const QStringList pinned = lib.pinnedByProfile().value(slug);
        QStringList recent;
        for (const QString& folder : lib.recentByProfile().value(slug))
            if (!pinned.contains(folder))
                recent.append(folder);
        lib.setPinned(pinned);
        lib.setRecent(recent.mid(0, lib.recentLimit()));
    };
    showFolderLists();
    if (!hasProfile(name))
        lib.setProfiles(lib.profiles() + QStringList{name});
    lib.setPerson(name);
    lib.setProfileOpen(true);
    lib.loadInitialProfile(name);
    showFolderLists(); // also the lists of a folder an earlier version kept
    lib.saveOpenedTags();
    lib.saveState();
    noteRecentProfile(name);
    announce(slug);
}

void Profiles::closeProfile()
{
    Library& lib = m_library;
    if (!lib.profileOpen())
        return;
    // Stopped before the tags are emptied below, so that no scheduled publishing finds the empty
    // store.
    lib.cancelAutoPublish();
    lib.setTagsDirty(false);
    lib.writeProfileFiles();
    lib.saveHeadings();
    // Does what storeFolderLists does, but cuts the recent list to its limit. The slug must be
    // read before the person is cleared.
    const QString slug = slugify(lib.person());
    PathLists pinned = lib.pinnedByProfile();
    pinned.insert(slug, lib.pinned());
    lib.setPinnedByProfile(pinned);
    PathLists recent = lib.recentByProfile();
    recent.insert(slug, lib.recent().mid(0, lib.recentLimit()));
    lib.setRecentByProfile(recent);
    lib.setPinned({});
    lib.setRecent({});
    lib.setPerson(QString());
    lib.setProfileOpen(false);
    // Only the memory is emptied. No saveTags or saveReadings may follow here: the profile's files
    // were written above and must keep what they hold.
    lib.replaceTags({});
    lib.setGroups({});
    lib.setFacts(MetadataFacts());
    lib.recountTags();
    lib.recountReadings();
    lib.dropUndo();
    lib.setPublishing(false, true, 0);
    lib.saveState();
    announce(QString());
}

// Opens the profile locally first, then syncs with the shares, which takes over `done`. For a
// blank name `done` runs at once and nothing is opened. A profile that is open already stays as it
// is but is still synced.
void Profiles::openProfile(const QString& name, std::function<void()> done)
{
    if (isBlank(name)) {
        done();
        return;
    }
    if (m_library.profileOpen())
        switchProfile(name, false);
    else
        loadProfile(name);
    m_shares.syncWithShares(std::move(done));
}

void Profiles::noteRecentProfile(const QString& name)
{
    if (isBlank(name))
        return;
    const QString slug = slugify(name);
    // The newest goes first and its older entry is left out: noting C on A, B, C gives C, A, B. As
    // slugs are compared, a new spelling replaces the old one.
    QStringList recent{name};
    for (const QString& entry : m_library.recentProfiles())
        if (slugify(entry) != slug)
            recent.append(entry);
    m_library.setRecentProfiles(recent.mid(0, recentProfilesCap));
    m_library.saveState();
    emit recentProfilesChanged();
}

// ---- copies, names, deletion

void Profiles::transferProfileBundle(const QString& from, const QString& to, Transfer how)
{
    m_library.waitForSaves(); // a tags.json still being written moves or copies whole
    const QString source = ProfileBundle::bundlePath(from, m_library.support());
    const QString target = ProfileBundle::bundlePath(to, m_library.support());
    // Any target already there stops the transfer without a word to the caller, who then goes on
    // with the folder that exists. The link test is needed because exists() follows links and says
    // no for one that leads nowhere.
    if (!QFileInfo(source).isDir() || QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return;
    // Neither the rename nor the copy makes missing parent folders.
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (how == Transfer::move) {
        QDir().rename(source, target);
        return;
    }
    std::error_code error; // a copy that fails part-way leaves what it copied; nothing else is touched
    // With an error code passed in, file system errors are put there instead of being thrown.
    std::filesystem::copy(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(),
                          std::filesystem::copy_options::recursive, error);
}

// Makes a copy under a new name and opens it. The work is done in a callback once the source's
// tags are read, so this object must still exist then; `done` gets false when the name is blank or
// taken.
void Profiles::duplicateProfile(const QString& source, const QString& newName, std::function<void(bool)> done)
{
    const QString name = newName.trimmed();
    if (name.isEmpty() || hasProfile(name)) {
        done(false);
        return;
    }
    m_shares.tagsOfProfile(source, [this, source, name, done = std::move(done)](const TagStore& tags) {
        if (hasProfile(name)) { // taken while the tags were read
            done(false);
            return;
        }
        Library& lib = m_library;
        // Readings and headings are fetched before setPerson below: after it the source is no
        // longer the current profile, and what is in memory would not be taken for its own.
        const MetadataFacts facts = m_shares.readingsOfProfile(source);
        // The copy takes its source's headings, not those of the profile open now.
        const TextMap headings =
            m_shares.isCurrentProfile(source)
                ? lib.groups()
                : readJSONOrDefault<TextMap>(bundleFile(source, lib.support(), Library::headingsFileName),
                                             decodeTextMap, TextMap());
        // The open profile may itself be the source: its files must be up to date before the
        // folder is copied, and its folder lists must be in the maps the copy's lists are taken
        // from.
        if (lib.profileOpen()) {
            lib.writeProfileFiles();
            storeFolderLists();
        }
        lib.setProfiles(lib.profiles() + QStringList{name});
        const QString sourceSlug = slugify(source), slug = slugify(name);
        PathLists pinned = lib.pinnedByProfile();
        pinned.insert(slug, pinned.value(sourceSlug));
        lib.setPinnedByProfile(pinned);
        lib.setPinned(pinned.value(slug));
        PathLists recent = lib.recentByProfile();
        recent.insert(slug, recent.value(sourceSlug));
        lib.setRecentByProfile(recent);
        lib.setRecent(recent.value(slug));
        lib.setPerson(name);
        // The copy is the open profile, also when none was open: its tags are written into its
        // own folder below.
        lib.setProfileOpen(true);
        // Has to come before saveHeadings, which makes the folder: the transfer does nothing once
        // the target exists. The copied manifest still names the source, which adoptManifest
        // corrects.
        transferProfileBundle(source, name, Transfer::copy);
        lib.setGroups(headings);
        lib.saveHeadings();
        adoptManifest(name, lib.device(), lib.support());
        lib.replaceTags(tags);
        lib.setFacts(facts);
        // An undo snapshot of the profile open before would put its tags into the copy.
        lib.dropUndo();
        lib.saveTags();
        lib.saveReadings();
        lib.saveState();
        noteRecentProfile(name);
        announce(slug);
        done(true);
    });
}

// Renames the open profile on this device; renameProfileOnShares does the shares' part. A new name
// with the same slug as the old one is refused, as is one that another profile has.
bool Profiles::renameProfile(const QString& newName)
{
    Library& lib = m_library;
    if (!lib.profileOpen() || isBlank(newName))
        return false;
    const QString oldName = lib.person();
    const QString oldSlug = slugify(oldName), slug = slugify(newName);
    if (slug == oldSlug || hasProfile(newName))
        return false;
    QStringList profiles;
    for (const QString& entry : lib.profiles())
        if (slugify(entry) != oldSlug)
            profiles.append(entry);
    lib.setProfiles(profiles + QStringList{newName});
    // Only the stored entries of the old slug go. The lists in force stay in pinned() and
    // recent(), and the next switch or close files them under the new slug.
    PathLists pinned = lib.pinnedByProfile();
    pinned.remove(oldSlug);
    lib.setPinnedByProfile(pinned);
    QStringList recentProfiles;
    for (const QString& entry : lib.recentProfiles())
        if (slugify(entry) != oldSlug)
            recentProfiles.append(entry);
    lib.setRecentProfiles(recentProfiles);
    PathLists recent = lib.recentByProfile();
    recent.remove(oldSlug);
    lib.setRecentByProfile(recent);
    // Sent while the person and the folder still have the old name, so listeners can act on the
    // profile before it moves.
    emit renaming(oldName, newName);
    lib.setPerson(newName);
    // tags.json moves with the folder, and the save below replaces it whole: taken away first, a
    // kill or a failed write before that save lands would leave the profile without its tags.
    transferProfileBundle(oldName, newName, Transfer::move);
    adoptManifest(newName, lib.device(), lib.support());
    // The merge marks follow the profile's folder on the shares, which moves with it.
    m_shares.marks().renameProfile(oldSlug, slug);
    lib.saveHeadings();
    lib.saveTags();
    lib.saveReadings();
    lib.saveState();
    // A folder of the new name was there already, so the old one stayed where it is: its tags.json
    // goes once the tags are in the new folder.
    const QString oldTags = bundleFile(oldName, lib.support(), Library::tagsFileName);
    if (QFileInfo::exists(oldTags)) {
        // The wait lets the save started above finish, so that tagsSaveFailed speaks of it. If it
        // failed, the old tags.json stays, being the copy that is still whole.
        lib.waitForSaves();
        if (!lib.tagsSaveFailed())
            QFile::remove(oldTags);
    }
    noteRecentProfile(newName);
    announce(slug);
    return true;
}

void Profiles::renameProfileOnShares(const QString& oldName, const QString& newName,
                                     std::function<void(const QStringList&)> done)
{
    m_shares.moveFolderOnShares(share::profileFolder(oldName), share::profileFolder(newName), newName,
                                std::move(done));
}

// Gives the nameless profile a name, whether it is open or only listed. The moved folder brings
// its files along, so no tags are saved here.
bool Profiles::nameProfile(const QString& name)
{
    Library& lib = m_library;
    const QString trimmed = name.trimmed();
    const bool namelessExists = std::any_of(lib.profiles().cbegin(), lib.profiles().cend(),
                                            [](const QString& entry) { return isBlank(entry); });
    // A person with a name and no blank entry in the list means there is nothing to name. With no
    // profile open person() is blank too, so that case passes.
    if (!isBlank(lib.person()) && !namelessExists)
        return false;
    // When a named profile has the nameless one's slug, the move below would take that profile's
    // folder and lists away.
    if (trimmed.isEmpty() || unknownSlugTaken() || hasProfile(trimmed))
        return false;
    const QString unknown = slugify(QString()), slug = slugify(trimmed);
    // The nameless profile open now goes on under its new name, in its moved folder.
    const bool namelessOpen = lib.profileOpen() && isBlank(lib.person());
    transferProfileBundle(QString(), trimmed, Transfer::move);
    PathLists pinned = lib.pinnedByProfile();
    // Without the test, take() would return an empty list for a missing key, and that would
    // replace any list already stored under the new slug.
    if (pinned.contains(unknown))
        pinned.insert(slug, pinned.take(unknown));
    lib.setPinnedByProfile(pinned);
    PathLists recent = lib.recentByProfile();
    if (recent.contains(unknown))
        recent.insert(slug, recent.take(unknown));
    lib.setRecentByProfile(recent);
    QStringList profiles;
    for (const QString& entry : lib.profiles())
        profiles.append(isBlank(entry) ? trimmed : entry);
    // Several blank entries, such as an empty one and one of spaces, have all become the same
    // name.
    profiles.removeDuplicates();
    // The nameless profile may have been open without being listed; then no entry was replaced and
    // the name is added here.
    if (std::none_of(profiles.cbegin(), profiles.cend(),
                     [&](const QString& entry) { return slugify(entry) == slug; }))
        profiles.append(trimmed);
    lib.setProfiles(profiles);
    adoptManifest(trimmed, lib.device(), lib.support());
    m_shares.marks().renameProfile(unknown, slug);
    // When another profile is open, it stays the person and nothing is announced.
    if (namelessOpen) {
        lib.setPerson(trimmed);
        noteRecentProfile(trimmed);
        announce(slug);
    }
    lib.saveState();
    return true;
}

// Deletes the profile here first, then its folder on the shares, whose outcome goes to `done`. The
// open profile is refused, with the reason given in the result, so it must be closed or left
// first.
void Profiles::deleteProfile(const QString& name, std::function<void(const FolderRemoval&)> done)
{
    Library& lib = m_library;
    if (lib.profileOpen() && slugify(name) == slugify(lib.person())) {
        done(FolderRemoval{{}, {{QString(), QStringLiteral("it is the profile in force")}}});
        return;
    }
    const bool blank = isBlank(name);
    const QString slug = slugify(name);
    // The nameless profile's folder is then also a named profile's, so only the blank entry leaves
    // the list.
    const bool keepFiles = blank && unknownSlugTaken();
    if (!keepFiles) {
        lib.waitForSaves(); // no save of the profile lands after its folder is gone
        QFile::remove(bundleFile(name, lib.support(), Library::tagsFileName));
        QDir(ProfileBundle::bundlePath(name, lib.support())).removeRecursively();
    }
    QStringList profiles;
    for (const QString& entry : lib.profiles())
        if (blank ? !isBlank(entry) : slugify(entry) != slug)
            profiles.append(entry);
    lib.setProfiles(profiles);
    // Folder lists, merge marks and the folder on the shares go by the slug too and belong to the
    // named profile, so they are left alone.
    if (keepFiles) {
        lib.saveState();
        done({});
        return;
    }
    PathLists pinned = lib.pinnedByProfile();
    pinned.remove(slug);
    lib.setPinnedByProfile(pinned);
    PathLists recent = lib.recentByProfile();
    recent.remove(slug);
    lib.setRecentByProfile(recent);
    QStringList recentProfiles;
    for (const QString& entry : lib.recentProfiles())
        if (blank ? !isBlank(entry) : slugify(entry) != slug)
            recentProfiles.append(entry);
    lib.setRecentProfiles(recentProfiles);
    // Hiding the slug keeps profilesFoundOnShares from listing the profile while a share still has
    // its folder.
    if (!blank) {
        QSet<QString> hidden = lib.hiddenProfiles();
        hidden.insert(slug);
        lib.setHiddenProfiles(hidden);
        emit hiddenProfilesChanged();
    }
    m_shares.marks().forgetProfile(slug);
    // Saved before the shares are touched, so the deletion on this device does not hang on whether
    // they can be reached.
    lib.saveState();
    emit recentProfilesChanged();
    deleteProfileFromShares(name, std::move(done));
}

void Profiles::deleteProfileFromShares(const QString& name, std::function<void(const FolderRemoval&)> done)
{
    m_shares.removeFolderOnShares(share::profileFolder(name), std::move(done));
}

// Takes the slug of the given name as this device's name and moves its published files over to it.
// Blank names, names with a slash and the two dot names are left unheeded.
void Profiles::setDeviceName(const QString& name)
{
    Library& lib = m_library;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == lib.device() || trimmed.contains(QLatin1Char('/')) ||
        trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return;
    const QString before = lib.device();
    const QString slug = slugify(trimmed);
    // The stored name is a slug, so a new spelling that gives the same slug changes nothing.
    if (slug == before)
        return;
    lib.setDevice(slug);
    // The files published under the old name are this device's own: they move to the new name,
    // and a file left under it is never taken for another device's.
    m_shares.marks().noteDeviceRenamed(slugify(before), slug);
    // Nothing here waits for the outcome, hence the empty callback.
    m_shares.renameDeviceFiles(share::tagsFileName(before), share::tagsFileName(slug),
                               [](const QStringList&) {});
    ProfileBundle::ensureManifest(lib.person(), lib.person(), slug, lib.support());
    if (lib.profileOpen()) {
        // Whether it publishes and when it last did are kept; only the clean mark is taken away.
        // The tags count as changed and a publishing is scheduled, so that they go out under the
        // new device name.
        lib.setPublishing(lib.isPublishing(), false, lib.lastPublishedAt());
        lib.setTagsDirty(true);
        ProfileBundle::markDirty(lib.person(), lib.support());
        lib.scheduleAutoPublish();
    }
    lib.saveState();
}

} // namespace brc

#include "moc_Profiles.cpp"
