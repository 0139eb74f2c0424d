#include "BrindlecastApp.h"

#include "AppDelegate.h"
#include "InstanceChannel.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "VerdictMirror.h"
#include "WindowPlacement.h"
#include "WindowSize.h"
#include "analysis/AnalysisEngine.h"
#include "duplicates/DuplicateFinder.h"
#include "duplicates/DuplicatesController.h"
#include "duplicates/MovedScan.h"
#include "evidence/EvidenceJournal.h"
#include "evidence/TranscriptsController.h"
#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/Support.h"
#include "metadata/MetadataTagger.h"
#include "modelpacks/ModelDownloader.h"
#include "people/FaceStore.h"
#include "people/PeopleController.h"
#include "playback/HiddenVideosController.h"
#include "playback/MediaCache.h"
#include "playback/MpvPlayerEngine.h"
#include "playback/PlaybackController.h"
#include "playback/TransportBar.h"
#include "playback/VideoSurface.h"
#include "sharing/Profiles.h"
#include "sharing/ShareExchange.h"
#include "sharing/ShareSyncController.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "ui/autotag/AutoTagSheetModel.h"
#include "ui/player/FolderChooserModel.h"
#include "ui/player/FolderChooserRows.h"
#include "ui/player/HiddenPasswordSheetModel.h"
#include "ui/player/LibrarySidebarModel.h"
#include "ui/player/ReturnPressesButtons.h"
#include "ui/player/ToolTipGuard.h"
#include "ui/player/VideoInfo.h"
#include "ui/playlist/PlaylistGridModel.h"
#include "ui/playlist/PlaylistRowsModel.h"
#include "ui/playlist/PlaylistSidebarModel.h"
#include "ui/playlist/PosterQueue.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/DialogRequests.h"
#include "ui/shared/MainMenu.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <unistd.h>

namespace brc {

void registerDuplicatesTypes(const char* uri); // BrindlecastAppDuplicates.cpp
void registerEvidenceTypes(const char* uri);   // BrindlecastAppEvidence.cpp
void registerTaggingTypes(const char* uri);    // BrindlecastAppTagging.cpp
void registerProfilesTypes(const char* uri);   // BrindlecastAppProfiles.cpp
void registerPeopleTypes(const char* uri);     // BrindlecastAppPeople.cpp
void registerAITypes(const char* uri);         // BrindlecastAppAI.cpp
void addPeopleImages(QQmlEngine& engine);      // BrindlecastAppPeople.cpp

// Where the duplicates of a volume without a Trash go, asked in the duplicates window
// (BrindlecastAppDuplicates.cpp).
DuplicateFinder::AskForFolder askWhereDuplicatesGo(DialogRequests& questions);

// The tag panel's Why popover asks the AI controller's analysis engine (BrindlecastAppTagging.cpp).
void installSuggestionExplainer(AIController& ai);

namespace {

QStringList absolutePaths(const QStringList& arguments)
{
    QStringList paths;
    for (const QString& argument : arguments)
        paths.append(QFileInfo(argument).absoluteFilePath());
    return paths;
}

// A launch started from the desktop has no terminal: what it cannot do is also shown in a small
// window, until the user answers it.
void tellInAWindow(const QString& detail)
{
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("detail"), detail}});
    engine.load(QUrl(QStringLiteral("qrc:/Brindlecast/LaunchRefusedWindow.qml")));
    if (!engine.rootObjects().isEmpty())
        QGuiApplication::exec();
}

} // namespace

