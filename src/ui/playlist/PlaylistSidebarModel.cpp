/*
 * Backs the playlist panel by reading the library and the player and turning their state into the
 * properties, chip lists and menu entries that the view binds to. Until attach runs, the getters
 * answer with fallbacks; attach builds the row models, joins library and player signals to this
 * model's own, then announces the new values. User actions go the other way: they are passed to
 * the library, player, app or controllers, whose change signals bring the result back. Bursts of
 * tag changes meet in one zero-delay timer before the chips are rebuilt. Menus are worked out
 * afresh from the current selection, both when shown and when an entry runs.
 */
#include "PlaylistSidebarModel.h"

#include "PlaylistGridModel.h"
#include "PlaylistRowsModel.h"
#include "analysis/AnalysisStore.h"
#include "duplicates/DuplicatesController.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "playback/HiddenVideosController.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/DialogRequests.h"
#include "ui/shared/FileManager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>
#include <algorithm>

namespace brc {

namespace {

using PlaylistSidebar::MenuEntry;

// Turns menu entries into plain maps that the view can read, calling itself for the entries nested
// under each one. An entry with nothing nested gets an empty list, which ends the recursion.
QVariantList toVariant(const QList<MenuEntry>& entries)
{
    // Indexed by the numeric value of the entry's kind, so the order here must match the enum's; a
    // new kind needs a string here too, or the lookup reads past the end.
    static const char* kinds[] = {"item", "separator", "submenu"};
    QVariantList list;
    list.reserve(entries.size());
    for (const MenuEntry& entry : entries)
        list.append(QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kinds[int(entry.kind)])},
                                {QStringLiteral("text"), entry.text},
                                {QStringLiteral("action"), entry.action},
                                {QStringLiteral("argument"), entry.argument},
                                {QStringLiteral("enabled"), entry.enabled},
                                {QStringLiteral("checkable"), entry.checkable},
                                {QStringLiteral("checked"), entry.checked},
                                {QStringLiteral("tip"), entry.tip},
                                {QStringLiteral("entries"), toVariant(entry.entries)}});
    return list;
}

} // namespace

PlaylistSidebarModel::PlaylistSidebarModel(QObject* parent)
    : QObject(parent), m_settings(QStringLiteral("Brindlecast"), QStringLiteral("Brindlecast"))
{
    // With nothing stored yet, the strip starts expanded.
    m_tagsExpanded = m_settings.value(QLatin1String(tagsExpandedKey), true).toBool();
    m_chips = new TagChipsModel(this);
    m_allChips = new TagChipsModel(this);
    // Single shot with a zero interval: the rebuild runs once when control is back in the event
    // loop, so several signals raised by one change cost one rebuild.
    m_tagsWork.setSingleShot(true);
    m_tagsWork.setInterval(0);
    connect(&m_tagsWork, &QTimer::timeout, this, &PlaylistSidebarModel::rebuildTags);
}

// Delegates first, so the chip models and the timer exist by the time attach rebuilds the tags.
PlaylistSidebarModel::PlaylistSidebarModel(Library& library, PlaybackController& player, AppModel* app,
                                           QObject* parent)
    : PlaylistSidebarModel(parent)
{
    attach(&library, &player, app);
}

PlaylistSidebarModel::~PlaylistSidebarModel() = default;

QObject* PlaylistSidebarModel::appObject() const
{
    return m_app;
}

// Takes effect once. An object of another type, or an app that has no library or player yet, is
// ignored and may be set again later; after a successful attach, further calls do nothing, so the
// row models and connections are never made twice.
void PlaylistSidebarModel::setAppObject(QObject* object)
{
    auto* app = qobject_cast<AppModel*>(object);
    if (!app || m_library || !app->library() || !app->player())
        return;
    attach(app->library(), app->player(), app);
}

HiddenVideosController* PlaylistSidebarModel::hiddenVideos() const
{
    return m_hiddenVideos;
}

// The controller is not owned. The QPointer turns null if it is destroyed, which is why trigger
// tests it before each use.
void PlaylistSidebarModel::setHiddenVideos(HiddenVideosController* controller)
{
    if (m_hiddenVideos == controller)
        return;
    m_hiddenVideos = controller;
    emit controllersChanged();
}

DuplicatesController* PlaylistSidebarModel::duplicates() const
{
    return m_duplicates;
}

