#pragma once
// The profile operations: which profiles exist on this device under which names, which one is
// open, and their folders here and on the shares. A profile is one person's tags, readings,
// headings, people and trained heads, kept in its bundle folder (ProfileBundle.h). It is named by
// free text and known by the slug of that name: names with the same slug are the same profile,
// here and on the shares. A blank name is the nameless profile, whose folder is that of the slug
// "unknown".
//
// Every change of the open profile renews the library's profile context, so that share work
// started for the profile before drops its result, and announces itself on the notification
// centre ("Brindlecast.profileChanged"). Refusals answer false or do nothing; callers turn them
// into notices. Lives on the GUI thread.

#include "ShareFiles.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace brc {

class Library;
class ShareExchange;

class Profiles final : public QObject {
    Q_OBJECT
public:
    Profiles(Library& library, ShareExchange& shares, QObject* parent = nullptr);

    Library& library() const { return m_library; }
    ShareExchange& shares() const { return m_shares; }

    // Some profile has a non-blank name whose slug is "unknown", and so owns that folder.
    bool unknownSlugTaken() const;
    // Some profile here has the name's slug.
    bool hasProfile(const QString& name) const;
    // The people on the shares that are neither profiles here nor hidden, in case-insensitive
    // order.
    QStringList profilesFoundOnShares(const QList<SharePerson>& people) const;
    // A profile is open and it has the name's slug.
    bool isOpenProfile(const QString& name) const;

    // Adds a profile with that name and opens it empty; nothing for a blank or taken name.
    void newProfile(const QString& name);
    // Makes the named profile the open one, saving the one open now; with `startEmpty` it starts
    // with no tags, readings, headings or folders. Nothing for a blank name, or for the profile
    // that is open already.
    void switchProfile(const QString& name, bool startEmpty);
    // Opens the named profile when none is open.
    void loadProfile(const QString& name);
    // Saves and closes the open profile; the player goes on, tagging is off.
    void closeProfile();
    // Switches to or loads the profile, then catches up with the shares.
    void openProfile(const QString& name, std::function<void()> done);
    // Puts the name first among the recent profiles (at most 10, one per slug).
    void noteRecentProfile(const QString& name);

    // A copy of `source` (its tags, readings, headings, folders and every other file of its
    // folder) under `newName` becomes the open profile; false for a blank or taken name.
    void duplicateProfile(const QString& source, const QString& newName, std::function<void(bool)> done);
    // Gives the open profile another name here; false for a blank, unchanged or taken name, or
    // with no profile open.
    bool renameProfile(const QString& newName);
    // Moves the profile's folder on every volume; hands over the volumes where it moved.
    void renameProfileOnShares(const QString& oldName, const QString& newName,
                               std::function<void(const QStringList&)> done);
    // Gives the nameless profile a name; false when refused.
    bool nameProfile(const QString& name);
    // Deletes a profile that is not open, here and then its folder on every volume.
    void deleteProfile(const QString& name, std::function<void(const FolderRemoval&)> done);
    void deleteProfileFromShares(const QString& name, std::function<void(const FolderRemoval&)> done);
    // Sets this device's name (stored as its slug), under which its tags files are published;
    // its files on the mounted shares take the new name.
    void setDeviceName(const QString& name);

    enum class Transfer { move, copy };
    // Moves or copies a profile's folder to another name; nothing when the source is missing or
    // the target exists.
    void transferProfileBundle(const QString& from, const QString& to, Transfer how);

signals:
    void recentProfilesChanged();
    // The open profile is about to take a new name (its folder moves right after): stores that
    // keep unsaved per-profile content write it now and follow it to the new name.
    void renaming(const QString& oldName, const QString& newName);
    void hiddenProfilesChanged();

private:
    void announce(const QString& slug);
    void storeFolderLists();

    Library& m_library;
    ShareExchange& m_shares;
};

} // namespace brc
