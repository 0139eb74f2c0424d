// The playlist panel's AI parts: the engine's status and Stop in the footer, the Safe/NSFW chips
// and remark of each row, the AI menu and the row menu's Classify, and the look-alike toggle and
// candidates, which LookAlikeSearch finds.

#include "LookAlikeSearch.h"
#include "PlaylistAIRules.h"
#include "PlaylistSidebarModel.h"
#include "PosterQueue.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"

#include <QFileInfo>

namespace brc {

namespace {

// Calls itself for each entry's own list, so a submenu comes out as a map with a nested list under
// "entries". An entry without children gets an empty list there, which ends the recursion.
QVariantList entriesToVariant(const QList<PlaylistSidebar::MenuEntry>& entries)
{
    QVariantList list;
    // The kind travels as a word, and whatever is neither a separator nor a submenu becomes
    // "item", so a new Kind needs its own branch here to be told apart.
    for (const auto& e : entries)
        list.append(QVariantMap{{"kind", e.kind == PlaylistSidebar::MenuEntry::Kind::separator ? "separator"
                                         : e.kind == PlaylistSidebar::MenuEntry::Kind::submenu ? "submenu"
                                                                                               : "item"},
                                {"text", e.text},
                                {"action", e.action},
                                {"argument", e.argument},
                                {"enabled", e.enabled},
                                {"checkable", e.checkable},
                                {"checked", e.checked},
                                {"tip", e.tip},
                                {"entries", entriesToVariant(e.entries)}});
    return list;
}

} // namespace

// Makes the look-alike search and joins the panel to the AI parts' signals. It may be called each
// time one of the parts arrives: until the library, the player and the AI controller are all set
// it does nothing, and once m_lookAlikes exists it returns early, so no signal is connected twice.
void PlaylistSidebarModel::attachAI()
{
    // Once, when both the player and the AI controller are there.
    if (!m_library || !m_player || !m_ai || m_lookAlikes)
        return;
    // The engine and the store are optional, and without one its connections are left out. They
    // have to exist by the call that gets this far, because later calls return at the check above.
    if (AnalysisEngine* engine = m_ai->analysisEngine()) {
        for (auto signal : {&AnalysisEngine::phaseChanged, &AnalysisEngine::countsChanged,
                            &AnalysisEngine::statusTextChanged})
            connect(engine, signal, this, &PlaylistSidebarModel::engineChanged);
        // verdict() hands engineBusy() to the row's view, so a change of phase can alter the chips
        // although no record changed.
        connect(engine, &AnalysisEngine::phaseChanged, this, [this] {
            ++m_verdictRevision;
            emit verdictsChanged();
        });
    }
    if (AnalysisStore* store = m_ai->analysisStore())
        connect(store, &AnalysisStore::recordsChanged, this, [this] {
            // The counter rises before the signal goes out, so a slot that reads it sees the new
            // number.
            ++m_verdictRevision;
            emit verdictsChanged();
        });
    // The model is the search's parent, so Qt deletes the search along with the model.
    m_lookAlikes = new LookAlikeSearch(*m_library, *m_ai, *m_player, this);
    connect(m_lookAlikes, &LookAlikeSearch::changed, this, &PlaylistSidebarModel::lookAlikeChanged);
    connect(m_ai, &AIController::aiChanged, this, &PlaylistSidebarModel::lookAlikeChanged);
    // The look-alike getters read the player directly: its mode decides lookAlikeShown(), and its
    // preview path marks a row in aiCandidates(). Without these signals the view would keep the
    // old answers.
    for (auto signal : {&PlaybackController::previewChanged, &PlaybackController::modeChanged,
                        &PlaybackController::playlistChanged})
        connect(m_player, signal, this, &PlaylistSidebarModel::lookAlikeChanged);
    connect(m_library, &Library::showThumbnailsChanged, this, &PlaylistSidebarModel::lookAlikeChanged);
}

// A missing controller or engine counts as idle, so callers need no check of their own.
bool PlaylistSidebarModel::engineBusy() const
{
    return m_ai && m_ai->analysisEngine() && m_ai->analysisEngine()->isBusy();
}

// PlaylistSidebar::engineStatus may have nothing to say. That case and a missing engine both come
// out as an empty string, so the view has one thing to test.
QString PlaylistSidebarModel::engineStatus() const
{
    AnalysisEngine* engine = m_ai ? m_ai->analysisEngine() : nullptr;
    if (!engine)
        return {};
    return PlaylistSidebar::engineStatus(engine->phase().kind, engine->doneCount(), engine->totalCount())
        .value_or(QString());
}

QString PlaylistSidebarModel::engineDetail() const
{
    AnalysisEngine* engine = m_ai ? m_ai->analysisEngine() : nullptr;
    return engine ? PlaylistSidebar::engineDetail(engine->currentName(), engine->statusText()) : QString();
}

QString PlaylistSidebarModel::stopHelp() const
{
    AnalysisEngine* engine = m_ai ? m_ai->analysisEngine() : nullptr;
    return engine ? PlaylistSidebar::stopHelp(engine->phase().kind) : QString();
}

// A row without a record, or a panel without a store, still gets a full map: verdictView() is
// handed an empty optional and decides what the chips show then.
QVariantMap PlaylistSidebarModel::verdict(const QString& path) const
{
    AnalysisStore* store = m_ai ? m_ai->analysisStore() : nullptr;
    const auto record = store ? store->record(path) : std::nullopt;
    // The corrected score is asked of the store only when there is a record. Otherwise a default
    // one fills the argument, and the store pointer, which may be null, is not touched.
    const auto view = PlaylistSidebar::verdictView(
        record, engineBusy(), record ? store->correctedScore(*record) : AnalysisStore::CorrectedScore{});
    return {{"safeCurrent", view.safeCurrent},   {"nsfwCurrent", view.nsfwCurrent},
            {"userMarked", view.userMarked},     {"safeDisabled", view.safeDisabled},
            {"nsfwDisabled", view.nsfwDisabled}, {"remark", view.remark}};
}

// The label arrives as text from the view. Text that names no label, or a missing store, changes
// nothing.
void PlaylistSidebarModel::mark(const QString& path, const QString& label)
{
    AnalysisStore* store = m_ai ? m_ai->analysisStore() : nullptr;
    const auto parsed = nsfwLabelFromRawValue(label);
    if (store && parsed)
        store->mark(*parsed, {path});
}

// Gathers the state that PlaylistSidebar::aiMenu turns into entries. The list stays empty until
// the AI controller, the player and the library are all there.
QList<PlaylistSidebar::MenuEntry> PlaylistSidebarModel::aiMenuEntries() const
{
    if (!m_ai || !m_player || !m_library)
        return {};
    const AICapability& ai = m_ai->ai();
    PlaylistSidebar::AIMenuInput input;
    // Counts the visible videos, the same list that triggerAI() classifies or trains on, so the
    // number in the menu input matches what the action will take.
    input.count = int(m_player->visibleVideos().size());
    input.engineBusy = engineBusy();
    input.currentName = m_ai->analysisEngine() ? m_ai->analysisEngine()->currentName() : QString();
    input.classifyBlocker = ai.explainBlocker(AICapability::Feature::classify);
    input.tagsBlocker = ai.explainBlocker(AICapability::Feature::tags);
    input.facesBlocker = ai.explainBlocker(AICapability::Feature::faces);
    input.anyReady = ai.anyReady();
    input.facesEnabled = m_library->facesEnabled();
    return PlaylistSidebar::aiMenu(input);
}

QVariantList PlaylistSidebarModel::aiMenu() const
{
    return entriesToVariant(aiMenuEntries());
}

void PlaylistSidebarModel::stopAnalysis()
{
    if (m_ai)
        m_ai->stopAnalysis();
}

// The result tells whether the action belongs here, so a caller can pass an unknown one on. True
// does not mean that work has started.
bool PlaylistSidebarModel::triggerAI(const QString& action, const QStringList& paths)
{
    if (!m_ai)
        return false;
    if (action == QLatin1String("classify")) {
        // The given paths matter to this action alone; the playlist actions below take the
        // player's visible videos instead.
        m_ai->classifyWhenIdle(paths);
    } else if (action == QLatin1String("classifyPlaylist") || action == QLatin1String("restartClassify")) {
        m_ai->classifyWhenIdle(m_player->visibleVideos());
    } else if (action == QLatin1String("stopAnalysis")) {
        m_ai->stopAnalysis();
    } else if (action == QLatin1String("setUpAI")) {
        // The tab is chosen before the window is asked for, so the settings open on the right one.
        m_app->setSettingsTab(QStringLiteral("ai"));
        emit windowRequested(QStringLiteral("settings"));
    } else if (action == QLatin1String("trainTags")) {
        // The action was recognised, so the answer is true even when the feature is not ready and
        // nothing is trained.
        if (!m_ai->ensureFeatureReady(AICapability::Feature::tags))
            return true;
        const QStringList videos = m_player->visibleVideos();
        if (!videos.isEmpty())
            m_ai->trainTags(videos, QStringLiteral("from this playlist"));
    } else if (action == QLatin1String("addFace")) {
        emit windowRequested(QStringLiteral("people"));
    } else {
        return false;
    }
    return true;
}

// The switch may be on while no tag is open, and the toggle shows as off then. The last test asks
// whether there is a tag, not what it is called.
bool PlaylistSidebarModel::lookAlikeOn() const
{
    return m_lookAlikes && m_lookAlikes->on() && m_lookAlikes->openTag();
}

// Looks at the open tag and the tags feature but not at whether the search is on, unlike
// lookAlikeOn().
bool PlaylistSidebarModel::lookAlikeEnabled() const
{
    return m_lookAlikes && m_lookAlikes->openTag() && m_ai && m_ai->ai().isReady(AICapability::Feature::tags);
}

QString PlaylistSidebarModel::lookAlikeHelp() const
{
    if (!m_lookAlikes || !m_ai)
        return {};
    return PlaylistSidebar::lookAlikeHelp(
        m_lookAlikes->openTag(), m_ai->ai().explainBlocker(AICapability::Feature::tags), m_lookAlikes->on());
}

// Goes by the player's mode rather than the open tag, so it can differ from lookAlikeOn().
bool PlaylistSidebarModel::lookAlikeShown() const
{
    return m_lookAlikes && m_lookAlikes->on() && m_player && m_player->mode() == PlayMode::tag;
}

QString PlaylistSidebarModel::openTag() const
{
    return m_lookAlikes ? m_lookAlikes->openTag().value_or(QString()) : QString();
}

bool PlaylistSidebarModel::aiLoading() const
{
    return m_lookAlikes && m_lookAlikes->loading();
}

QString PlaylistSidebarModel::aiNote() const
{
    return m_lookAlikes ? m_lookAlikes->note().value_or(QString()) : QString();
}

QVariantList PlaylistSidebarModel::aiCandidates() const
{
    QVariantList list;
    if (!m_lookAlikes)
        return list;
    // With no preview this is an empty string, which matches no candidate that has a path.
    const QString previewing = m_player && m_player->previewPath() ? *m_player->previewPath() : QString();
    for (const auto& c : m_lookAlikes->candidates()) {
        // previewLookAlike() turns the key into a path in the same way, so the path the player
        // previews can be compared with this one.
        const QString path = pathFromVideoKey(c.key);
        // The percentage is rounded to a whole number: a score of 0.874 becomes "87%". The two
        // poster entries are just addresses, so building the list loads no picture.
        list.append(QVariantMap{{"key", c.key},
                                {"path", path},
                                {"name", QFileInfo(path).fileName()},
                                {"percent", QString::asprintf("%.0f%%", c.score * 100)},
                                {"poster", PosterQueue::posterUrl(path, false)},
                                {"bigPoster", PosterQueue::posterUrl(path, true)},
                                {"previewing", path == previewing}});
    }
    return list;
}

void PlaylistSidebarModel::toggleLookAlikes()
{
    if (m_lookAlikes)
        m_lookAlikes->toggle();
}

// The candidate is named by its key and not by its row, so a list that shifted before the click
// cannot hit a neighbour.
void PlaylistSidebarModel::acceptLookAlike(const QString& key)
{
    if (m_lookAlikes)
        m_lookAlikes->accept(key);
}

void PlaylistSidebarModel::rejectLookAlike(const QString& key)
{
    if (m_lookAlikes)
        m_lookAlikes->reject(key);
}

void PlaylistSidebarModel::previewLookAlike(const QString& key)
{
    if (m_player)
        m_player->preview(pathFromVideoKey(key));
}

} // namespace brc
