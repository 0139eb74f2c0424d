/*
 * Builds the sidebar's rows from the library, the player and the face store, and carries out
 * clicks, menu choices, drags and drops. Signals from these sources mostly go to scheduleRebuild,
 * which folds a burst into one rebuild; there buildRows makes a complete new list and applyRows
 * tells the view only the differences. Rows are matched by id, so ids have to be unique and
 * stable. A row's action is dispatched by activate, and its menu kind leads through menuFor to
 * entries that come back through trigger. Folder counts are taken on a worker thread and cause
 * another rebuild when they arrive.
 */
#include "LibrarySidebarModel.h"

#include "duplicates/DuplicatesController.h"
#include "library/DiskWork.h"
#include "library/HiddenLock.h"
#include "library/Library.h"
#include "library/Support.h"
#include "people/FaceStore.h"
#include "playback/PlaybackController.h"
#include "playback/VideoFolderListing.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/DialogRequests.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QVariantMap>
#include <algorithm>

namespace brc {

namespace {

using LibrarySidebar::MenuEntry;

// blockGap goes on rows that begin a block, topBlockGap on the Resume row and sectionGap on rows
// within a block. The view reads them through GapRole.
constexpr int blockGap = 16;
constexpr int topBlockGap = 6;
constexpr int sectionGap = 2;

// A path without a slash comes back whole, since lastIndexOf then gives -1 and the slice starts at
// 0.
QString lastComponent(const QString& path)
{
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

QVariantList toVariant(const QList<MenuEntry>& entries)
{
    // Indexed by the number of MenuEntry::Kind, so the order has to follow the enum: item,
    // separator, inert, submenu. A kind added or moved there needs the same change here.
    static const char* kinds[] = {"item", "separator", "inert", "submenu"};
    QVariantList list;
    list.reserve(entries.size());
    // Each entry's own entries are converted by the same function; the recursion ends at entries
    // whose list is empty, which gives an empty variant list.
    for (const MenuEntry& entry : entries)
        list.append(QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kinds[int(entry.kind)])},
                                {QStringLiteral("text"), entry.text},
                                {QStringLiteral("action"), entry.action},
                                {QStringLiteral("argument"), entry.argument},
                                {QStringLiteral("enabled"), entry.enabled},
                                {QStringLiteral("entries"), toVariant(entry.entries)}});
    return list;
}

// A person's face picture: the file of the face that stands for them, when it may be shown and
// holds an image; empty otherwise (the row then shows the person symbol).
QString facePicture(const FaceStore& faces, const FacePerson& person)
{
    if (!person.representative)
        return {};
    const QUrl url = faces.thumbnailUrl(*person.representative);
    // canRead checks that the file exists and looks like a supported image without decoding all of
    // it. This matters because it runs for every person with a picture each time the People block
    // is built.
    if (url.isEmpty() || !QImageReader(url.toLocalFile()).canRead())
        return {};
    return url.toString();
}

} // namespace

// The three sections start open when nothing is stored yet, while headings and reading groups
// start closed, because their stored text is then empty.
LibrarySidebarModel::LibrarySidebarModel(QObject* parent)
    : QAbstractListModel(parent), m_settings(QStringLiteral("Brindlecast"), QStringLiteral("Brindlecast"))
{
    m_pinnedOpen = m_settings.value(QLatin1String(pinnedOpenKey), true).toBool();
    m_recentOpen = m_settings.value(QLatin1String(recentOpenKey), true).toBool();
    m_starsOpen = m_settings.value(QLatin1String(starsOpenKey), true).toBool();
    m_openHeadings = m_settings.value(QLatin1String(openHeadingsKey), QString()).toString();
    m_rebuild.setSingleShot(true);
    // An interval of 0 fires once control is back in the event loop, so changes made in one go
    // have finished before the rows are read.
    m_rebuild.setInterval(0);
    connect(&m_rebuild, &QTimer::timeout, this, &LibrarySidebarModel::rebuild);
}

// Delegates first, so that the open states are loaded and the timer is connected before attach
// builds the first rows.
LibrarySidebarModel::LibrarySidebarModel(Library& library, PlaybackController* player, AppModel* app,
                                         QObject* parent)
    : LibrarySidebarModel(parent)
{
    attach(&library, player, app);
}

LibrarySidebarModel::~LibrarySidebarModel() = default;

QObject* LibrarySidebarModel::appObject() const
{
    return m_app;
}

// Works once. An object that is no AppModel or has no library yet is ignored and may be set again
// later, but after a library is attached every further call returns early. The signal connections
// made in attach are therefore not doubled.
void LibrarySidebarModel::setAppObject(QObject* object)
{
    auto* app = qobject_cast<AppModel*>(object);
    if (!app || m_library || !app->library())
        return;
    attach(app->library(), app->player(), app);
}

AIController* LibrarySidebarModel::ai() const
{
    return m_ai;
}

DuplicatesController* LibrarySidebarModel::duplicates() const
{
    return m_duplicates;
}

// The controller is used only when "findMissing" is triggered, so setting it needs no rebuild.
void LibrarySidebarModel::setDuplicates(DuplicatesController* controller)
{
    if (m_duplicates == controller)
        return;
    m_duplicates = controller;
    emit duplicatesChanged();
}

