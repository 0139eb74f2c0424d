#include "playback/MpvPlayerEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <mpv/client.h>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace brc {
namespace {

Q_LOGGING_CATEGORY(lcEngine, "brc.playback.engine")

const QString kUnreadableFormat = QStringLiteral("this format is not one the player reads");
const QString kNoPlayer = QStringLiteral("the player could not be started");

// Position arguments go to mpv as text; QByteArray::number ignores the locale.
QByteArray secondsText(double seconds)
{
    return QByteArray::number(seconds, 'f', 6);
}

QString errorText(int error)
{
    return error < 0 ? QString::fromUtf8(mpv_error_string(error)) : kUnreadableFormat;
}

// The video track mpv would take by itself among the file's tracks (a "track-list" node): a track
// marked as the default first, then a moving picture before a cover image, then the first listed.
// 0 when the file has no video track.
std::int64_t videoTrackToShow(const mpv_node& list)
{
    struct Candidate {
        std::int64_t id = 0;
        bool isDefault = false;
        bool albumArt = false;
    };
    std::optional<Candidate> best;
    if (list.format != MPV_FORMAT_NODE_ARRAY)
        return 0;
    for (int i = 0; i < list.u.list->num; ++i) {
        const mpv_node& entry = list.u.list->values[i];
        if (entry.format != MPV_FORMAT_NODE_MAP)
            continue;
        Candidate track;
        bool video = false;
        const mpv_node_list* fields = entry.u.list;
        for (int k = 0; k < fields->num; ++k) {
            const char* key = fields->keys[k];
            const mpv_node& value = fields->values[k];
            if (std::strcmp(key, "type") == 0 && value.format == MPV_FORMAT_STRING)
                video = std::strcmp(value.u.string, "video") == 0;
            else if (std::strcmp(key, "id") == 0 && value.format == MPV_FORMAT_INT64)
                track.id = value.u.int64;
            else if (std::strcmp(key, "default") == 0 && value.format == MPV_FORMAT_FLAG)
                track.isDefault = value.u.flag != 0;
            else if (std::strcmp(key, "albumart") == 0 && value.format == MPV_FORMAT_FLAG)
                track.albumArt = value.u.flag != 0;
        }
        if (!video || track.id <= 0)
            continue;
        const auto rank = [](const Candidate& c) { return std::tuple(!c.isDefault, c.albumArt, c.id); };
        if (!best || rank(track) < rank(*best))
            best = track;
    }
    return best ? best->id : 0;
}

// On the chooser's own client while mpv waits in its hook, before it picks the tracks itself: the
// video track to show of a file opened without its picture (vid=no). Nothing for any other file,
// or when the list cannot be read.
std::optional<std::int64_t> heldVideoTrack(mpv_handle* client)
{
    char* vid = mpv_get_property_string(client, "vid");
    const bool held = vid && std::strcmp(vid, "no") == 0;
    mpv_free(vid);
    if (!held)
        return std::nullopt;
    mpv_node tracks;
    if (mpv_get_property(client, "track-list", MPV_FORMAT_NODE, &tracks) < 0)
        return std::nullopt;
    const std::int64_t track = videoTrackToShow(tracks);
    mpv_free_node_contents(&tracks);
    return track;
}

} // namespace