void PlaylistSidebarModel::setDuplicates(DuplicatesController* controller)
{
    if (m_duplicates == controller)
        return;
    m_duplicates = controller;
    emit controllersChanged();
}

AIController* PlaylistSidebarModel::ai() const
{
    return m_ai;
}

void PlaylistSidebarModel::setAI(AIController* controller)
{
    // The first controller set stays for as long as it lives: a different one, or null, is ignored
    // while it exists, so attachAI is not run again for a replacement.
    if (m_ai == controller || m_ai)
        return;
    m_ai = controller;
    attachAI();
    // Run directly because the verdictsChanged connection to checkVerdicts is made in attach,
    // which may not have happened yet.
    checkVerdicts();
    emit controllersChanged();
    emit engineChanged();
    emit verdictsChanged();
    emit lookAlikeChanged();
}

// Runs once per model. The three pointers are set first because gridColumns, listStyle and the
// rebuilds below read them. The row models are children of this object and are deleted with it.
void PlaylistSidebarModel::attach(Library* library, PlaybackController* player, AppModel* app)
{
    m_library = library;
    m_player = player;
    m_app = app;
    m_rows = new PlaylistRowsModel(*library, *player, app, false, this);
    m_tiles = new PlaylistRowsModel(*library, *player, app, true, this);
    m_gridRows = new PlaylistGridModel(m_tiles, this);
    m_gridRows->setColumns(gridColumns());
    // The column count follows from the width, so the grid is regrouped whenever the width is
    // announced, including by the emit at the end of this method.
    connect(this, &PlaylistSidebarModel::widthChanged, m_gridRows,
            [this] { m_gridRows->setColumns(gridColumns()); });
    // Only the shown view's model follows the rows; the other catches up when it is shown.
    m_tiles->setFollowing(!listStyle());
    m_rows->setFollowing(listStyle());

    connect(m_library, &Library::playlistWidthChanged, this, &PlaylistSidebarModel::widthChanged);
    // The following flags are switched before styleChanged goes out, so the model about to be
    // shown is already following when the view reacts.
    connect(m_library, &Library::playlistStyleChanged, this, [this] {
        m_rows->setFollowing(listStyle());
        m_tiles->setFollowing(!listStyle());
        emit styleChanged();
    });
    for (auto signal :
         {&Library::playlistSortChanged, &Library::sortDescendingChanged, &Library::showThumbnailsChanged})
        connect(m_library, signal, this, &PlaylistSidebarModel::sortChanged);
    // The sorted column is the one kept where only one of date and size fits.
    for (auto signal : {&Library::showThumbnailsChanged, &Library::playlistSortChanged})
        connect(m_library, signal, this, &PlaylistSidebarModel::widthChanged);
    // These three may fire together for one change, so they go through the timer and not straight
    // to rebuildTags.
    connect(m_library, &Library::tagsChanged, this, &PlaylistSidebarModel::scheduleTags);
    connect(m_player, &PlaybackController::playlistChanged, this, &PlaylistSidebarModel::scheduleTags);
    connect(m_player, &PlaybackController::tagFilterChanged, this, &PlaylistSidebarModel::scheduleTags);
    connect(m_player, &PlaybackController::rowsChanged, this, &PlaylistSidebarModel::countsChanged);
    connect(m_player, &PlaybackController::playlistChanged, this, &PlaylistSidebarModel::countsChanged);
    if (m_app)
        connect(m_app, &AppModel::selectionChanged, this, &PlaylistSidebarModel::selectionChanged);
    // Called directly, not scheduled, so the chips are filled before attached is emitted.
    rebuildTags();
    attachAI();
    connect(this, &PlaylistSidebarModel::verdictsChanged, this, &PlaylistSidebarModel::checkVerdicts);
    connect(m_player, &PlaybackController::playlistChanged, this, &PlaylistSidebarModel::checkVerdicts);
    // The check needs both the AI controller's store and the player's playlist, and either can
    // arrive last; setAI makes the same call for the case where the controller comes after the
    // models.
    checkVerdicts();
    // Whatever was read before now got a fallback, such as a width of 320, list style or the
    // "folder" sort key. These signals make bindings read the real values.
    emit attached();
    emit widthChanged();
    emit styleChanged();
    emit countsChanged();
    emit sortChanged();
}

// ---- what the sections show

double PlaylistSidebarModel::width() const
{
    return m_library ? m_library->playlistWidth() : 320;
}

