#pragma once
// The app-wide model: the objects that exist once per run and are not views (the playback
// controller), the state of the panels and the selection that the window and the menu share,
// the notices that tell the user the outcome of an action (one shows at a time, the others wait
// their turn), and the application observers.
// Lives on the GUI thread; writes no file of its own.

#include "library/FileOutcome.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>
#include <QWindow>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

Q_MOC_INCLUDE("playback/PlaybackController.h")
Q_MOC_INCLUDE("ui/shared/DialogRequests.h")

namespace brc {

class DialogRequests;
class Library;
class MediaCache;
class PlaybackController;
class PlayerEngine;

class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(brc::PlaybackController* player READ player NOTIFY readyChanged)
    Q_PROPERTY(bool needsProfileChoice READ needsProfileChoice WRITE setNeedsProfileChoice NOTIFY
                   needsProfileChoiceChanged)
    Q_PROPERTY(bool showLibrary READ showLibrary WRITE setShowLibrary NOTIFY showLibraryChanged)
    Q_PROPERTY(bool showPlaylist READ showPlaylist WRITE setShowPlaylist NOTIFY showPlaylistChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(
        bool controlsVisible READ controlsVisible WRITE setControlsVisible NOTIFY controlsVisibleChanged)
    Q_PROPERTY(bool showTagPanel READ showTagPanel WRITE setShowTagPanel NOTIFY showTagPanelChanged)
    Q_PROPERTY(bool showTranscriptPanel READ showTranscriptPanel WRITE setShowTranscriptPanel NOTIFY
                   showTranscriptPanelChanged)
    Q_PROPERTY(QStringList selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeDetail READ noticeDetail NOTIFY noticeChanged)
    Q_PROPERTY(brc::DialogRequests* dialogs READ dialogs CONSTANT)
    Q_PROPERTY(QString jobNotice READ jobNoticeText NOTIFY jobNoticeChanged)
    Q_PROPERTY(bool showAutoTag READ showAutoTag NOTIFY autoTagChanged)
    Q_PROPERTY(QString autoTagRoot READ autoTagRootText NOTIFY autoTagChanged)
    Q_PROPERTY(QString settingsTab READ settingsTab WRITE setSettingsTab NOTIFY settingsTabChanged)
    Q_PROPERTY(QString helpPage READ helpPage WRITE setHelpPage NOTIFY helpPageChanged)
    Q_PROPERTY(bool tourTaken READ tourTaken NOTIFY tourTakenChanged)

public:
    // How an action reports an outcome or a refusal to the user.
    struct Notice {
        QUuid id = QUuid::createUuid();
        QString title;
        QString detail;
    };

    // Makes the engine the playback controller drives; tests hand in a fake one.
    using EngineFactory = std::function<std::unique_ptr<PlayerEngine>()>;

    explicit AppModel(EngineFactory makeEngine, QObject* parent = nullptr);
    ~AppModel() override;

    bool ready() const { return m_ready; }
    PlaybackController* player() const { return m_player.get(); }
    Library* library() const { return m_library; }

    // Runs once the playback controller is made, before the windows learn that the app is ready
    // and before the saved session resumes: what follows the playing video attaches there.
    using PlayerMade = std::function<void(Library& library, PlaybackController& player)>;
    void setPlayerMade(PlayerMade hook) { m_playerMade = std::move(hook); }
    // Attaches the library and the media cache once: makes the playback controller, resumes the
    // saved session, decides whether to ask for a profile, installs the application observers.
    void attachLibrary(Library& library, MediaCache& media);

    bool needsProfileChoice() const { return m_needsProfileChoice; }
    void setNeedsProfileChoice(bool value);
    bool showLibrary() const { return m_showLibrary; }
    void setShowLibrary(bool value);
    bool showPlaylist() const { return m_showPlaylist; }
    void setShowPlaylist(bool value);
    bool fullScreen() const { return m_fullScreen; }
    bool controlsVisible() const { return m_controlsVisible; }
    void setControlsVisible(bool value);
    bool showTagPanel() const { return m_showTagPanel; }
    void setShowTagPanel(bool value);
    bool showTranscriptPanel() const { return m_showTranscriptPanel; }
    void setShowTranscriptPanel(bool value);

    // Full paths of the picked playlist rows, in the order they were picked.
    const QStringList& selection() const { return m_selection; }
    void setSelection(const QStringList& value);
    const QString& selectionAnchor() const { return m_selectionAnchor; }
    void setSelectionAnchor(const QString& value) { m_selectionAnchor = value; }
    Q_INVOKABLE void clearSelection();
    // The selected videos that the playlist shows as rows, in the order they were picked: what
    // actions on the selection may touch.
    QStringList selectionInPlaylist() const;

    // The notice on show. A notice given while another shows waits its turn (one that is on show
    // or waiting already is dropped); none answers the one on show, and the next takes its place.
    const std::optional<Notice>& notice() const { return m_notice; }
    void setNotice(const std::optional<Notice>& notice);
    const std::deque<Notice>& waitingNotices() const { return m_waitingNotices; }
    Q_INVOKABLE void showNotice(const QString& title, const QString& detail);
    Q_INVOKABLE void dismissNotice() { setNotice(std::nullopt); }
    bool hasNotice() const { return m_notice.has_value(); }
    QString noticeTitle() const { return m_notice ? m_notice->title : QString(); }
    QString noticeDetail() const { return m_notice ? m_notice->detail : QString(); }

    // ---- the player window
    QWindow* playerWindow() const { return m_playerWindow; }
    // Keeps the window and follows its full-screen state.
    Q_INVOKABLE void attachPlayerWindow(QWindow* window);
    // Toggles full screen on the player window (or the focused window when it is gone).
    Q_INVOKABLE void toggleFullScreen();
    // Escape: leaves full screen unless the tag panel is shown; returns whether it did.
    Q_INVOKABLE bool escapePressed();
    // Command-A: selects every visible playlist video; returns whether it did.
    Q_INVOKABLE bool selectAllVisible();

    // ---- files, tags and selection (AppModelActions.cpp)
    // The questions these actions ask; the player window shows them.
    DialogRequests* dialogs() const;
    // A click on a playlist row, with the modifier keys of the current event: Shift adds the
    // rows from the anchor to the path, Ctrl toggles the path, a plain click selects only the
    // path. True for a plain click, after which the caller plays the row.
    Q_INVOKABLE bool selectRow(const QString& path, const QStringList& visibleRows);
    bool selectRow(const QString& path, const QStringList& visibleRows, Qt::KeyboardModifiers modifiers);
    Q_INVOKABLE void toggleSelection(const QString& path);
    // The video "Get Info" is about: the one selected video, else the playing one.
    std::optional<QString> infoPath() const;
    // Asks, then moves the videos to the Trash and reports the outcome.
    Q_INVOKABLE void moveToTrash(const QStringList& paths);
    // Asks for a folder, then moves the videos into it and reports the outcome.
    Q_INVOKABLE void moveVideos(const QStringList& paths);
    // Shows the outcome of a file operation as a notice titled with `verb`, empties the selection
    // and rescans the playlist; nothing when all three lists are empty.
    void reportFileOperation(const QStringList& done, const QList<FileProblem>& failed,
                             const QList<FileProblem>& skipped, const QString& verb);
    // Asks for a tag and adds it to every video in the folder and its subfolders.
    Q_INVOKABLE void tagAllInFolder(const QString& folder);
    // Asks, then moves every video carrying the tag into one folder named after it.
    Q_INVOKABLE void gatherTag(const QString& tag);
    // Asks for the tag's new name (or names) and renames it on every video.
    Q_INVOKABLE void renameTag(const QString& tag);
    // Asks, then takes the tag off every video (undoable).
    Q_INVOKABLE void takeTagOff(const QString& tag);
    // The stored video keys that are the folder's own key or lie below it.
    Q_INVOKABLE QStringList taggedPaths(const QString& folder) const;

    // ---- the one-line status of transcriptions and analysis jobs
    const std::optional<QString>& jobNotice() const { return m_jobNotice; }
    QString jobNoticeText() const { return m_jobNotice.value_or(QString()); }
    void setJobNotice(const std::optional<QString>& text);

    // ---- tag from metadata (AppModelAutoTag.cpp)
    // Whether the "Tag from Metadata" sheet is wanted, and the folder it works on.
    bool showAutoTag() const { return m_showAutoTag; }
    const std::optional<QString>& autoTagRoot() const { return m_autoTagRoot; }
    QString autoTagRootText() const { return m_autoTagRoot.value_or(QString()); }
    // Shows the sheet for the folder while a profile is open; otherwise says why not.
    Q_INVOKABLE void openAutoTag(const QString& folder);
    // The sheet's close action: hides it and forgets its folder.
    Q_INVOKABLE void closeAutoTag();

    // ---- the settings and help windows (AppModelHelp.cpp)
    // The tab the settings window shows ("general" … "advanced") and the page the help window
    // shows ("quickStart" … "data"); neither is saved. An unknown name changes nothing.
    const QString& settingsTab() const { return m_settingsTab; }
    void setSettingsTab(const QString& tab);
    const QString& helpPage() const { return m_helpPage; }
    void setHelpPage(const QString& page);
    // The empty stage's tour was taken once (kept in the settings file under "tourTaken").
    bool tourTaken() const;
    // Remembers the tour as taken and turns the help window to the quick start.
    Q_INVOKABLE void takeTour();

    // ---- trouble with the library's files (AppModelStorage.cpp)
    // Shows what the library could not read or save as one notice; nothing when all is well.
    void showStorageTroubles();

    // ---- application observers
    // Records the position and the session and pauses, when the player window closes.
    void playerWindowWillClose(QWindow* window);
    void appWillTerminate();

signals:
    void readyChanged();
    void needsProfileChoiceChanged();
    void showLibraryChanged();
    void showPlaylistChanged();
    void fullScreenChanged();
    void controlsVisibleChanged();
    void showTagPanelChanged();
    void showTranscriptPanelChanged();
    void selectionChanged();
    void noticeChanged();
    void jobNoticeChanged();
    void autoTagChanged();
    void settingsTabChanged();
    void helpPageChanged();
    void tourTakenChanged();

private:
    void setFullScreen(bool value);
    void installAppObservers();
    // Drops from the selection (and the anchor) what the playlist's rows no longer show.
    void keepSelectionInPlaylist();
    void watchStorageTroubles(MediaCache& media);

    EngineFactory m_makeEngine;
    Library* m_library = nullptr;
    std::unique_ptr<PlaybackController> m_player;
    bool m_ready = false;
    bool m_needsProfileChoice = false;
    bool m_showLibrary = true;
    bool m_showPlaylist = true;
    bool m_fullScreen = false;
    bool m_controlsVisible = true;
    bool m_showTagPanel = false;
    bool m_showTranscriptPanel = false;
    QStringList m_selection;
    QString m_selectionAnchor;
    std::optional<Notice> m_notice;
    std::deque<Notice> m_waitingNotices;
    QPointer<QWindow> m_playerWindow;
    mutable DialogRequests* m_dialogs = nullptr; // a child, made at first use
    PlayerMade m_playerMade;
    std::optional<QString> m_jobNotice;
    bool m_showAutoTag = false;
    std::optional<QString> m_autoTagRoot;
    QString m_settingsTab = QStringLiteral("general");
    QString m_helpPage = QStringLiteral("quickStart");
};

} // namespace brc