void LibrarySidebarModel::setAI(AIController* controller)
{
    if (m_ai == controller)
        return;
    m_ai = controller;
    emit aiChanged();
}

QObject* LibrarySidebarModel::facesObject() const
{
    return m_faces;
}

// An object of another type casts to null and so clears the store. Without a library no rebuild is
// asked for, since attach builds the rows itself later.
void LibrarySidebarModel::setFacesObject(QObject* object)
{
    auto* faces = qobject_cast<FaceStore*>(object);
    if (faces == m_faces)
        return;
    // Signals of the old store must stop reaching this model, or it would go on rebuilding for
    // people it no longer shows. The connection to the lock is untouched by this.
    if (m_faces)
        disconnect(m_faces, nullptr, this, nullptr);
    m_faces = faces;
    watchFaces();
    emit attached();
    if (m_library)
        scheduleRebuild();
}

// Needs both the library and the face store, which can arrive in either order; attach and
// setFacesObject each call it, and whichever comes second makes the connections.
void LibrarySidebarModel::watchFaces()
{
    if (!m_library || !m_faces)
        return;
    // A face picture shows only while it may be seen: a face of hidden videos stays out of sight
    // while the hidden list is locked.
    connect(m_faces, &FaceStore::peopleChanged, this, &LibrarySidebarModel::scheduleRebuild,
            Qt::UniqueConnection);
    connect(m_faces, &FaceStore::faceVideosChanged, this, &LibrarySidebarModel::scheduleRebuild,
            Qt::UniqueConnection);
    // The lock stays the same when the face store is replaced, so its connection is still there
    // from the last call. UniqueConnection keeps a second one from being added.
    connect(m_library->lock(), &HiddenLock::isUnlockedChanged, this, &LibrarySidebarModel::scheduleRebuild,
            Qt::UniqueConnection);
}

// Meant to run once per model: it connects without removing earlier connections. The player and
// the app may be null, in which case clicks that play and menu actions that need the app do
// nothing.
void LibrarySidebarModel::attach(Library* library, PlaybackController* player, AppModel* app)
{
    m_library = library;
    m_player = player;
    m_app = app;
    // A tag edit shows in the same frame as the edit itself: the rows are rebuilt at once (a
    // few milliseconds for hundreds of tags), not after the frame the edit asked for was drawn.
    // The rows show the counts, so it is the new counts that rebuild them at once; an edit whose
    // counts are not taken yet waits for the end of the turn.
    connect(m_library, &Library::tagCountsChanged, this, &LibrarySidebarModel::rebuildForTags);
    connect(m_library, &Library::tagsChanged, this, &LibrarySidebarModel::scheduleRebuild);
    for (auto signal : {&Library::groupsChanged, &Library::factsChanged, &Library::hiddenChanged,
                        &Library::sessionChanged, &Library::profileOpenChanged})
        connect(m_library, signal, this, &LibrarySidebarModel::scheduleRebuild);
    for (auto signal : {&Library::recentChanged, &Library::pinnedChanged}) {
        connect(m_library, signal, this, &LibrarySidebarModel::scheduleRebuild);
        // A change of the folder lists needs both slots: the rebuild shows the new rows, and
        // refreshFolderInfo has any folder without a count walked.
        connect(m_library, signal, this, &LibrarySidebarModel::refreshFolderInfo);
    }
    connect(m_library, &Library::librarySidebarWidthChanged, this, &LibrarySidebarModel::widthChanged);
    connect(m_library, &Library::facesEnabledChanged, this, &LibrarySidebarModel::scheduleRebuild);
    watchFaces();
    if (m_player) {
        // The play mode, root and name are set after the playlist announces itself; the rebuild
        // runs once the whole change is done.
        for (auto signal : {&PlaybackController::playlistChanged, &PlaybackController::currentChanged,
                            &PlaybackController::rowsChanged})
            connect(m_player, signal, this, &LibrarySidebarModel::scheduleRebuild);
        connect(m_player, &PlaybackController::playlistChanged, this, &LibrarySidebarModel::recountAroundPlaylist);
    }
    emit attached();
    emit widthChanged();
    // The rows come first so that the sidebar is filled at once; folders appear without a number
    // until storeCounts brings the counts in.
    rebuild();
    refreshFolderInfo();
}

// ---- rows

int LibrarySidebarModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is one of its rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LibrarySidebarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return row.kind;
    case RowIdRole:
        return row.id;
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case TipRole:
        return row.tip;
    case IconRole:
        return row.icon;
    case CurrentRole:
        return row.current;
    case EnabledRole:
        return row.enabled;
    case ChevronRole:
        // The chevron is kept as a bare icon name and becomes a URL only here, whereas row.icon
        // already holds a full URL. An empty name stays empty, so rows that cannot be folded have
        // no chevron.
        return row.chevron.isEmpty() ? QString()
                                     : QStringLiteral("qrc:/icons/") + row.chevron + QStringLiteral(".svg");
    case DimmedRole:
        return row.dimmed;
    case GapRole:
        return row.gap;
    case SubjectRole:
        return row.subject;
    case PinnedIndexRole:
        return row.pinnedIndex;
    case MenuRole:
        return row.menu;
    case PictureRole:
        return row.picture;
    default:
        return {};
    }
}