int PlaylistSidebarModel::gridColumns() const
{
    return PlaylistSidebar::gridColumns(width());
}

// Without a library the answer is list, the same style the panel falls back to before attach.
bool PlaylistSidebarModel::listStyle() const
{
    return !m_library || m_library->playlistStyle() == PlaylistStyle::list;
}

void PlaylistSidebarModel::setListStyle(bool list)
{
    if (m_library)
        m_library->setPlaylistStyle(list ? PlaylistStyle::list : PlaylistStyle::icons);
}

QString PlaylistSidebarModel::countText() const
{
    if (!m_player)
        return {};
    return PlaylistSidebar::countText(shownCount(), int(m_player->playlist().size()));
}

int PlaylistSidebarModel::shownCount() const
{
    return m_player ? int(m_player->visibleVideos().size()) : 0;
}

QString PlaylistSidebarModel::filterCountText() const
{
    if (!m_player)
        return {};
    return PlaylistSidebar::filterCountText(int(m_player->visibleVideos().size()),
                                            int(m_player->playlist().size()));
}

int PlaylistSidebarModel::selectionCount() const
{
    return m_app ? int(m_app->selection().size()) : 0;
}

// Excluded tags count as a filter too, so a filter made only of exclusions keeps the chips showing
// even when the strip is collapsed.
bool PlaylistSidebarModel::filterActive() const
{
    return m_player && (!m_player->tagFilter().isEmpty() || !m_player->tagExcluded().isEmpty());
}

// Any and all give the same result for a single wanted tag, so the switch is offered from two on.
// Excluded tags are not counted.
bool PlaylistSidebarModel::showModeSwitch() const
{
    return m_player && m_player->tagFilter().size() >= 2;
}

bool PlaylistSidebarModel::modeAny() const
{
    return m_player && m_player->tagFilterMode() == PlaybackController::TagFilterMode::any;
}

void PlaylistSidebarModel::setModeAny(bool any)
{
    if (m_player)
        m_player->setTagFilterMode(any ? PlaybackController::TagFilterMode::any
                                       : PlaybackController::TagFilterMode::all);
}

// Counts the tags the strip leaves out: with 30 tags and 12 chips laid out it gives "+18 more",
// and with none left out it gives an empty text.
QString PlaylistSidebarModel::moreTagsText() const
{
    const qsizetype hidden = m_tagTotal - m_chips->rowCount();
    return hidden > 0 ? QStringLiteral("+%1 more").arg(hidden) : QString();
}

void PlaylistSidebarModel::setAllTagsOpen(bool open)
{
    if (open == m_allTagsOpen)
        return;
    // Set before the rebuild, which reads it to decide whether to fill the full chip list and
    // which emits tagsChanged for this property.
    m_allTagsOpen = open;
    rebuildTags();
}

// Starting a timer that is already running restarts it, so repeated calls still end in one
// rebuild.
void PlaylistSidebarModel::scheduleTags()
{
    m_tagsWork.start();
}

void PlaylistSidebarModel::rebuildTags()
{
    // A direct call does the work of a pending one, so the timer is stopped to avoid a second
    // rebuild.
    m_tagsWork.stop();
    QList<TagChipsModel::Chip> chips;
    if (m_player) {
        const QStringList& wanted = m_player->tagFilter();
        const QStringList& excluded = m_player->tagExcluded();
        for (const auto& [name, count] : m_player->countPlaylistTags()) {
            const auto state = PlaylistSidebar::chipState(name, wanted, excluded);
            chips.append(
                {name, count, PlaylistSidebar::chipStateText(state), PlaylistSidebar::chipHelp(state, name)});
        }
    }
    // The total and the strip's share are taken before the list is moved from below; after the
    // move it may be empty.
    m_tagTotal = int(chips.size());
    m_chips->setChips(shownTagChips(chips));
    // The full list is filled only while it is open, and emptied on the next rebuild after
    // closing, so its chips are not kept up to date for nobody.
    m_allChips->setChips(m_allTagsOpen ? std::move(chips) : QList<TagChipsModel::Chip>());
    // Emitted even when the chips come out the same, because the filter, its mode and the "+N
    // more" text are announced by this signal too.
    emit tagsChanged();
    emit countsChanged();
}