void BrindlecastApp::registerQmlTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* uri = "Brindlecast.Native";
    qmlRegisterType<VideoSurface>(uri, 1, 0, "VideoSurface");
    qmlRegisterType<TransportBar>(uri, 1, 0, "TransportBarModel");
    qmlRegisterType<LibrarySidebarModel>(uri, 1, 0, "LibrarySidebarModel");
    qmlRegisterType<HiddenPasswordSheetModel>(uri, 1, 0, "HiddenPasswordSheetModel");
    qmlRegisterType<PlaylistSidebarModel>(uri, 1, 0, "PlaylistSidebarModel");
    qmlRegisterType<ToolTipGuard>(uri, 1, 0, "ToolTipGuard");
    qmlRegisterType<ReturnPressesButtons>(uri, 1, 0, "ReturnPressesButtons");
    qmlRegisterType<FolderChooserModel>(uri, 1, 0, "FolderChooserModel");
    qmlRegisterType<FolderChooserRows>(uri, 1, 0, "FolderChooserRows");
    qmlRegisterUncreatableType<PlaylistRowsModel>(uri, 1, 0, "PlaylistRowsModel", "made by the sidebar");
    qmlRegisterUncreatableType<PlaylistGridModel>(uri, 1, 0, "PlaylistGridModel", "made by the sidebar");
    qmlRegisterUncreatableType<TagChipsModel>(uri, 1, 0, "TagChipsModel", "made by the sidebar");
    qmlRegisterType<AutoTagSheetModel>(uri, 1, 0, "AutoTagSheetModel");
    qmlRegisterUncreatableType<MetadataTagger>(uri, 1, 0, "MetadataTagger", "made by its sheet");
    qmlRegisterUncreatableType<PlaybackController>(uri, 1, 0, "PlaybackController", "made by the app");
    qmlRegisterUncreatableType<Playhead>(uri, 1, 0, "Playhead", "made by the player");
    qmlRegisterUncreatableType<AppModel>(uri, 1, 0, "AppModel", "made by the app");
    qmlRegisterUncreatableType<HiddenVideosController>(uri, 1, 0, "HiddenVideosController",
                                                       "made by the app");
    qmlRegisterUncreatableType<Library>(uri, 1, 0, "Library", "made by the app");
    qmlRegisterUncreatableType<MainMenu>(uri, 1, 0, "MainMenuModel", "made by the app");
    qmlRegisterUncreatableType<DialogRequests>(uri, 1, 0, "DialogRequests", "made by the app model");
    qmlRegisterUncreatableType<VideoInfo>(uri, 1, 0, "VideoInfo", "made with its window");
    registerDuplicatesTypes(uri);
    registerEvidenceTypes(uri);
    registerTaggingTypes(uri);
    registerProfilesTypes(uri);
    registerPeopleTypes(uri);
    registerAITypes(uri);
}

BrindlecastApp::BrindlecastApp(const QString& supportFolder, bool headless, QObject* parent)
    : QObject(parent), m_headless(headless)
{
    m_delegate = std::make_unique<AppDelegate>();
    // A large library comes in while the window opens.
    m_library = std::make_unique<Library>(supportFolder, nullptr, Library::Loading::inBackground);
    m_shares = std::make_unique<ShareExchange>(*m_library);
    m_profiles = std::make_unique<Profiles>(*m_library, *m_shares);
    m_media = std::make_unique<MediaCache>(supportFolder);
    m_app = std::make_unique<AppModel>([headless]() -> std::unique_ptr<PlayerEngine> {
        return std::make_unique<MpvPlayerEngine>(headless ? MpvPlayerEngine::Output::Headless
                                                          : MpvPlayerEngine::Output::Window);
    });
    m_journal = std::make_unique<EvidenceJournal>(supportFolder);
    // Each feature's controller tells its outcomes in the window's one notice.
    const auto tellUser = std::bind_front(&AppModel::showNotice, m_app.get());
    m_hiddenVideos = std::make_unique<HiddenVideosController>(
        *m_library, tellUser, std::bind_front(&AppModel::clearSelection, m_app.get()));
    m_duplicateQuestions = std::make_unique<DialogRequests>();
    m_duplicates = std::make_unique<DuplicatesController>(*m_library, tellUser);
    m_duplicates->finder()->setAskForFolder(askWhereDuplicatesGo(*m_duplicateQuestions));
    m_shareSync = std::make_unique<ShareSyncController>(*m_shares, tellUser);
    connect(qApp, &QGuiApplication::applicationStateChanged, m_shareSync.get(),
            [sync = m_shareSync.get()](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    sync->appDidBecomeActive();
            });
    connectEvidence();
    makePeople();
    makeAI();
    installSuggestionExplainer(*m_ai);
    m_menu = std::make_unique<MainMenu>(*m_app, *m_library);
    m_menu->setProfiles(m_profiles.get());
    m_menu->setHiddenVideos(m_hiddenVideos.get());
    m_menu->setDuplicates(m_duplicates.get());
    m_library->setAskForTrashFallbackFolder(
        [app = m_app.get()](const QString& volumeRoot, const QString& reason) {
            return app->dialogs()->askForTrashFallbackFolderNow(volumeRoot, reason);
        });
}

BrindlecastApp::~BrindlecastApp()
{
    m_transcripts->cancelTranscription();
    // The window goes first: its video surface frees mpv's render context, which must happen
    // before the engine's mpv core is destroyed with the app model.
    m_infoWindow.reset();
    m_duplicatesWindow.reset();
    m_settingsWindow.reset();
    m_helpWindow.reset();
    m_profilesWindow.reset();
    m_peopleWindow.reset();
    m_qml.reset();
    m_posters.reset();
}