QHash<int, QByteArray> LibrarySidebarModel::roleNames() const
{
    // These are the names that the view's delegates bind to, so renaming one breaks the view
    // without a compile error. EnabledRole goes out as "clickable", not as "enabled", which is
    // already a property of QML items.
    return {{KindRole, "kind"},         {RowIdRole, "rowId"},     {TitleRole, "title"},
            {TipRole, "tip"},           {IconRole, "iconSource"}, {CurrentRole, "current"},
            {EnabledRole, "clickable"}, {ChevronRole, "chevron"}, {DimmedRole, "dimmed"},
            {GapRole, "gap"},           {SubjectRole, "subject"}, {PinnedIndexRole, "pinnedIndex"},
            {MenuRole, "menu"},         {PictureRole, "picture"}};
}

// The index holds only until the next rebuild, which can insert or remove rows above it; the id is
// what stays. An unknown id gives -1.
int LibrarySidebarModel::indexOfRow(const QString& id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return int(i);
    return -1;
}

// Notes and block titles are left out because they have no action. A header counts even when its
// section is empty and it is disabled.
bool LibrarySidebarModel::takesKeys(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return false;
    const QString& kind = m_rows[row].kind;
    return kind == QLatin1String("row") || kind == QLatin1String("header") ||
           kind == QLatin1String("openFolder");
}

void LibrarySidebarModel::holdOrder(bool held)
{
    // Does nothing when the state is already as asked, so a repeated hold keeps the first snapshot
    // instead of replacing it with a newer order.
    if (held == m_heldRecent.has_value() || !m_library)
        return;
    if (held) {
        m_heldRecent = m_library->recent();
        return;
    }
    // Letting go needs a rebuild of its own: changes held back meanwhile have no further signal to
    // bring them in.
    m_heldRecent.reset();
    scheduleRebuild();
}

void LibrarySidebarModel::scheduleRebuild()
{
    // Starting a running timer restarts it, so any number of calls before the event loop gets its
    // turn end in a single rebuild.
    m_rebuild.start();
}

void LibrarySidebarModel::rebuildForTags()
{
    // The first tag change of an event-loop turn is shown at once; the rest of the turn (a loop
    // that tags video after video) is folded into one rebuild after it.
    if (m_rebuiltThisTurn) {
        scheduleRebuild();
        return;
    }
    m_rebuiltThisTurn = true;
    // The flag is cleared by a zero timer, so the next turn's first change is shown at once again.
    // When a loop tags 100 videos and each one signals, the first signal rebuilds directly and the
    // other 99 share one scheduled rebuild.
    QTimer::singleShot(0, this, [this] { m_rebuiltThisTurn = false; });
    rebuild();
}

void LibrarySidebarModel::rebuild()
{
    // This rebuild reads the current state, so one still waiting on the timer would only repeat
    // it.
    m_rebuild.stop();
    QList<Row> rows = buildRows();
    // While held, rows that would come, go or change places (the Resume row going as the clicked
    // folder starts) wait for the pointer to move; the rows on show take their new texts and marks
    // at once.
    if (m_heldRecent) {
        const bool sameRows = std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), m_rows.cend(),
                                         [](const Row& a, const Row& b) { return a.id == b.id; });
        if (!sameRows) {
            // Maps each new id to its position, so the held rows can be updated in one pass
            // instead of searching the new list for each of them.
            QHash<QString, qsizetype> newAt;
            for (qsizetype i = 0; i < rows.size(); ++i)
                newAt.insert(rows[i].id, i);
            QList<Row> held = m_rows;
            // Goes by the rows on show, not by the new ones. With Resume, A, B on show and a new
            // list of A, B, all three stay: A and B take their new contents, and Resume keeps its
            // old ones until the hold ends.
            for (Row& row : held)
                if (const auto found = newAt.constFind(row.id); found != newAt.cend())
                    row = rows[*found];
            rows = std::move(held);
        }
    }
    applyRows(std::move(rows));
    // Hiding is allowed only while a playlist has something in it. The result is cached so that
    // the signal goes out on a real change, not on each rebuild.
    const bool canHide = m_player && !m_player->playlist().isEmpty();
    if (canHide != m_canHide) {
        m_canHide = canHide;
        emit canHideChanged();
    }
}

bool LibrarySidebarModel::sectionOpen(const QString& section) const
{
    if (section == QLatin1String("pinned"))
        return m_pinnedOpen;
    if (section == QLatin1String("recent"))
        return m_recentOpen;
    // Any key other than "pinned" and "recent" means the stars section, the same fallback that
    // toggle uses.
    return m_starsOpen;
}

