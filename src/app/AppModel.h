#pragma once
// The app-wide model: the objects that exist once per run and are not views (the playback
// controller), the state of the panels and the selection that the window and the menu share,
// the one notice that tells the user the outcome of an action, and the application observers.
// Lives on the GUI thread; writes no file of its own.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWindow>
#include <functional>
#include <memory>

Q_MOC_INCLUDE("playback/PlaybackController.h")

namespace brc {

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

    const std::optional<Notice>& notice() const { return m_notice; }
    void setNotice(const std::optional<Notice>& notice);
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

    // ---- application observers
    void appDidBecomeActive();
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

private:
    void setFullScreen(bool value);
    void installAppObservers();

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
    QPointer<QWindow> m_playerWindow;
};

} // namespace brc