bool BrindlecastApp::showPlayerWindow()
{
    registerQmlTypes();
    m_qml = std::make_unique<QQmlApplicationEngine>();
    addPeopleImages(*m_qml);
    QQmlContext* context = m_qml->rootContext();
    context->setContextProperty(QStringLiteral("library"), m_library.get());
    context->setContextProperty(QStringLiteral("app"), m_app.get());
    context->setContextProperty(QStringLiteral("hiddenVideos"), m_hiddenVideos.get());
    context->setContextProperty(QStringLiteral("duplicates"), m_duplicates.get());
    context->setContextProperty(QStringLiteral("mainMenu"), m_menu.get());
    context->setContextProperty(QStringLiteral("journal"), m_journal.get());
    context->setContextProperty(QStringLiteral("transcripts"), m_transcripts.get());
    context->setContextProperty(QStringLiteral("people"), m_people.get());
    context->setContextProperty(QStringLiteral("ai"), m_ai.get());
    context->setContextProperty(QStringLiteral("brindlecast"), this);
    m_posters = std::make_unique<PosterQueue>(*m_media);
    m_qml->addImageProvider(QStringLiteral("poster"), new PosterImageProvider(m_posters.get()));
    // The player and the files given at launch first: mpv opens the first file while the window's
    // scene is made, which takes about as long.
    wireUpStores();
    m_qml->load(QUrl(QStringLiteral("qrc:/Brindlecast/PlayerWindow.qml")));
    QQuickWindow* window = playerWindow();
    if (!window)
        return false;
    m_app->attachPlayerWindow(window);
    return true;
}

QQuickWindow* BrindlecastApp::playerWindow() const
{
    if (!m_qml || m_qml->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow*>(m_qml->rootObjects().first());
}

void BrindlecastApp::openWindow(const QString& identifier)
{
    if (identifier == QLatin1String("player")) {
        if (QQuickWindow* window = playerWindow()) {
            window->show();
            window->raise();
            window->requestActivate();
        }
        return;
    }
    if (identifier == QLatin1String("duplicates") && m_qml) {
        openDuplicatesWindow();
        return;
    }
    if (identifier == QLatin1String("settings") && m_qml) {
        openSettingsWindow();
        return;
    }
    if (identifier == QLatin1String("help") && m_qml) {
        openHelpWindow();
        return;
    }
    if (identifier == QLatin1String("profiles") && m_qml) {
        openProfilesWindow();
        return;
    }
    if (identifier == QLatin1String("people") && m_qml) {
        openPeopleWindow();
        return;
    }
    if (identifier != QLatin1String("info") || !m_qml)
        return;
    if (!m_infoWindow) {
        QQmlComponent component(m_qml.get(), QUrl(QStringLiteral("qrc:/Brindlecast/InfoWindow.qml")));
        auto* info = new VideoInfo(*m_library, *m_media, *m_app, *m_ai);
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("info"), QVariant::fromValue<QObject*>(info)}}, m_qml->rootContext());
        auto* window = qobject_cast<QQuickWindow*>(made);
        if (!window) {
            QTextStream(stderr) << "Brindlecast could not open the info window: " << component.errorString();
            delete made;
            delete info;
            return;
        }
        info->setParent(window);
        m_infoWindow.reset(window);
    }
    bringForward(m_infoWindow.get(), playerWindow());
}

void BrindlecastApp::wireUpStores()
{
    // The people model is there before the windows learn that the app is ready; its Python
    // route comes with the analysis engine the app model makes.
    m_people->attachLibrary(*m_library);
    m_app->attachLibrary(*m_library, *m_media);
    m_hiddenVideos->attachPlayer(*m_app->player());
    m_duplicates->attachPlayer(*m_app->player());
    m_shareSync->start();
    m_people->attachEngine(m_ai->analysisEngine());
    connect(m_profiles.get(), &Profiles::renaming, m_ai->suggestionStore(), &SuggestionStore::profileRenamed);
    m_journal->openProfile(currentProfileSlug());
    mirrorVerdictsIntoJournal(*m_ai->suggestionStore(), *m_journal);
    m_delegate->setApp(m_app.get());
}

namespace {

// Milliseconds since the kernel started this process (its start time is kept in clock ticks).
qint64 msSinceExec()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which may hold spaces, start after its last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startSeconds = fields[19].toDouble() / double(::sysconf(_SC_CLK_TCK));
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64((double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000);
}

} // namespace