QList<LibrarySidebarModel::Row> LibrarySidebarModel::buildRows() const
{
    using namespace LibrarySidebar;
    // Rows are appended in the order they appear on screen. The function changes no member, which
    // lets rebuild compare its result with the rows on show before taking it over.
    QList<Row> rows;
    if (!m_library)
        return rows;
    const Library& library = *m_library;
    // Without a player the mode is folder but the root is empty, and isCurrentFolder needs both,
    // so no row is marked as current.
    const PlayMode mode = m_player ? m_player->mode() : PlayMode::folder;
    const std::optional<QString> root = m_player ? m_player->root() : std::nullopt;
    const std::optional<QString> tagName = m_player ? m_player->tagName() : std::nullopt;
    const QHash<QString, int>& tagCounts = library.tagCounts();

    auto labelled = [](Row row, const QString& icon, bool current, const QString& title,
                       const QString& picture = {}) {
        // Fills in only the four fields that depend on the label; id, subject, menu and action
        // stay as the caller set them. A tip has to be set by the caller as well.
        const RowLabel label = rowLabel(picture, icon, current, title);
        row.icon = label.iconSource;
        row.picture = label.iconIsPicture;
        row.current = label.current;
        row.title = label.title;
        return row;
    };

    // The top block.
    rows.append(Row{.kind = QStringLiteral("openFolder"),
                    .id = QStringLiteral("openFolder"),
                    .title = QStringLiteral("Open Folder…"),
                    .icon = QStringLiteral("qrc:/icons/folder-outline.svg"),
                    .action = QStringLiteral("chooseFolder")});
    // The row is absent when there is nothing to resume or that video is already loaded. Its
    // action ignores the subject and asks the player to resume the session.
    const std::optional<QString> resume = resumeTarget(library.getResumePath(library.session()),
                                                       m_player ? m_player->currentPath() : std::nullopt);
    if (resume)
        rows.append(labelled(Row{.kind = QStringLiteral("row"),
                                 .id = QStringLiteral("resume"),
                                 .tip = *resume,
                                 .gap = topBlockGap,
                                 .subject = *resume,
                                 .action = QStringLiteral("resume")},
                             QStringLiteral("play-circle-outline"), false,
                             QStringLiteral("Resume ") + lastComponent(*resume)));

    // The three collapsible sections.
    auto section = [&](const QString& key, const QString& title, int count, const QString& emptyText) {
        const bool open = sectionOpen(key);
        const Header header = sectionHeader(title, count, open);
        // The subject is the bare key and the id has the "section:" prefix; toggle tells sections
        // from groups by the id and then finds the flag by the subject.
        rows.append(Row{.kind = QStringLiteral("header"),
                        .id = QStringLiteral("section:") + key,
                        .title = header.text,
                        .tip = header.tip,
                        .enabled = header.enabled,
                        .chevron = header.chevron,
                        .dimmed = header.dimmed,
                        .gap = blockGap,
                        .subject = key,
                        .action = QStringLiteral("toggle")});
        // The hint for an empty section is shown whether the section is stored as open or closed,
        // since its header cannot be clicked to reveal it.
        if (count <= 0)
            rows.append(Row{.kind = QStringLiteral("note"),
                            .id = QStringLiteral("empty:") + key,
                            .title = emptyText,
                            .gap = sectionGap});
        // Tells the caller whether to add the section's rows; the header has been appended in
        // either case.
        return count > 0 && open;
    };
    auto folderRow = [&](const QString& folder, bool pinned, int position) {
        // None until the folder has been walked, so the title first reads "Trips" and later "Trips
        // (12)". Hidden videos are taken off here, not in the stored count, so hiding one needs no
        // new walk of the disk.
        const std::optional<int> count = folderCount(m_counts, folder, library.hidden());
        // A folder can be both pinned and recent, and the id prefix keeps its two rows apart. The
        // position is the index in the pinned list that a drag refers to; recent rows pass -1.
        return labelled(Row{.kind = QStringLiteral("row"),
                            .id = (pinned ? QStringLiteral("pinned:") : QStringLiteral("recent:")) + folder,
                            .tip = folder,
                            .gap = sectionGap,
                            .subject = folder,
                            .pinnedIndex = position,
                            .menu = pinned ? QStringLiteral("pinned") : QStringLiteral("folder"),
                            .action = QStringLiteral("folder")},
                        pinned ? QStringLiteral("folder-outline") : QStringLiteral("history"),
                        isCurrentFolder(mode, root, folder), folderTitle(folder, count));
    };

    const QStringList& pinned = library.pinned();
    if (section(QStringLiteral("pinned"), QStringLiteral("Pinned"), int(pinned.size()),
                QStringLiteral("Right-click a recent folder to pin it here.")))
        for (qsizetype i = 0; i < pinned.size(); ++i)
            rows.append(folderRow(pinned[i], true, int(i)));
    // While the order is held, folders still recent keep their places even if the library has
    // moved one to the top.
    const QStringList recent = m_heldRecent ? LibrarySidebar::heldOrder(*m_heldRecent, library.recent())
                                            : library.recent();
    if (section(QStringLiteral("recent"), QStringLiteral("Recent"), int(recent.size()),
                QStringLiteral("Folders you open show up here.")))
        for (const QString& folder : recent)
            rows.append(folderRow(folder, false, -1));
    // The number in this header is the sum of rated videos, not the number of rows below it: four
    // videos at 3 stars and two at 5 give "Stars (6)" above two rows.
    if (section(QStringLiteral("stars"), QStringLiteral("Stars"), starsCount(tagCounts),
                QStringLiteral("Rate a video 1–5 stars and it shows up here.")))
        for (int rating = 5; rating >= 1; --rating)
            if (const auto star = starRow(rating, tagCounts))
                rows.append(labelled(Row{.kind = QStringLiteral("row"),
                                         .id = QStringLiteral("star:") + star->label,
                                         .tip = star->tip,
                                         .gap = sectionGap,
                                         .subject = star->label,
                                         .menu = QStringLiteral("tag"),
                                         .action = QStringLiteral("name")},
                                     {}, isCurrentName(mode, tagName, star->label, Qt::CaseInsensitive),
                                     star->title));

    // Groups: the tags under each heading, later the readings.
    const QStringList openKeys = openGroupKeys(m_openHeadings);
    auto group = [&](const QString& name, bool reading, const QStringList& entries) {
        // The key, not the name, is the subject, because toggle writes the subject into the stored
        // list of open groups.
        const QString key = groupKey(name, reading);
        const bool open = openKeys.contains(key);
        const Header header = groupHeader(name, int(entries.size()), open);
        rows.append(Row{.kind = QStringLiteral("header"),
                        .id = QStringLiteral("group:") + key,
                        .title = header.text,
                        .tip = header.tip,
                        .chevron = header.chevron,
                        .gap = blockGap,
                        .subject = key,
                        .action = QStringLiteral("toggle")});
        // A closed group costs only its header; the videos of its entries are not counted until it
        // is open.
        if (!open)
            return;
        const QString icon = headingIcon(name);
        for (const QString& entry : entries) {
            const QString title = countForm(entry, library.countVideos(entry));
            // The id includes the group's key because one value can appear under several groups.
            // The subject is the bare entry, which is what gets played and what the menu acts on.
            rows.append(labelled(Row{.kind = QStringLiteral("row"),
                                     .id = (reading ? QStringLiteral("reading:") : QStringLiteral("tag:")) +
                                           key + u'\n' + entry,
                                     .tip = title,
                                     .gap = sectionGap,
                                     .subject = entry,
                                     .menu = reading ? QStringLiteral("reading") : QStringLiteral("tag"),
                                     .action = QStringLiteral("name")},
                                 icon, isCurrentName(mode, tagName, entry, Qt::CaseSensitive), title));
        }
    };

    // A tag that names a person is shown in the People block alone.
    const FaceStore* faces = m_faces;
    // Without a face store the set is empty, and tags are then divided by heading alone.
    const QSet<QString> people = personNames(faces ? faces->names() : QStringList());
    const QStringList plain = library.plainTags();
    for (const HeadingGroup& heading : headingGroups(plain, library.groups(), people))
        group(heading.heading, false, heading.tags);

    // Uses the same three inputs as the headings above, so a tag shown there cannot turn up here
    // again.
    const QStringList loose = ungroupedTags(plain, library.groups(), people);
    if (!loose.isEmpty()) {
        rows.append(Row{.kind = QStringLiteral("title"),
                        .id = QStringLiteral("tagsBlock"),
                        .title = QStringLiteral("Tags"),
                        .gap = blockGap});
        for (const QString& tag : loose) {
            const QString title = countForm(tag, tagCounts.value(tag, 0));
            rows.append(labelled(Row{.kind = QStringLiteral("row"),
                                     .id = QStringLiteral("loose:") + tag,
                                     .tip = title,
                                     .gap = sectionGap,
                                     .subject = tag,
                                     .menu = QStringLiteral("tag"),
                                     .action = QStringLiteral("name")},
                                 QStringLiteral("tag-outline"),
                                 isCurrentName(mode, tagName, tag, Qt::CaseSensitive), title));
        }
    }

    // Reading groups share the code for headings; the true argument gives them the "fact:" key,
    // the "reading:" ids and the menu for values that are not tags.
    for (const ReadingSection& reading : library.readingSections())
        group(reading.title, true, reading.values);

    // People: the named people of the open profile, then the way to add one.
    if (library.facesEnabled() && faces) {
        rows.append(Row{.kind = QStringLiteral("title"),
                        .id = QStringLiteral("peopleBlock"),
                        .title = QStringLiteral("People"),
                        .gap = blockGap});
        std::vector<FacePerson> sorted = faces->people();
        // Folding case first makes "anna" and "Anna" compare as equal, and the stable sort leaves
        // such pairs in the store's order, so they do not swap between rebuilds.
        std::stable_sort(sorted.begin(), sorted.end(), [](const FacePerson& a, const FacePerson& b) {
            return QString::localeAwareCompare(a.name.toCaseFolded(), b.name.toCaseFolded()) < 0;
        });
        for (const FacePerson& person : sorted) {
            const QString title = countForm(person.name, tagCounts.value(person.name, 0));
            // A person's row plays by name just like a tag row. The account symbol is passed as
            // the fallback for when facePicture returns nothing.
            rows.append(labelled(Row{.kind = QStringLiteral("row"),
                                     .id = QStringLiteral("person:") + person.name,
                                     .tip = QStringLiteral("Play every video with %1 in it").arg(person.name),
                                     .gap = sectionGap,
                                     .subject = person.name,
                                     .menu = QStringLiteral("person"),
                                     .action = QStringLiteral("name")},
                                 QStringLiteral("account-circle-outline"),
                                 isCurrentName(mode, tagName, person.name, Qt::CaseSensitive), title,
                                 facePicture(*faces, person)));
        }
        // Has neither a subject nor a menu kind, so menuFor gives it an empty menu.
        rows.append(labelled(
            Row{.kind = QStringLiteral("row"),
                .id = QStringLiteral("addPerson"),
                .tip = QStringLiteral("Add a person from a video or photo — the app finds them everywhere"),
                .gap = sectionGap,
                .action = QStringLiteral("openPeople")},
            QStringLiteral("account"), false, QStringLiteral("Add Person…")));
    }
    return rows;
}

