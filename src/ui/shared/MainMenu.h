#pragma once
// The main menu's model: titles, check marks and enabling of the menu items, recomputed from the
// app model, the library and the player, and the actions behind them. Playback items act only
// while the player is ready (the player guard) and otherwise do nothing.

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

namespace brc {

class AppModel;
class DuplicatesController;
class HiddenVideosController;
class Library;
class Profiles;

// "Normal" for 1.0, else the number in the user's locale and "×".
QString menuSpeedLabel(double speed);

// The key of one menu item (or window-wide key), as a portable key sequence text ("Ctrl+Shift+O").
struct MenuKeyBinding {
    QString item;
    QString keys;
};
// Every key the player window binds, by item name. The window takes its shortcuts from this
// table and the help's shortcut table is made from it, so the two cannot disagree.
const QList<MenuKeyBinding>& menuKeyBindings();
// The keys of `item`; empty when it has none.
QString menuKeys(const QString& item);

class MainMenu final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString playTitle READ playTitle NOTIFY changed)
    Q_PROPERTY(QString skipForwardTitle READ skipForwardTitle NOTIFY changed)
    Q_PROPERTY(QString skipBackTitle READ skipBackTitle NOTIFY changed)
    Q_PROPERTY(QString fullScreenTitle READ fullScreenTitle NOTIFY changed)
    Q_PROPERTY(QString libraryTitle READ libraryTitle NOTIFY changed)
    Q_PROPERTY(QVariantList recentFolders READ recentFolders NOTIFY changed)
    Q_PROPERTY(bool canPlayFiveStars READ canPlayFiveStars NOTIFY changed)
    Q_PROPERTY(bool profileOpen READ profileOpen NOTIFY changed)
    Q_PROPERTY(int currentRating READ currentRating NOTIFY changed)
    Q_PROPERTY(QStringList orderNames READ orderNames CONSTANT)
    Q_PROPERTY(int orderIndex READ orderIndex NOTIFY changed)
    Q_PROPERTY(QStringList speedNames READ speedNames CONSTANT)
    Q_PROPERTY(int speedIndex READ speedIndex NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(bool hasTargets READ hasTargets NOTIFY changed)
    Q_PROPERTY(bool canGetInfo READ canGetInfo NOTIFY changed)
    Q_PROPERTY(QString getInfoTip READ getInfoTip NOTIFY changed)
    Q_PROPERTY(QString revealTitle READ revealTitle NOTIFY changed)
    Q_PROPERTY(QString moveToTrashTitle READ moveToTrashTitle NOTIFY changed)
    Q_PROPERTY(bool canShowHiddenVideos READ canShowHiddenVideos NOTIFY changed)
    Q_PROPERTY(QString showHiddenVideosTip READ showHiddenVideosTip NOTIFY changed)
    Q_PROPERTY(bool targetsAllHidden READ targetsAllHidden NOTIFY changed)
    Q_PROPERTY(QString hideTitle READ hideTitle NOTIFY changed)
    Q_PROPERTY(QString unhideTitle READ unhideTitle NOTIFY changed)
    Q_PROPERTY(QString hideTip READ hideTip CONSTANT)
    Q_PROPERTY(QString autoTagFolder READ autoTagFolder NOTIFY changed)
    Q_PROPERTY(QString findDuplicatesTitle READ findDuplicatesTitle NOTIFY changed)
    Q_PROPERTY(QString putBackTitle READ putBackTitle NOTIFY changed)
    Q_PROPERTY(bool canPutBack READ canPutBack NOTIFY changed)
    Q_PROPERTY(QVariantList recentProfiles READ recentProfiles NOTIFY changed)

public:
    MainMenu(AppModel& app, Library& library, QObject* parent = nullptr);

    QString playTitle() const;
    QString skipForwardTitle() const;
    QString skipBackTitle() const;
    QString fullScreenTitle() const;
    // "Hide Library" while the library sidebar is wanted, else "Show Library".
    QString libraryTitle() const;
    // [{name, path}] of the recent folders, in list order.
    QVariantList recentFolders() const;
    bool canPlayFiveStars() const;
    bool profileOpen() const;
    int currentRating() const;
    QStringList orderNames() const;
    int orderIndex() const;
    QStringList speedNames() const;
    int speedIndex() const;

    // The videos the Edit items act on: the selected ones the playlist holds when there is a
    // selection, else the playing video while the player is ready, else none.
    Q_INVOKABLE QStringList menuTargets() const;
    // A shortcut (a key sequence text or a standard key) as menus show it: "Ctrl+Shift+O".
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut);
    // The keys of the item named `item` (see menuKeyBindings); empty when it has none.
    Q_INVOKABLE static QString keys(const QString& item) { return menuKeys(item); }
    bool hasSelection() const;
    bool hasTargets() const { return !menuTargets().isEmpty(); }
    bool canGetInfo() const;
    QString getInfoTip() const;
    QString revealTitle() const;
    QString moveToTrashTitle() const;

    // ---- hidden videos (MainMenuHidden.cpp)
    // "Show Hidden Videos…" is enabled while something is hidden.
    // What the hidden-video items ask; without it they do nothing.
    void setHiddenVideos(HiddenVideosController* hidden) { m_hiddenVideos = hidden; }
    bool canShowHiddenVideos() const;
    QString showHiddenVideosTip() const;
    // Every target is hidden (and there is one): the last Edit item unhides instead of hiding.
    bool targetsAllHidden() const;
    // "Hide n Videos" counting the selection, "Hide Video" without one; the same for Unhide.
    QString hideTitle() const;
    QString unhideTitle() const;
    QString hideTip() const;
    Q_INVOKABLE void showHiddenVideos();
    Q_INVOKABLE void hideTargets();
    Q_INVOKABLE void unhideTargets();

    // ---- duplicates (MainMenuDuplicates.cpp)
    // "Find Duplicates… (3 found)" while the index holds sets, else "Find Duplicates…".
    QString findDuplicatesTitle() const;
    // "Put Removed Copies Back (2)" while copies were taken out of the lists.
    QString putBackTitle() const;
    bool canPutBack() const;
    // What "Put Removed Copies Back" asks; without it the item does nothing.
    void setDuplicates(DuplicatesController* duplicates) { m_duplicates = duplicates; }
    Q_INVOKABLE void putRemovedCopiesBack();

    // ---- profiles (MainMenuProfiles.cpp)
    void setProfiles(Profiles* profiles);
    // [{name, open}] of the recent profiles, newest first.
    QVariantList recentProfiles() const;
    // Asks for a name and opens a new, empty profile of that name.
    Q_INVOKABLE void newProfile();
    // Offers the profiles here and those found on the shares, and opens the one chosen.
    Q_INVOKABLE void openProfile();
    Q_INVOKABLE void openProfileNamed(const QString& name);
    // A question with a pop-up of `labels`; hands over the index chosen, none for "Cancel".
    void chooseProfile(const QString& message, const QString& informativeText, const QStringList& labels,
                       std::function<void(std::optional<int>)> chosen);
    // Writes this profile's tags to every mounted share and says how it went.
    Q_INVOKABLE void publishNow();
    // Asks where, then copies the open profile's whole folder there.
    Q_INVOKABLE void exportProfile();
    // Closes the open profile, asking first when it has tags.
    Q_INVOKABLE void closeProfile();
    // Takes in what the other devices published since the last merge and says how much.
    Q_INVOKABLE void checkOtherDevices();

    // ---- tag from metadata (MainMenuMetadata.cpp)
    // The folder "Tag from Metadata…" works on: the root of the folder playlist; empty without one.
    QString autoTagFolder() const;
    Q_INVOKABLE void tagFromMetadata();

    Q_INVOKABLE void openFolder(const QString& path);
    // Where the "Open Folder…" chooser starts: in the folder that holds the folder opened last, so
    // that it and its neighbours are in view; in the home folder when there is none or it is gone.
    Q_INVOKABLE QUrl openFolderStart() const;
    Q_INVOKABLE void clearRecentFolders();
    Q_INVOKABLE void toggleLibrary();
    Q_INVOKABLE void playFiveStars();
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void skipForward();
    Q_INVOKABLE void skipBack();
    Q_INVOKABLE void chooseOrder(int index);
    Q_INVOKABLE void chooseSpeed(int index);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void rate(int stars);
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void revealTargets();
    Q_INVOKABLE void moveTargetsToTrash();

signals:
    void changed();

private:
    bool guard() const;
    void followPlayer();
    void resetPlaylist();

    AppModel& m_app;
    Library& m_library;
    Profiles* m_profiles = nullptr;
    HiddenVideosController* m_hiddenVideos = nullptr;
    DuplicatesController* m_duplicates = nullptr;
};

} // namespace brc