// Worked out anew on each call from the width, the verdict flag, the thumbnails setting and
// whether size is the sort. A change to any of these must therefore be followed by widthChanged,
// or the view keeps the old columns.
PlaylistSidebar::ColumnLayout PlaylistSidebarModel::columns() const
{
    return PlaylistSidebar::columnLayout(width(), m_anyVerdict, showThumbnails(),
                                         m_library && m_library->playlistSort() == PlaylistSort::size);
}

// Stops at the first video with a record, but a playlist without any is searched to its end each
// time. No AI controller, store or player counts as no verdict.
void PlaylistSidebarModel::checkVerdicts()
{
    AnalysisStore* store = m_ai ? m_ai->analysisStore() : nullptr;
    const QStringList& videos = m_player ? m_player->playlist() : QStringList();
    const bool any = store && std::any_of(videos.cbegin(), videos.cend(), [&](const QString& path) {
                         return store->record(path).has_value();
                     });
    // Announced only when the answer flips, since the columns depend on whether there is a record
    // at all, not on how many there are.
    if (any != m_anyVerdict) {
        m_anyVerdict = any;
        emit widthChanged();
    }
}

QString PlaylistSidebarModel::sortKey() const
{
    return m_library ? rawText(m_library->playlistSort()) : QStringLiteral("folder");
}

bool PlaylistSidebarModel::sortDescending() const
{
    return m_library && m_library->sortDescending();
}

bool PlaylistSidebarModel::showThumbnails() const
{
    return m_library && m_library->showThumbnails();
}

void PlaylistSidebarModel::setShowThumbnails(bool on)
{
    if (m_library)
        m_library->setShowThumbnails(on);
}

// ---- actions

void PlaylistSidebarModel::clearNameFilter()
{
    if (m_player)
        m_player->setNameFilter(QString());
}

void PlaylistSidebarModel::dragWidth(double translation)
{
    if (!m_library)
        return;
    // The translation is measured from where the drag began, so the starting width is kept. With a
    // start of 320 and moves of 10 and then 25, both are applied to 320; applied to the current
    // width, the first 10 would count twice.
    if (!m_widthAtDragStart)
        m_widthAtDragStart = m_library->playlistWidth();
    m_library->setPlaylistWidth(PlaylistSidebar::draggedWidth(*m_widthAtDragStart, translation));
}

void PlaylistSidebarModel::endWidthDrag()
{
    // Forgetting the start lets the next drag take the width as it is then; otherwise that drag
    // would jump back to where this one began.
    m_widthAtDragStart.reset();
    if (m_library)
        m_library->saveState();
}

// The choice is stored at once. While a tag filter is active chipsShowing stays true, so
// collapsing shows only after the filter is cleared.
void PlaylistSidebarModel::toggleTagsExpanded()
{
    m_tagsExpanded = !m_tagsExpanded;
    m_settings.setValue(QLatin1String(tagsExpandedKey), m_tagsExpanded);
    emit tagsChanged();
}

void PlaylistSidebarModel::cycleTag(const QString& tag)
{
    if (m_player)
        m_player->cycleTagFilter(tag);
}

void PlaylistSidebarModel::clearTagFilter()
{
    if (m_player)
        m_player->clearTagFilter();
}

// An unknown key is ignored. The helper compares the chosen order with the current one and settles
// the new order and direction; when it asks for no resort, nothing is stored or reordered.
void PlaylistSidebarModel::chooseSort(const QString& key)
{
    const auto chosen = playlistSortFromText(key);
    if (!m_library || !m_player || !chosen)
        return;
    const PlaylistSidebar::SortChoice choice =
        PlaylistSidebar::chooseSort(m_library->playlistSort(), m_library->sortDescending(), *chosen);
    if (!choice.resort)
        return;
    // Order and direction are stored first because the player calls below are given neither.
    m_library->setPlaylistSort(choice.sort);
    m_library->setSortDescending(choice.descending);
    // Folder order is the order the source lists its videos in: coming back to it from another
    // order reads the source again, which puts each folder's videos together again.
    if (choice.sort == PlaylistSort::folder)
        m_player->rescanPlaylist();
    else
        m_player->sortPlaylist();
}

void PlaylistSidebarModel::selectAllVisible()
{
    if (!m_app || !m_player)
        return;
    const QStringList visible = m_player->visibleVideos();
    m_app->setSelection(visible);
    // value(0) gives an empty string when no video is visible, where first() would need a
    // non-empty list.
    m_app->setSelectionAnchor(visible.value(0));
}