void LibrarySidebarModel::applyRows(QList<Row> rows)
{
    // Keep the rows both lists share at their two ends, so the view keeps its delegates and its
    // scroll position; only the middle is replaced.
    qsizetype front = 0;
    const qsizetype common = std::min(m_rows.size(), rows.size());
    while (front < common && m_rows[front].id == rows[front].id)
        ++front;
    qsizetype back = 0;
    // The limit common - front keeps the two ends from claiming the same row twice. Going from [A,
    // A2, B] to [A, B], front is 1 and back is 1, which leaves only A2 in the old middle and
    // nothing in the new one.
    while (back < common - front && m_rows[m_rows.size() - 1 - back].id == rows[rows.size() - 1 - back].id)
        ++back;

    auto refresh = [&](qsizetype from, qsizetype to, qsizetype offset) {
        // Rows [from, to) of the new list, which stand at index + offset in the old list.
        for (qsizetype i = from; i < to; ++i) {
            // Rows with equal ids can still differ in count, mark or tip. Skipping equal ones
            // spares the view updates for rows that look the same.
            if (m_rows[i] == rows[i + offset])
                continue;
            m_rows[i] = rows[i + offset];
            emit dataChanged(index(int(i)), index(int(i)));
        }
    };
    // Done before any row is removed or inserted, while the front rows have the same index in both
    // lists.
    refresh(0, front, 0);

    const qsizetype oldMiddle = m_rows.size() - front - back;
    const qsizetype newMiddle = rows.size() - front - back;
    if (oldMiddle > 0) {
        // Qt takes an inclusive last index here, hence the -1, and the list may change only
        // between the begin and end calls. An empty range is not allowed, which is why the size is
        // tested first.
        beginRemoveRows({}, int(front), int(front + oldMiddle - 1));
        m_rows.remove(front, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(front), int(front + newMiddle - 1));
        // Makes room with blank rows and fills them before endInsertRows, so the view does not
        // read a blank one.
        m_rows.insert(front, newMiddle, Row());
        for (qsizetype i = 0; i < newMiddle; ++i)
            m_rows[front + i] = std::move(rows[front + i]);
        endInsertRows();
    }
    // Both lists now have the same length, so the shared end lines up without an offset. It starts
    // after the middle because those entries of `rows` have been moved from.
    refresh(front + newMiddle, m_rows.size(), 0);
}

