#pragma once
// The program: makes the long-lived models in order (library, media cache, app model), opens
// the player window, wires the models together when the window is shown, and takes paths from
// the command line and from later launches.

#include <QObject>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class QQmlApplicationEngine;
class QQuickWindow;

namespace brc {

class AIController;
class AppDelegate;
class AppModel;
class DialogRequests;
class DuplicatesController;
class EvidenceJournal;
class HiddenVideosController;
class InstanceChannel;
class Library;
class MainMenu;
class MediaCache;
class PeopleController;
class PosterQueue;
class Profiles;
class ShareExchange;
class ShareSyncController;
class TranscriptsController;

class BrindlecastApp final : public QObject {
    Q_OBJECT
public:
    // Runs the program; returns its exit code.
    static int run(int argc, char** argv);
    // Sets up the scene graph every window is drawn with: OpenGL, which the video surface draws
    // through, and the buffers and texture atlas of a flat scene, unless the environment names
    // its own. Called before the application object is made.
    static void setUpSceneGraph();

    // Makes the models on a support folder. `headless` gives an engine without picture or sound
    // (tests).
    explicit BrindlecastApp(const QString& supportFolder, bool headless = false, QObject* parent = nullptr);
    ~BrindlecastApp() override;

    Library& library() { return *m_library; }
    MediaCache& media() { return *m_media; }
    AppModel& app() { return *m_app; }
    AppDelegate& delegate() { return *m_delegate; }
    Profiles& profiles() { return *m_profiles; }
    ShareExchange& shares() { return *m_shares; }
    EvidenceJournal& journal() { return *m_journal; }
    HiddenVideosController& hiddenVideos() { return *m_hiddenVideos; }
    DuplicatesController& duplicates() { return *m_duplicates; }
    // The questions the duplicates window asks; that window shows them.
    DialogRequests& duplicateQuestions() { return *m_duplicateQuestions; }
    TranscriptsController& transcripts() { return *m_transcripts; }
    PeopleController& people() { return *m_people; }
    AIController& ai() { return *m_ai; }

    // Loads the player window; false when it could not be made.
    bool showPlayerWindow();
    QQuickWindow* playerWindow() const;
    // Opens the window scene with that identifier ("info"), or brings it to the front; "player"
    // brings the player window to the front.
    Q_INVOKABLE void openWindow(const QString& identifier);
    // The "Video Info" window once it was opened.
    QQuickWindow* infoWindow() const { return m_infoWindow.get(); }
    // The "Find Duplicates" window once it was opened.
    QQuickWindow* duplicatesWindow() const { return m_duplicatesWindow.get(); }
    // The settings and help windows once they were opened.
    QQuickWindow* settingsWindow() const { return m_settingsWindow.get(); }
    QQuickWindow* helpWindow() const { return m_helpWindow.get(); }
    // The "Tag Profiles" window once it was opened.
    QQuickWindow* profilesWindow() const { return m_profilesWindow.get(); }
    QQuickWindow* peopleWindow() const { return m_peopleWindow.get(); }
    // The queue of the playlist's poster requests, once the player window exists.
    PosterQueue* posters() const { return m_posters.get(); }

    // Runs each time the player window is shown: attaches the library, then opens files handed
    // over before the window was ready.
    void wireUpStores();

    // For the start-up and playback benchmarks (BRC_QUIT_AFTER): quits at the first video frame
    // ("first-frame") or that many seconds after it, and prints a timeline of the start: the
    // steps before the window (`stepsBefore`, milliseconds since the process began), the window
    // made, its scene graph ready, its first frame shown, the library in, the first video frame.
    using MeasuredSteps = std::vector<std::pair<const char*, qint64>>;
    void quitWhenMeasured(const QString& when, const MeasuredSteps& stepsBefore = {});
    // After the event loop: finishes everything that still has to reach the disk (pending saves,
    // writers on worker threads, the analysis engine's process) and stops long work. What is
    // left — the windows, their views, the player — holds nothing that needs saving. Every store
    // is written before the workers are waited for, and those are waited for at most
    // quitPatienceMs in all: work held by a share that stopped answering is left behind.
    void finishWork();
    static constexpr int quitPatienceMs = 1500;

    // Registers the program's types with QML (once per process).
    static void registerQmlTypes();

private:
    void openDuplicatesWindow(); // BrindlecastAppDuplicates.cpp
    void openSettingsWindow();   // BrindlecastAppSettings.cpp
    void openHelpWindow();       // BrindlecastAppSettings.cpp
    void openProfilesWindow();   // BrindlecastAppProfiles.cpp
    void openPeopleWindow();     // BrindlecastAppPeople.cpp
    // The people model of the run, where the app model notes the people seen.
    void makePeople(); // BrindlecastAppPeople.cpp
    // The journal follows the open profile; the transcriptions the panels ask for have their
    // controller.
    void connectEvidence(); // BrindlecastAppEvidence.cpp
    // The AI of the run, handed the notice, the status line, the people and the journal.
    void makeAI(); // BrindlecastAppAI.cpp

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<ShareExchange> m_shares;
    std::unique_ptr<Profiles> m_profiles;
    std::unique_ptr<MediaCache> m_media;
    std::unique_ptr<AppModel> m_app;
    std::unique_ptr<EvidenceJournal> m_journal;
    std::unique_ptr<HiddenVideosController> m_hiddenVideos;
    std::unique_ptr<DialogRequests> m_duplicateQuestions;
    std::unique_ptr<DuplicatesController> m_duplicates;
    std::unique_ptr<ShareSyncController> m_shareSync;
    std::unique_ptr<TranscriptsController> m_transcripts;
    std::unique_ptr<PeopleController> m_people;
    std::unique_ptr<AIController> m_ai;
    std::unique_ptr<MainMenu> m_menu;
    std::unique_ptr<QQmlApplicationEngine> m_qml;
    std::unique_ptr<QQuickWindow> m_infoWindow;
    std::unique_ptr<QQuickWindow> m_duplicatesWindow;
    std::unique_ptr<QQuickWindow> m_settingsWindow;
    std::unique_ptr<QQuickWindow> m_helpWindow;
    std::unique_ptr<QQuickWindow> m_profilesWindow;
    std::unique_ptr<QQuickWindow> m_peopleWindow;
    bool m_headless = false;
    std::unique_ptr<PosterQueue> m_posters; // the playlist's posters, on their way from the media cache
};

} // namespace brc