void PlaylistSidebarModel::selectNone()
{
    if (m_app)
        m_app->clearSelection();
}

// The form the view calls: it adds the modifier keys held now and drops the result. The other
// overload takes the keys as an argument and tells whether the click was a plain one.
void PlaylistSidebarModel::click(const QString& path)
{
    click(path, QGuiApplication::keyboardModifiers());
}

bool PlaylistSidebarModel::click(const QString& path, Qt::KeyboardModifiers modifiers)
{
    if (!m_app || !m_player)
        return false;
    // The selection changes first, whatever the keys; playback starts only when selectRow reports
    // a plain click.
    const bool plain = m_app->selectRow(path, m_player->visibleVideos(), modifiers);
    if (plain)
        m_player->playPath(path);
    return plain;
}

void PlaylistSidebarModel::hide()
{
    if (m_app)
        m_app->setShowPlaylist(false);
}

int PlaylistSidebarModel::playingRow(bool tiles) const
{
    if (!m_player || selectionCount() >= 2)
        return -1;
    const QString current = m_player->currentPathText();
    if (current.isEmpty())
        return -1;
    // Ask for the view on show: the other model does not follow the rows, so its index may be out
    // of date. The models exist whenever the player is set, as attach sets both.
    return (tiles ? m_tiles : m_rows)->indexOf(current);
}

// ---- menus

QStringList PlaylistSidebarModel::listedSelection() const
{
    QStringList selection = m_app ? m_app->selection() : QStringList();
    // A file action never reaches a video the rows do not show.
    if (!selection.isEmpty() && m_player) {
        // The set makes each lookup cheap for long lists, while removing from the selection itself
        // keeps its order: a selection of a, b, c with c and a visible becomes a, c.
        const QStringList shown = m_player->visibleVideos();
        const QSet<QString> listed(shown.cbegin(), shown.cend());
        selection.removeIf([&](const QString& path) { return !listed.contains(path); });
    }
    return selection;
}

// The videos a Files menu action works on, chosen from the listed selection and the playing video.
// The menu and trigger both use it, so what is offered and what is acted on follow the same rule.
QStringList PlaylistSidebarModel::fileTargets() const
{
    if (!m_player)
        return {};
    return PlaylistSidebar::fileTargets(listedSelection(), m_player->currentPath());
}

QList<MenuEntry> PlaylistSidebarModel::filesMenuEntries() const
{
    if (!m_library || !m_app)
        return {};
    const QStringList targets = fileTargets();
    const int selected = int(listedSelection().size());
    return PlaylistSidebar::filesMenu(targets, selected,
                                      PlaylistSidebar::allHidden(targets, m_library->hidden()));
}

// The count, rating and tags describe all the paths the menu acts on, while rowHidden looks at the
// clicked row alone.
QList<MenuEntry> PlaylistSidebarModel::rowMenuEntries(const QString& path) const
{
    if (!m_library || !m_app)
        return {};
    const QStringList paths = PlaylistSidebar::rowMenuPaths(listedSelection(), path);
    PlaylistSidebar::RowMenuInput input;
    input.count = int(paths.size());
    input.rowHidden = PlaylistSidebar::allHidden({path}, m_library->hidden());
    // Shows the highest rating among the videos: ratings of 2, 0 and 4 give 4.
    for (const QString& video : paths)
        input.rating = std::max(input.rating, m_library->getRating(video));
    for (const QString& tag : m_library->userTags()) {
        // A tag is marked as set only when all the videos have it. trigger applies the same test,
        // so the two must change together.
        const bool everyVideo = std::all_of(
            paths.begin(), paths.end(), [&](const QString& video) { return m_library->hasTag(video, tag); });
        input.tags.append({tag, everyVideo});
    }
    return PlaylistSidebar::rowMenu(input);
}

QVariantList PlaylistSidebarModel::filesMenu() const
{
    return toVariant(filesMenuEntries());
}

QVariantList PlaylistSidebarModel::rowMenu(const QString& path) const
{
    return toVariant(rowMenuEntries(path));
}