// ---- folder counts

void LibrarySidebarModel::refreshFolderInfo()
{
    if (!m_library)
        return;
    // A folder that is both recent and pinned is listed once, so it is not walked twice.
    QStringList folders = m_library->recent();
    for (const QString& folder : m_library->pinned())
        if (!folders.contains(folder))
            folders.append(folder);
    // Stops when the lists are exactly as before. A mere change of order passes this test, but
    // then no folder is without a count and nothing is walked.
    if (folders == m_countedList)
        return;
    m_countedList = folders;

    QStringList toCount;
    // Only folders without a count are walked. Counts are kept when a folder leaves the lists, so
    // one that returns shows its old number at once.
    for (const QString& folder : std::as_const(folders))
        if (!m_counts.contains(folder))
            toCount.append(folder);
    countInBackground(toCount);
}

void LibrarySidebarModel::recountAroundPlaylist()
{
    const std::optional<QString> root =
        m_player && m_player->mode() == PlayMode::folder ? m_player->root() : std::nullopt;
    const qsizetype size = m_player ? m_player->playlist().size() : 0;
    // A folder opened again may have changed on disk since it was counted; one that stays open
    // changes when its playlist gains or loses videos.
    const bool changed = root && (root != m_playlistRoot || size != m_playlistSize);
    // The new root and size are remembered even when nothing is recounted, so the next signal is
    // compared with the latest state and not with an older one.
    m_playlistRoot = root;
    m_playlistSize = size;
    if (!changed)
        return;
    // Picks the folder itself, those above it and those below it, since their counts include the
    // same videos. For root "/v/trips", both "/v" and "/v/trips/2020" match; the added slash keeps
    // "/v/trips2" out.
    const QString below = *root + u'/';
    QStringList toCount;
    for (const QString& folder : std::as_const(m_countedList))
        if (folder == *root || below.startsWith(folder + u'/') || folder.startsWith(below))
            toCount.append(folder);
    countInBackground(toCount);
}

void LibrarySidebarModel::countInBackground(const QStringList& folders)
{
    QStringList toCount;
    // A folder whose walk is still running is not queued a second time; storeCounts takes it out
    // of m_counting when the result is in.
    for (const QString& folder : folders)
        if (!m_counting.contains(folder))
            toCount.append(folder);
    if (toCount.isEmpty())
        return;
    // Marked before the work starts, so that a second request in the same turn already finds the
    // folders taken.
    for (const QString& folder : std::as_const(toCount))
        m_counting.insert(folder);

    // Folder trees may be large or on a share: they are walked on a worker thread, and what
    // comes back is stored even when the folder lists changed meanwhile.
    QPointer<LibrarySidebarModel> self(this);
    // The worker uses only its own copy of the folder list. The model may be destroyed during a
    // long walk, so `self` is looked at only after the queued call has brought the result back to
    // the application object's thread.
    runDiskWork(DiskWork::folderCounts, [self, toCount] {
        QHash<QString, int> found;
        for (const QString& folder : toCount)
            found.insert(folder, countVideos(folder));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, found] {
                if (self)
                    self->storeCounts(found);
            },
            Qt::QueuedConnection);
    });
}