MpvPlayerEngine::MpvPlayerEngine(Output output, QObject* parent) : QObject(parent), m_output(output)
{
    // mpv reads and writes numbers through the C library and refuses to start under a locale whose
    // decimal separator is not a point; the Qt application object has switched to the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    m_ticker.setInterval(250);
    connect(&m_ticker, &QTimer::timeout, this, &MpvPlayerEngine::pollTime);

    m_mpv = mpv_create();
    if (!m_mpv) {
        qCWarning(lcEngine) << "mpv could not be created";
        return;
    }
    const auto setOption = [this](const char* name, const char* value) {
        if (const int rc = mpv_set_option_string(m_mpv, name, value); rc < 0)
            qCWarning(lcEngine) << "mpv option" << name << "refused:" << mpv_error_string(rc);
    };
    if (output == Output::Headless) {
        setOption("vo", "null");
        setOption("ao", "null");
    } else {
        setOption("vo", "libmpv"); // audio goes to mpv's own choice of output
        // A file opened before its picture can be shown would otherwise end at once on a computer
        // without a sound device: mpv drops a file that has neither sound nor picture.
        setOption("audio-fallback-to-null", "yes");
    }
    const std::pair<const char*, const char*> options[] = {
        // The core outlives every file; with no file it waits instead of quitting.
        {"idle", "yes"},
        // At the end of a file, pause on its last frame instead of dropping it.
        {"keep-open", "yes"},
        {"keep-open-pause", "yes"},
        {"pause", "yes"},
        // Every seek, the start position included, lands on the first frame at or after its target.
        {"hr-seek", "yes"},
        // The engine alone decides what the core does: no user configuration, scripts or key bindings.
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        // mpv's built-in scripts (statistics overlay, console, conditional profiles) would run a
        // script thread for nothing.
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"audio-client-name", "Brindlecast"},
    };
    for (const auto& [name, value] : options)
        setOption(name, value);
    if (const int rc = mpv_initialize(m_mpv); rc < 0) {
        qCWarning(lcEngine) << "mpv could not be started:" << mpv_error_string(rc);
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return;
    }
    m_streams.addTo(m_mpv);
    mpv_set_wakeup_callback(
        m_mpv, [](void* engine) { static_cast<MpvPlayerEngine*>(engine)->scheduleDrain(); }, this);
    if (output == Output::Window) {
        // Blocking calls are allowed on this thread, unlike on the render thread, and it does not
        // wait for the GUI thread, which may be busy with the window's first frames.
        if (mpv_handle* client = mpv_create_client(m_mpv, "track-chooser")) {
            if (mpv_hook_add(client, 0, "on_preloaded", 0) >= 0)
                m_chooser = std::thread([this, client] { chooseHeldTracks(client); });
            else
                mpv_destroy(client);
        }
    }
}

MpvPlayerEngine::~MpvPlayerEngine()
{
    m_ticker.stop();
    if (!m_mpv)
        return;
    {
        std::lock_guard lock(m_drawMutex);
        m_closing = true;
    }
    // After this returns mpv runs no wakeup callback any more, so none can post into a dead object.
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    // A read waiting on a share that stopped answering would hold the core's end.
    m_streams.giveUpAll();
    // Returns once every client has left, the chooser's too.
    mpv_terminate_destroy(m_mpv);
    if (m_chooser.joinable())
        m_chooser.join();
}

bool MpvPlayerEngine::isPlaying() const
{
    return m_running && (m_phase == Phase::Loading || m_phase == Phase::Opening || m_phase == Phase::Ready);
}

double MpvPlayerEngine::duration() const
{
    return std::isfinite(m_duration) && m_duration > 0 ? m_duration : 0;
}

void MpvPlayerEngine::setRate(double rate)
{
    m_rate = rate;
    if (m_running)
        applySpeed();
}

void MpvPlayerEngine::setVolume(int percent)
{
    m_volume = percent;
    applyVolume();
}

void MpvPlayerEngine::load(const QString& path, double startAt)
{
    leaveFile();
    m_loadedPath = path;
    ++m_generation;
    forgetFile();
    m_phase = Phase::Loading;
    updateTicker();
    if (!m_mpv) {
        const std::uint64_t generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation)
                    fail(kNoPlayer);
            },
            Qt::QueuedConnection);
        return;
    }
    applyVolume();
    QByteArray options = startAt > 0 ? "start=" + secondsText(startAt) : QByteArray();
    // Before mpv can draw, a core with vo=libmpv cannot start a video track; opened without it,
    // the file's reading, audio output and audio decoder get ready while the window is made.
    bool canDraw = false;
    {
        std::lock_guard lock(m_drawMutex);
        canDraw = m_canDraw;
    }
    const QByteArray name = ShareStreams::addressOf(QFileInfo(path).absoluteFilePath());
    if (m_output == Output::Window && !canDraw) {
        m_videoHeld = true;
        m_heldLoad = HeldLoad{name, options, false};
        options += options.isEmpty() ? "vid=no" : ",vid=no";
    }
    sendLoad(track(RequestKind::Load), name, options);
}

