#pragma once
// Duplicates and moved files as the windows ask for them: owns the duplicate finder and the one
// moved-files search of the run, scopes and arms that search, and puts the copies taken out of
// the duplicate lists back. The "Find Duplicates" window presents the finder; the moved-files
// panel of the playlist sidebar presents the search. Lives on the GUI thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

Q_MOC_INCLUDE("duplicates/DuplicateFinder.h")
Q_MOC_INCLUDE("duplicates/MovedScan.h")

namespace brc {

class DuplicateFinder;
class Library;
class MovedScan;
class PlaybackController;

class DuplicatesController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(brc::DuplicateFinder* finder READ finder CONSTANT)
    Q_PROPERTY(brc::MovedScan* movedScan READ movedScan CONSTANT)
    Q_PROPERTY(bool movedArmed READ movedArmed WRITE setMovedArmed NOTIFY movedArmedChanged)
    Q_PROPERTY(bool movedExpanded READ movedExpanded WRITE setMovedExpanded NOTIFY movedExpandedChanged)
    Q_PROPERTY(bool movedPanelWanted READ movedPanelWanted NOTIFY movedPanelWantedChanged)

public:
    // How the finder's outcomes reach the user while its window is closed.
    using Notify = std::function<void(const QString& title, const QString& detail)>;

    DuplicatesController(Library& library, Notify notify, QObject* parent = nullptr);
    ~DuplicatesController() override;

    // The player whose playlist the search scopes to and reloads after a repair; until it is
    // attached the search takes the whole library. A search scoped to the playlist follows it:
    // when the playlist turns to another source, what the panel shows of the old one is cleared
    // and the panel waits to scan the new one.
    void attachPlayer(PlaybackController& player);

    DuplicateFinder* finder() const { return m_finder; }
    MovedScan* movedScan() const { return m_movedScan; }

    // The moved-files panel waits for its "Scan" (armed) and shows its review block (expanded).
    bool movedArmed() const { return m_movedArmed; }
    void setMovedArmed(bool value);
    bool movedExpanded() const { return m_movedExpanded; }
    void setMovedExpanded(bool value);
    // The moved-files panel is on show: armed, searching, or holding what a search found. The
    // playlist sidebar comes on screen for it even with no playlist open.
    bool movedPanelWanted() const;
    // Scopes the search to a folder or to videos the user chose: it stays until it is changed.
    Q_INVOKABLE void scopeMovedScanToFolder(const QString& folder);
    void scopeMovedScanToPaths(const QStringList& paths, const QString& label);
    // Scopes the search to the playlist's source (the whole library while there is no player);
    // the scope then follows the playlist.
    Q_INVOKABLE void scopeMovedScanToPlaylist();
    // Scopes the search to these videos and shows the moved-files panel, armed and expanded.
    Q_INVOKABLE void findMissingVideos(const QStringList& paths);
    // The Files menu's entry: clears the scope and arms the panel; the panel's "Scan" then
    // takes the playlist.
    Q_INVOKABLE void findMovedOrMissingFiles();
    // The panel's "Scan": a scope that follows the playlist is taken from it as it is now.
    Q_INVOKABLE void startMovedScan();
    // Puts every copy taken out of the duplicate lists back and rederives the sets.
    Q_INVOKABLE void putRemovedCopiesBack();

signals:
    void movedArmedChanged();
    void movedExpandedChanged();
    void movedPanelWantedChanged();

private:
    void clearMovedScanScope();
    void setScopeRoot(const QString& folder);
    void setScopePaths(const QStringList& paths, const QString& label);
    void playlistReplaced();

    Library& m_library;
    QPointer<PlaybackController> m_player;
    DuplicateFinder* m_finder = nullptr; // a child
    MovedScan* m_movedScan = nullptr;    // a child
    bool m_movedArmed = false;
    bool m_movedExpanded = false;
    // The search's scope is the playlist's (or none yet, which "Scan" takes from the playlist).
    bool m_scopeFollowsPlaylist = false;
};

} // namespace brc