void LibrarySidebarModel::storeCounts(const QHash<QString, int>& found)
{
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        // Overwrites the number from an earlier walk. Folders no longer on the lists are stored
        // too, ready for when they come back.
        m_counts.insert(it.key(), it.value());
        m_counting.remove(it.key());
    }
    scheduleRebuild();
}

// ---- width and the Hide button

double LibrarySidebarModel::width() const
{
    const auto width = m_library ? m_library->librarySidebarWidth() : std::nullopt;
    // Falls back to the default while there is no library or no stored width; the default itself
    // is not written to the library.
    return width.value_or(LibrarySidebar::defaultWidth);
}

bool LibrarySidebarModel::canHide() const
{
    return m_canHide;
}

void LibrarySidebarModel::dragWidth(double translation)
{
    if (!m_library)
        return;
    // The translation is measured from the start of the drag, so the starting width is fixed on
    // the first call. From 250, translations of 30 and then 50 give 280 and 300; adding each to
    // the current width would give 330. A translation of -100 stops at 200.
    const double start = m_widthAtDragStart.value_or(width());
    m_widthAtDragStart = start;
    m_library->setLibrarySidebarWidth(
        std::clamp(start + translation, LibrarySidebar::minimumWidth, LibrarySidebar::maximumWidth));
}

void LibrarySidebarModel::endWidthDrag()
{
    // Forgetting the start makes the next drag begin from the width then in force. The state is
    // saved here, once per drag, instead of on every move.
    m_widthAtDragStart.reset();
    if (m_library)
        m_library->saveState();
}

void LibrarySidebarModel::hide()
{
    // Checked again here, so a call made while the button is unavailable has no effect.
    if (m_app && canHide())
        m_app->setShowLibrary(false);
}

// ---- clicks and menus

void LibrarySidebarModel::activate(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // A copy, not a reference: toggle rebuilds the rows, and opening something can do so too,
    // which would change the row while its fields are still being read.
    const Row row = m_rows[index];
    if (row.action == QLatin1String("chooseFolder"))
        emit chooseFolderRequested();
    else if (row.action == QLatin1String("openPeople"))
        emit openPeopleRequested();
    else if (row.action == QLatin1String("toggle"))
        toggle(row);
    else if (!m_player)
        return;
    else if (row.action == QLatin1String("resume"))
        m_player->resumeSession();
    else if (row.action == QLatin1String("folder"))
        m_player->openFolder(row.subject);
    else if (row.action == QLatin1String("name"))
        playName(row.subject);
}

void LibrarySidebarModel::toggle(const Row& row)
{
    if (!row.enabled)
        return;
    // Group and section headers share the "toggle" action, and the id prefix decides between the
    // stored list of keys and one of the three flags.
    if (row.id.startsWith(QLatin1String("group:"))) {
        const QString key = row.subject;
        const bool open = LibrarySidebar::openGroupKeys(m_openHeadings).contains(key);
        m_openHeadings = LibrarySidebar::withGroupOpen(m_openHeadings, key, !open);
        m_settings.setValue(QLatin1String(openHeadingsKey), m_openHeadings);
    } else {
        // Picks the flag and its settings key as a pair, so the value flipped and the value stored
        // cannot belong to different sections.
        auto [flag, key] = row.subject == QLatin1String("pinned")   ? std::pair(&m_pinnedOpen, pinnedOpenKey)
                           : row.subject == QLatin1String("recent") ? std::pair(&m_recentOpen, recentOpenKey)
                                                                    : std::pair(&m_starsOpen, starsOpenKey);
        *flag = !*flag;
        m_settings.setValue(QLatin1String(key), *flag);
    }
    // Rebuilds directly instead of through the timer, so the rows respond to the click at once.
    rebuild();
}

void LibrarySidebarModel::playName(const QString& name)
{
    if (m_player)
        m_player->openTag(name);
}

QVariantList LibrarySidebarModel::menuFor(int index) const
{
    using namespace LibrarySidebar;
    // The menu is made when it is asked for, so it reflects the pinned folders and headings of
    // that moment. Rows without a menu kind, headers among them, get an empty list.
    if (!m_library || index < 0 || index >= m_rows.size())
        return {};
    const Row& row = m_rows[index];
    if (row.menu == QLatin1String("folder") || row.menu == QLatin1String("pinned"))
        return toVariant(folderMenu(row.subject, row.menu == QLatin1String("pinned"), m_library->pinned()));
    if (row.menu == QLatin1String("tag"))
        return toVariant(tagMenu(row.subject, m_library->headingNames(), m_library->groups()));
    if (row.menu == QLatin1String("reading"))
        return toVariant(readingMenu(row.subject));
    if (row.menu == QLatin1String("person"))
        return toVariant(personMenu(row.subject));
    return {};
}