void MpvPlayerEngine::play()
{
    m_wantsPlaying = true;
    // At the end of the file mpv would pause again at once; the wish is kept for the next file.
    if (!m_atEnd) {
        m_running = true;
        applySpeed();
        applyPause(false);
    }
    updateTicker();
}

void MpvPlayerEngine::pause()
{
    m_wantsPlaying = false;
    m_running = false;
    applyPause(true);
    updateTicker();
}

void MpvPlayerEngine::seek(double seconds)
{
    const double length = duration();
    double target = length > 0 ? std::min(seconds, length) : seconds;
    if (!(target >= 0)) // also turns NaN into 0
        target = 0;
    ++m_seekEpoch;
    if (length <= 0 || target < length)
        m_atEnd = false;
    if (m_phase == Phase::Ready)
        sendSeek(target);
    else if (m_phase == Phase::Loading || m_phase == Phase::Opening)
        m_seekWhenOpen = target;
    if (auto report = onTime)
        report(target);
}

void MpvPlayerEngine::unload()
{
    leaveFile();
    m_loadedPath.clear();
    ++m_generation;
    forgetFile();
    m_phase = Phase::None;
    m_wantsPlaying = false;
    m_running = false;
    updateTicker();
    if (!m_mpv)
        return;
    applyPause(true);
    const char* args[] = {"stop", nullptr};
    mpv_command_async(m_mpv, 0, args);
}

void MpvPlayerEngine::renderContextMade()
{
    // On the render thread. mpv's render API allows no blocking call of the client API here: the
    // core may be waiting for this very thread. Only a track already chosen from the open file's
    // own list is taken here, with asynchronous calls; otherwise it is taken when chosen.
    {
        std::lock_guard lock(m_drawMutex);
        m_canDraw = true;
        takeHeldTrack();
    }
    QMetaObject::invokeMethod(this, &MpvPlayerEngine::drawingBegan, Qt::QueuedConnection);
}

void MpvPlayerEngine::drawingBegan()
{
    if (m_heldLoad && m_heldLoad->again)
        loadHeldAgain();
    playHeldVideo();
}

void MpvPlayerEngine::loadHeldAgain()
{
    // A file with a picture and no sound: mpv had nothing to play without the picture. Now that
    // mpv can draw, it is opened as any file is.
    const HeldLoad load = *std::exchange(m_heldLoad, std::nullopt);
    m_videoHeld = false;
    {
        std::lock_guard lock(m_drawMutex);
        m_heldEntry = 0;
    }
    m_phase = Phase::Loading;
    m_entryId = -1;
    sendLoad(track(RequestKind::Load), load.path, load.options);
}