// An empty path means the Files menu, any other the menu of that row. Some actions use the whole
// list and others, such as getInfo, copyPath and rename, only the clicked row. An action that
// matches nothing is ignored.
void PlaylistSidebarModel::trigger(const QString& action, const QString& path, const QString& argument)
{
    if (!m_library || !m_app || !m_player)
        return;
    // The videos the entry acts on, worked out again now that it runs.
    const QStringList paths =
        path.isEmpty() ? fileTargets() : PlaylistSidebar::rowMenuPaths(listedSelection(), path);
    // The AI entries are tried first; true means the action was one of them and is finished.
    if (triggerAI(action, paths))
        return;
    if (action == QLatin1String("getInfo")) {
        // The selection is set before the window is requested, so the window opens with this video
        // as the selected one.
        m_app->setSelection({path});
        m_app->setSelectionAnchor(path);
        emit windowRequested(QStringLiteral("info"));
    } else if (action == QLatin1String("findMovedOrMissing")) {
        if (m_duplicates)
            m_duplicates->findMovedOrMissingFiles();
    } else if (action == QLatin1String("findMissing")) {
        if (m_duplicates)
            m_duplicates->findMissingVideos(paths);
    } else if (action == QLatin1String("findDuplicates")) {
        emit windowRequested(QStringLiteral("duplicates"));
    } else if (action == QLatin1String("reveal")) {
        // From the Files menu all targets are revealed, if there are any; from a row only that row
        // is, even when several are selected.
        if (path.isEmpty()) {
            if (!paths.isEmpty())
                revealInFileManager(paths);
        } else {
            revealInFileManager({path});
        }
    } else if (action == QLatin1String("copyPath")) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(path);
        }
    } else if (action == QLatin1String("rename")) {
        rename(path);
    } else if (action == QLatin1String("move")) {
        m_app->moveVideos(paths);
    } else if (action == QLatin1String("delete")) {
        m_app->moveToTrash(paths);
    } else if (action == QLatin1String("hide")) {
        if (m_hiddenVideos)
            m_hiddenVideos->hide(paths);
    } else if (action == QLatin1String("unhide")) {
        if (m_hiddenVideos)
            m_hiddenVideos->unhide(paths);
    } else if (action == QLatin1String("showHidden")) {
        if (m_hiddenVideos)
            m_hiddenVideos->show();
    } else if (action == QLatin1String("rate")) {
        // Text that is not a number converts to 0.
        m_library->setRating(argument.toInt(), paths);
    } else if (action == QLatin1String("toggleTag")) {
        // Tests the videos as they are now, not as they were when the menu opened. If 2 of 3 have
        // the tag it is added to all 3; if all 3 have it, it is removed from all.
        const bool everyVideo = std::all_of(paths.begin(), paths.end(), [&](const QString& video) {
            return m_library->hasTag(video, argument);
        });
        if (everyVideo)
            m_library->removeTag(argument, paths);
        else
            m_library->addTag(argument, paths);
        // A changed tag can alter which videos pass the tag filter, so the player's list is
        // refreshed afterwards.
        m_player->refreshPlaylist();
    }
}

// Only asks for the name; the file is renamed later, in the callback. The app is not tested here
// because trigger, the caller, has already done so.
void PlaylistSidebarModel::rename(const QString& path)
{
    const QString current = fileNameOf(path);
    // The name is selected without its extension, as a save panel selects it.
    const qsizetype dot = current.lastIndexOf(QLatin1Char('.'));
    // For "clip.final.mp4" the last dot is at 10, so the first 10 characters are selected. A name
    // without a dot, or with its only dot in front, such as ".clip", gives -1.
    const int selected = dot > 0 ? int(dot) : -1;
    // The dialog may answer after this model is gone, so the callback holds a guarded pointer and
    // tests it before touching any member.
    QPointer<PlaylistSidebarModel> self(this);
    m_app->dialogs()->askForTextLine(
        QStringLiteral("Rename video"), QStringLiteral("What should this file be called?"), current,
        QStringLiteral("Rename"),
        [self, path, current](const std::optional<QString>& answer) {
            // A cancelled dialog gives no answer; that and an unchanged name both leave the file
            // alone and report nothing.
            if (!self || !self->m_library || !self->m_app || !answer || *answer == current)
                return;
            const FileOutcome outcome = self->m_library->renameVideo(path, *answer);
            self->m_app->reportFileOperation(outcome.done, outcome.failed, outcome.skipped,
                                             QStringLiteral("Renamed"));
        },
        selected);
}

} // namespace brc

#include "moc_PlaylistSidebarModel.cpp"