void BrindlecastApp::quitWhenMeasured(const QString& when, const MeasuredSteps& stepsBefore)
{
    if (when.isEmpty())
        return;
    // A start-up timeline for the benchmarks: each step's time since the process began.
    auto timeline = [](const char* step) {
        QTextStream(stdout) << "timeline: " << step << " " << msSinceExec() << " ms" << Qt::endl;
    };
    for (const auto& [step, ms] : stepsBefore)
        QTextStream(stdout) << "timeline: " << step << " " << ms << " ms" << Qt::endl;
    timeline("window-made");
    QQuickWindow* window = playerWindow();
    auto* surface = window ? window->findChild<VideoSurface*>(QStringLiteral("videoSurface")) : nullptr;
    if (!surface)
        return;
    // On the render thread: the moment its OpenGL context is made, read there and told here.
    connect(
        window, &QQuickWindow::sceneGraphInitialized, this,
        [this] {
            QMetaObject::invokeMethod(
                this,
                [ms = msSinceExec()] {
                    QTextStream(stdout) << "timeline: scene-ready " << ms << " ms" << Qt::endl;
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // "library": quit once the window is up and the library is in, whichever comes last.
    struct Steps {
        bool shown = false;
        bool libraryIn = false;
    };
    auto steps = std::make_shared<Steps>();
    auto quitWhenBoth = [steps, when] {
        if (when == QLatin1String("library") && steps->shown && steps->libraryIn)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    };
    connect(window, &QQuickWindow::frameSwapped, this, [timeline, steps, quitWhenBoth] {
        if (!std::exchange(steps->shown, true)) {
            timeline("window");
            quitWhenBoth();
        }
    });
    auto libraryIn = [timeline, steps, quitWhenBoth] {
        timeline("library");
        steps->libraryIn = true;
        quitWhenBoth();
    };
    if (m_library->loading())
        connect(m_library.get(), &Library::loadingChanged, this, libraryIn, Qt::SingleShotConnection);
    else
        libraryIn();
    connect(qApp, &QCoreApplication::aboutToQuit, this, [timeline] { timeline("quit"); });
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    connect(surface, &VideoSurface::firstFrame, this, [when, started, timeline, surface] {
        timeline("first-frame");
        QTextStream(stdout) << "first frame after " << started->elapsed() << " ms" << Qt::endl;
        // The area the video is drawn in, so that a player it is compared with can get the same.
        const qreal scale = surface->window() ? surface->window()->devicePixelRatio() : 1.0;
        QTextStream(stdout) << "video area " << qRound(surface->width() * scale) << "x"
                            << qRound(surface->height() * scale) << Qt::endl;
        if (when == QLatin1String("library"))
            return;
        const int seconds = when == QLatin1String("first-frame") ? 0 : when.toInt();
        QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    });
}

void BrindlecastApp::finishWork()
{
    m_transcripts->cancelTranscription();
    // Long work is told to stop first, so that waiting for the workers below is short.
    m_duplicates->finder()->stopScan();
    m_duplicates->movedScan()->cancel();
    for (QWindow* window : QGuiApplication::allWindows())
        for (MetadataTagger* tagger : window->findChildren<MetadataTagger*>())
            tagger->stop();
    AnalysisEngine* engine = m_ai->analysisEngine();
    if (engine)
        engine->shutDown();
    // Every store is written first; each lies in the support folder, so none of these waits on a
    // share.
    m_library->waitForSaves();
    if (SuggestionStore* suggestions = m_ai->suggestionStore())
        suggestions->flush();
    m_media->saveDurations();
    // Settings the views changed are written now rather than at their next sync.
    QSettings().sync();
    // Then the workers get a moment to end what they write (faces, packs, the journal). One that
    // waits on a share that stopped answering may wait for minutes: it is not waited for longer,
    // and ends with the process.
    const QDeadlineTimer patience(quitPatienceMs);
    const auto left = [&patience] { return int(std::max<qint64>(0, patience.remainingTime())); };
    if (engine)
        engine->finishWork(left());
    if (FaceStore* faces = m_people->faceStore())
        faces->finishWork(left());
    if (ModelDownloader* downloads = m_ai->downloads())
        downloads->finishWork(left());
    m_journal->finishWork(left());
    m_media->finishWork(left());
    QThreadPool::globalInstance()->waitForDone(left());
    // Work on a share's own workers is not waited for: it reads the share, or writes a poster there
    // that is made again when next asked for.
    waitForLocalDiskWork(left());
}

void BrindlecastApp::setUpSceneGraph()
{
    // The video surface draws through mpv's OpenGL render API.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    // Qt Quick's texture atlas holds the small pictures: icons and the rows' posters. At its
    // default 2048×1024 a software rasterizer keeps all 8 MB of it in memory, mostly empty; half
    // of that holds several windows of posters, and a picture that does not fit gets a texture of
    // its own.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") && !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "1024");
        qputenv("QSG_ATLAS_HEIGHT", "1024");
    }
    // The window's scene is flat: Qt Quick draws it as well without a depth buffer (opaque items
    // back to front instead of sorted by depth), and needs a stencil buffer only to clip an item
    // that is turned by an angle, which no view does. Without them a software rasterizer keeps no
    // depth-and-stencil buffer of the window's size (3.7 MB at 1280×720) and compiles fewer
    // variants of each shader.
    if (!qEnvironmentVariableIsSet("QSG_NO_DEPTH_BUFFER") &&
        !qEnvironmentVariableIsSet("QSG_NO_STENCIL_BUFFER")) {
        qputenv("QSG_NO_DEPTH_BUFFER", "1");
        qputenv("QSG_NO_STENCIL_BUFFER", "1");
    }
}

int BrindlecastApp::run(int argc, char** argv)
{
    // The start-up benchmark's steps before the window (BRC_QUIT_AFTER): the libraries are loaded
    // and linked before this runs.
    const bool measured = qEnvironmentVariableIsSet("BRC_QUIT_AFTER");
    MeasuredSteps stepsBefore;
    if (measured)
        stepsBefore.emplace_back("main", msSinceExec());
    QGuiApplication::setOrganizationName(QStringLiteral("Brindlecast"));
    QGuiApplication::setApplicationName(QStringLiteral("Brindlecast"));
    QGuiApplication::setDesktopFileName(QStringLiteral("brindlecast"));
    setUpSceneGraph();
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    if (measured)
        stepsBefore.emplace_back("application", msSinceExec());

    const QString support = supportFolder();
    const QStringList paths = absolutePaths(application.arguments().mid(1));

    // A second launch hands its paths to the window that is already open and ends; only the
    // instance that holds the support folder writes to it.
    QDir().mkpath(support);
    const std::optional<QString> socket = InstanceChannel::socketPathFor(support);
    InstanceChannel channel(socket.value_or(QString()));
    SupportFolderLock lock(support);
    switch (claimSupportFolder(socket ? &channel : nullptr, lock, paths, std::chrono::seconds(10))) {
    case LaunchOutcome::handedOver:
        return 0;
    case LaunchOutcome::ownerDoesNotAnswer:
        QTextStream(stderr) << ownerDoesNotAnswerMessage(support) << "\n";
        tellInAWindow(ownerDoesNotAnswerMessage(support));
        return 1;
    case LaunchOutcome::startHere:
        break;
    }
    if (!socket || !channel.listen())
        QTextStream(stderr) << "Brindlecast could not listen for later launches; they will say that it is "
                               "already running.\n";
    // Logging out and Ctrl+C quit as the menu does: what is unsaved is saved.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, &QCoreApplication::quit);

    BrindlecastApp program(support);
    program.delegate().openPaths(paths);
    QObject::connect(&channel, &InstanceChannel::pathsReceived, &program,
                     [&program](const QStringList& received) {
                         if (QQuickWindow* window = program.playerWindow()) {
                             window->show();
                             window->raise();
                             window->requestActivate();
                         }
                         if (!received.isEmpty())
                             program.delegate().openPaths(received);
                     });
    if (!program.showPlayerWindow()) {
        QTextStream(stderr) << "Brindlecast could not open its window.\n";
        return 1;
    }
    {
        QSettings settings;
        restoreWindowSize(*program.playerWindow(), settings);
    }
    program.quitWhenMeasured(qEnvironmentVariable("BRC_QUIT_AFTER"), stepsBefore);
    const int code = application.exec();
    if (QQuickWindow* window = program.playerWindow()) {
        QSettings settings;
        keepWindowSize(*window, settings);
    }
    // Quitting ends here: once the work is finished, taking the windows, their views and the
    // player apart one by one would only keep the user waiting (most of a second with a large
    // library), and the system frees all of it at once. The support folder is given up first: a
    // thread that waits on a share that stopped answering keeps the process from ending until the
    // share answers (the kernel lets no thread go that waits on a file system's answer), and the
    // next launch must not wait for that.
    program.finishWork();
    channel.close();
    lock.release();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace brc

#include "moc_BrindlecastApp.cpp"