void MpvPlayerEngine::chooseHeldTracks(mpv_handle* client)
{
    // mpv sends this client's events in order: a file's start, the hook in which its track list
    // is read, then its load. The list read in the hook is that file's, since mpv waits there.
    std::int64_t started = 0;
    std::int64_t chosen = -1; // the track chosen for that file; -1 while none is
    for (;;) {
        const mpv_event* event = mpv_wait_event(client, -1);
        switch (event->event_id) {
        case MPV_EVENT_SHUTDOWN:
            mpv_destroy(client);
            return;
        case MPV_EVENT_START_FILE:
            started = static_cast<const mpv_event_start_file*>(event->data)->playlist_entry_id;
            chosen = -1;
            break;
        case MPV_EVENT_END_FILE:
            started = 0;
            chosen = -1;
            break;
        case MPV_EVENT_HOOK: {
            const std::uint64_t id = static_cast<const mpv_event_hook*>(event->data)->id;
            chosen = heldVideoTrack(client).value_or(-1);
            mpv_hook_continue(client, id);
            break;
        }
        case MPV_EVENT_FILE_LOADED: {
            // Only now can the track be set: before the load mpv would take it for an option.
            if (started <= 0 || chosen < 0)
                break;
            bool taken = false;
            {
                std::lock_guard lock(m_drawMutex);
                if (m_closing)
                    break;
                m_chosen = ChosenTrack{started, chosen};
                adoptChosenTrack();
                taken = m_heldTrackTaken;
            }
            if (taken)
                QMetaObject::invokeMethod(this, &MpvPlayerEngine::playHeldVideo, Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
    }
}

bool MpvPlayerEngine::heldTrackChosen()
{
    std::lock_guard lock(m_drawMutex);
    return m_heldTrack.has_value();
}

void MpvPlayerEngine::adoptChosenTrack()
{
    // With m_drawMutex held. The chooser's pick is taken only for the entry the GUI thread has
    // matched to the held load: the list of a file opened before it never chooses for it.
    if (m_heldTrack || m_heldEntry <= 0 || !m_chosen || m_chosen->entry != m_heldEntry)
        return;
    m_heldTrack = m_chosen->track;
    takeHeldTrack();
}

void MpvPlayerEngine::takeHeldTrack()
{
    // With m_drawMutex held, on any thread; a load resets the track under the same lock before
    // it sends the next file, so mpv never gets a track meant for the file before.
    if (m_closing || !m_canDraw || !m_heldTrack || m_heldTrackTaken)
        return;
    m_heldTrackTaken = true;
    if (*m_heldTrack <= 0)
        return;
    // Given by number: while a file plays, mpv takes "auto" for no track at all. The number holds
    // for this file only, as "vid=no" did: mpv restores its options after each file.
    std::int64_t id = *m_heldTrack;
    mpv_set_property_async(m_mpv, 0, "vid", MPV_FORMAT_INT64, &id);
    // The picture starts exactly where the sound stands (the start position), and the sound
    // waits for it, as after any seek.
    const char* args[] = {"seek", "0", "relative+exact", nullptr};
    mpv_command_async(m_mpv, 0, args);
}

void MpvPlayerEngine::playHeldVideo()
{
    {
        std::lock_guard lock(m_drawMutex);
        if (!m_heldTrackTaken)
            return;
    }
    if (!m_videoHeld)
        return;
    m_videoHeld = false;
    if (m_running) {
        applySpeed();
        applyPause(false);
    }
}

void MpvPlayerEngine::scheduleDrain()
{
    // Called on one of mpv's threads: only post, and only once until the GUI thread has drained.
    if (!m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(this, &MpvPlayerEngine::drainEvents, Qt::QueuedConnection);
}

void MpvPlayerEngine::drainEvents()
{
    // Cleared first, so that an event arriving while draining schedules another drain.
    m_drainQueued.store(false);
    while (m_mpv) {
        const mpv_event* event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            return;
        // A callback may spin an event loop that drains again, which reuses the event's memory;
        // so each handler calls its callback only as its very last step.
        handleEvent(*event);
    }
}

void MpvPlayerEngine::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY:
        handleCommandReply(event);
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
        handleTimeReply(event);
        handleTracksReply(event);
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
        if (m_fileObserver != 0 && event.reply_userdata == m_fileObserver)
            handleFileProperty(event);
        break;
    case MPV_EVENT_START_FILE: {
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        if (m_phase != Phase::Loading || m_entryId < 0)
            break;
        if (m_entryId != 0 && start->playlist_entry_id != m_entryId)
            break;
        m_entryId = start->playlist_entry_id;
        m_phase = Phase::Opening;
        if (m_videoHeld) {
            std::lock_guard lock(m_drawMutex);
            m_heldEntry = m_entryId;
            adoptChosenTrack();
        }
        // Observed afresh for every file: mpv reports a property only when its value differs from
        // the one it last reported to this observer, and the previous file may have ended too.
        m_fileObserver = m_nextRequest++;
        mpv_observe_property(m_mpv, m_fileObserver, "duration", MPV_FORMAT_DOUBLE);
        mpv_observe_property(m_mpv, m_fileObserver, "eof-reached", MPV_FORMAT_FLAG);
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (m_phase != Phase::Opening)
            break;
        // The start position went with loadfile, so mpv has already sought there.
        m_phase = Phase::Ready;
        if (m_videoHeld && heldTrackChosen()) {
            playHeldVideo();
        } else if (m_videoHeld) {
            // Not chosen yet (the chooser has not heard of the load, or could not read the list):
            // asked here too; whichever answer comes first is taken.
            const std::uint64_t id = track(RequestKind::Tracks);
            if (mpv_get_property_async(m_mpv, id, "track-list", MPV_FORMAT_NODE) < 0) {
                m_requests.erase(id);
                {
                    std::lock_guard lock(m_drawMutex);
                    m_heldTrack = 0;
                    takeHeldTrack();
                }
                playHeldVideo();
            }
        }
        if (m_seekWhenOpen) {
            sendSeek(*m_seekWhenOpen);
            m_seekWhenOpen.reset();
        }
        if (m_wantsPlaying) {
            m_running = true;
            applySpeed();
            applyPause(false);
        }
        updateTicker();
        break;
    case MPV_EVENT_SEEK:
        // The first seek mpv begins after accepting our latest one is that one (mpv merges the
        // seeks it has not begun yet); positions read from now on are at or after its target.
        if (m_seekAccepted) {
            m_seekAccepted = false;
            m_seekHeld = false;
        }
        break;
    case MPV_EVENT_END_FILE:
        handleEndFile(event);
        break;
    default:
        break;
    }
}

void MpvPlayerEngine::handleCommandReply(const mpv_event& event)
{
    const auto found = m_requests.find(event.reply_userdata);
    if (found == m_requests.end())
        return;
    const Request request = found->second;
    m_requests.erase(found);
    if (request.generation != m_generation)
        return;

    if (request.kind == RequestKind::Seek) {
        if (request.seekEpoch != m_seekEpoch)
            return;
        if (event.error < 0)
            m_seekHeld = false;
        else
            m_seekAccepted = true;
        return;
    }
    if (request.kind != RequestKind::Load || m_phase != Phase::Loading)
        return;
    if (event.error < 0) {
        fail(errorText(event.error));
        return;
    }
    // The id tells this file's start and end from those of the file it replaces; 0 (an mpv that
    // does not return it) accepts the next file mpv starts, which is this one.
    m_entryId = 0;
    const auto* reply = static_cast<const mpv_event_command*>(event.data);
    if (reply->result.format == MPV_FORMAT_NODE_MAP) {
        const mpv_node_list* map = reply->result.u.list;
        for (int i = 0; i < map->num; ++i) {
            if (std::strcmp(map->keys[i], "playlist_entry_id") == 0 &&
                map->values[i].format == MPV_FORMAT_INT64)
                m_entryId = map->values[i].u.int64;
        }
    }
}

void MpvPlayerEngine::handleTimeReply(const mpv_event& event)
{
    const auto found = m_requests.find(event.reply_userdata);
    if (found == m_requests.end() || found->second.kind != RequestKind::Time)
        return;
    const Request request = found->second;
    m_requests.erase(found);
    if (request.kind != RequestKind::Time)
        return;
    m_timeInFlight = false;
    if (request.generation != m_generation || request.seekEpoch != m_seekEpoch || m_seekHeld)
        return;
    if (m_phase != Phase::Ready || !m_running || event.error < 0)
        return;
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    if (property->format != MPV_FORMAT_DOUBLE)
        return;
    const double seconds = *static_cast<const double*>(property->data);
    if (auto report = onTime)
        report(seconds);
}

void MpvPlayerEngine::handleTracksReply(const mpv_event& event)
{
    const auto found = m_requests.find(event.reply_userdata);
    if (found == m_requests.end() || found->second.kind != RequestKind::Tracks)
        return;
    const Request request = found->second;
    m_requests.erase(found);
    if (request.generation != m_generation || !m_videoHeld || m_phase != Phase::Ready)
        return;
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    {
        std::lock_guard lock(m_drawMutex);
        if (!m_heldTrack)
            m_heldTrack = event.error >= 0 && property->format == MPV_FORMAT_NODE
                              ? videoTrackToShow(*static_cast<const mpv_node*>(property->data))
                              : 0;
        takeHeldTrack();
    }
    playHeldVideo();
}

void MpvPlayerEngine::handleFileProperty(const mpv_event& event)
{
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    if (std::strcmp(property->name, "duration") == 0) {
        m_duration = property->format == MPV_FORMAT_DOUBLE ? *static_cast<const double*>(property->data) : 0;
        return;
    }
    if (std::strcmp(property->name, "eof-reached") == 0) {
        const bool atEof = property->format == MPV_FORMAT_FLAG && *static_cast<const int*>(property->data);
        const bool arrived = atEof && !m_mpvAtEof;
        m_mpvAtEof = atEof;
        if (arrived && m_phase == Phase::Ready)
            reachEnd();
    }
}

void MpvPlayerEngine::handleEndFile(const mpv_event& event)
{
    const auto* end = static_cast<const mpv_event_end_file*>(event.data);
    if (m_entryId <= 0 || end->playlist_entry_id != m_entryId)
        return;
    if (m_phase != Phase::Opening && m_phase != Phase::Ready)
        return;
    switch (end->reason) {
    case MPV_END_FILE_REASON_ERROR:
        if (m_videoHeld && m_heldLoad && end->error == MPV_ERROR_NOTHING_TO_PLAY) {
            m_heldLoad->again = true;
            bool canDraw = false;
            {
                std::lock_guard lock(m_drawMutex);
                canDraw = m_canDraw;
            }
            if (canDraw)
                loadHeldAgain();
            break;
        }
        fail(errorText(end->error));
        break;
    case MPV_END_FILE_REASON_EOF:
        // keep-open normally holds a finished file; a file mpv drops anyway has ended too, unless
        // it never opened.
        if (m_phase == Phase::Opening)
            fail(kUnreadableFormat);
        else if (!m_atEnd)
            reachEnd();
        break;
    case MPV_END_FILE_REASON_REDIRECT: {
        // A playlist in disguise: the engine plays single files, so the entries it named are not played.
        const char* args[] = {"stop", nullptr};
        mpv_command_async(m_mpv, 0, args);
        fail(kUnreadableFormat);
        break;
    }
    default: // stopped or replaced: the engine asked for it
        break;
    }
}

void MpvPlayerEngine::sendLoad(std::uint64_t id, const QByteArray& path, const QByteArray& options)
{
    // Named arguments: the path can never be taken for a flag, and the command reads the same on
    // mpv releases that inserted positional arguments into loadfile.
    char* keys[] = {const_cast<char*>("name"), const_cast<char*>("url"), const_cast<char*>("flags"),
                    const_cast<char*>("options")};
    const char* texts[] = {"loadfile", path.constData(), "replace", options.constData()};
    mpv_node values[4];
    for (int i = 0; i < 4; ++i) {
        values[i].format = MPV_FORMAT_STRING;
        values[i].u.string = const_cast<char*>(texts[i]);
    }
    mpv_node_list map{options.isEmpty() ? 3 : 4, values, keys};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_MAP;
    command.u.list = &map;
    if (const int rc = mpv_command_node_async(m_mpv, id, &command); rc < 0) {
        // Told as the answer would be: after the call that loaded.
        QMetaObject::invokeMethod(
            this,
            [this, id, generation = m_generation, rc] {
                m_requests.erase(id);
                if (generation == m_generation)
                    fail(errorText(rc));
            },
            Qt::QueuedConnection);
    }
}

void MpvPlayerEngine::sendSeek(double target)
{
    const std::uint64_t id = track(RequestKind::Seek);
    const QByteArray position = secondsText(target);
    const char* args[] = {"seek", position.constData(), "absolute+exact", nullptr};
    if (mpv_command_async(m_mpv, id, args) < 0) {
        m_requests.erase(id);
        return;
    }
    m_seekHeld = true;
    m_seekAccepted = false;
}

void MpvPlayerEngine::pollTime()
{
    // One read at a time: when the core is slow to answer, ticks are skipped rather than piled up.
    if (!m_mpv || m_phase != Phase::Ready || !m_running || m_seekHeld || m_timeInFlight)
        return;
    const std::uint64_t id = track(RequestKind::Time);
    if (mpv_get_property_async(m_mpv, id, "time-pos", MPV_FORMAT_DOUBLE) < 0) {
        m_requests.erase(id);
        return;
    }
    m_timeInFlight = true;
}

void MpvPlayerEngine::forgetFile()
{
    if (m_mpv && m_fileObserver != 0)
        mpv_unobserve_property(m_mpv, m_fileObserver);
    m_fileObserver = 0;
    m_entryId = -1;
    m_duration = 0;
    m_mpvAtEof = false;
    m_atEnd = false;
    m_videoHeld = false;
    m_heldLoad.reset();
    {
        std::lock_guard lock(m_drawMutex);
        m_heldEntry = 0;
        m_heldTrack.reset();
        m_heldTrackTaken = false;
    }
    m_seekWhenOpen.reset();
    m_seekHeld = false;
    m_seekAccepted = false;
}

void MpvPlayerEngine::leaveFile()
{
    if (!m_streams.giveUpAll() || m_loadedPath.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, path = m_loadedPath] {
            if (auto report = onAbandoned)
                report(path);
        },
        Qt::QueuedConnection);
}

void MpvPlayerEngine::reachEnd()
{
    m_atEnd = true;
    m_running = false;
    // keep-open pauses mpv too, a moment later; asking as well keeps mpv paused whatever it does.
    applyPause(true);
    updateTicker();
    if (auto report = onEnded)
        report();
}

void MpvPlayerEngine::fail(const QString& text)
{
    m_phase = Phase::Failed;
    m_running = false;
    m_duration = 0;
    updateTicker();
    if (auto report = onFailed)
        report(text);
}

void MpvPlayerEngine::applyPause(bool paused)
{
    if (!m_mpv || (!paused && m_videoHeld))
        return;
    int flag = paused ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayerEngine::applySpeed()
{
    if (!m_mpv)
        return;
    // mpv plays forward only, between 0.01 and 100 times the normal speed.
    double speed = std::isfinite(m_rate) ? std::clamp(m_rate, 0.01, 100.0) : 1.0;
    mpv_set_property_async(m_mpv, 0, "speed", MPV_FORMAT_DOUBLE, &speed);
}

void MpvPlayerEngine::applyVolume()
{
    if (!m_mpv)
        return;
    double percent = std::clamp(m_volume, 0, 100);
    mpv_set_property_async(m_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &percent);
}

void MpvPlayerEngine::updateTicker()
{
    const bool wanted = m_phase == Phase::Ready && m_running;
    if (wanted && !m_ticker.isActive())
        m_ticker.start();
    else if (!wanted)
        m_ticker.stop();
}

std::uint64_t MpvPlayerEngine::track(RequestKind kind)
{
    const std::uint64_t id = m_nextRequest++;
    m_requests.emplace(id, Request{kind, m_generation, m_seekEpoch});
    return id;
}

} // namespace brc

#include "moc_MpvPlayerEngine.cpp"