// `subject` is the row the menu was opened on and `argument` comes from the chosen entry. The two
// differ for "fileUnder", where the subject is the tag and the argument the heading. An unknown
// action does nothing.
void LibrarySidebarModel::trigger(const QString& action, const QString& subject, const QString& argument)
{
    if (!m_library)
        return;
    Library& library = *m_library;
    if (action == QLatin1String("play")) {
        playName(subject);
    } else if (action == QLatin1String("pin")) {
        library.pinFolder(subject);
    } else if (action == QLatin1String("unpin")) {
        QStringList pinned = library.pinned();
        pinned.removeAll(subject);
        library.setPinned(pinned);
        library.saveState();
    } else if (action == QLatin1String("fileUnder")) {
        library.setHeading(argument, {subject});
    } else if (action == QLatin1String("noHeading")) {
        // No heading takes the tag out of its group; it then shows among the loose tags, unless it
        // names a person.
        library.setHeading(std::nullopt, {subject});
    } else if (!m_app) {
        // The branches above work with the library and the player alone. The ones below, and the
        // helpers they call, use m_app without checking it again.
        return;
    } else if (action == QLatin1String("newHeading")) {
        askForNewHeading(subject);
    } else if (action == QLatin1String("train")) {
        // The videos are collected here from all stored tags, ignoring case, so "anna" and "Anna"
        // train together.
        trainFrom(LibrarySidebar::videosCarrying(library.tags().toStore(), subject),
                  LibrarySidebar::trainingLabel(subject));
    } else if (action == QLatin1String("trainFolder")) {
        trainFrom(m_app->taggedPaths(subject), QStringLiteral("from this folder"));
    } else if (action == QLatin1String("autoTag")) {
        m_app->openAutoTag(subject);
    } else if (action == QLatin1String("findMissing")) {
        // The moved-files search over this folder alone; its panel opens in the playlist sidebar,
        // which comes on screen for it, with or without a playlist.
        if (m_duplicates) {
            // The folder is set before the scan is started, so the search is already limited when
            // it begins.
            m_duplicates->scopeMovedScanToFolder(subject);
            m_app->setShowPlaylist(true);
            m_duplicates->startMovedScan();
        }
    } else if (action == QLatin1String("tagAll")) {
        m_app->tagAllInFolder(subject);
    } else if (action == QLatin1String("gather")) {
        m_app->gatherTag(subject);
    } else if (action == QLatin1String("rename")) {
        m_app->renameTag(subject);
    } else if (action == QLatin1String("takeOff")) {
        m_app->takeTagOff(subject);
    }
}

void LibrarySidebarModel::trainFrom(const QStringList& videos, const QString& label)
{
    // Readiness comes first, so that a feature which is not set up ends the action before the
    // notice about missing videos could appear.
    if (!m_ai || !m_ai->ensureFeatureReady(AICapability::Feature::tags))
        return;
    // The AI controller trains on the whole library when it is handed no videos.
    if (videos.isEmpty()) {
        // Stopping here keeps a request for one tag or folder from turning into training on
        // everything. The label completes the sentence, as in "Nothing to train on from this
        // folder".
        m_app->showNotice(QStringLiteral("Nothing to train on ") + label,
                          QStringLiteral("No tagged video is there to learn from."));
        return;
    }
    m_ai->trainTags(videos, label);
}

void LibrarySidebarModel::askForNewHeading(const QString& tag)
{
    DialogRequests::Alert alert;
    alert.message = QStringLiteral("New heading");
    alert.informativeText = LibrarySidebar::newHeadingQuestion(tag);
    alert.confirmTitle = QStringLiteral("OK");
    alert.field = QString();
    alert.fieldWidth = 240;
    // The answer comes through a callback, possibly after this model is gone, so the pointer is
    // tested before use. A dialog closed without an answer files nothing.
    QPointer<LibrarySidebarModel> self(this);
    m_app->dialogs()->ask(alert, [self, tag](std::optional<QString> answer) {
        if (self && answer)
            self->fileUnderNewHeading(tag, *answer);
    });
}

void LibrarySidebarModel::fileUnderNewHeading(const QString& tag, const QString& answer)
{
    if (!m_library)
        return;
    // A blank answer gives no heading and leaves the tag where it was, instead of filing it under
    // an empty name.
    if (const auto heading = LibrarySidebar::headingFromAnswer(answer))
        m_library->setHeading(*heading, {tag});
}

void LibrarySidebarModel::dropOnPinned(const QString& text, int target)
{
    // Clamping before the conversion to int keeps a huge number from wrapping onto a real row:
    // 4294967296 would typically become 0, the first folder, but is held at the largest int
    // instead. Anything below -1 becomes -1. Text that is not a number is ignored.
    if (const auto from = LibrarySidebar::parseDropIndex(text.toUtf8()))
        movePinned(int(std::clamp<qint64>(*from, -1, std::numeric_limits<int>::max())), target);
}

void LibrarySidebarModel::movePinned(int from, int to)
{
    if (!m_library)
        return;
    // Both positions are handed to moveItem as they are. The resulting list is saved right away,
    // so the new order does not depend on a later save.
    m_library->setPinned(moveItem(m_library->pinned(), from, to));
    m_library->saveState();
}

} // namespace brc

#include "moc_LibrarySidebarModel.cpp"
