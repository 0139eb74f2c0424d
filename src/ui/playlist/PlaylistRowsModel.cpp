/*
 * Keeps a list of row identities that mirrors the player's rows and answers the other roles from
 * the library, the player and small local copies. Changes of the row list go through sync(), which
 * turns the difference into row removals and insertions or a reset. The selection and the current
 * video are held as copies, so that a change can be compared with the old state and only the rows
 * concerned are announced. Dates and sizes arrive later through loadInfo(), and data() only reads
 * what has been stored.
 */
#include "PlaylistRowsModel.h"

#include "PlaylistSidebar.h"
#include "PosterQueue.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "playback/PlaybackController.h"
#include "ui/shared/AppModel.h"

namespace brc {

namespace {

// More ranges than this make one reset rather than a long run of row changes.
constexpr qsizetype maxChangeRanges = 64;

// The leading "#" is the one thing that tells a heading from a video path in m_ids, so the other
// methods test it before they treat an identity as a path.
bool isHeadingId(const QString& id)
{
    return id.startsWith(u'#');
}

QString lastComponent(const QString& path)
{
    // With no slash lastIndexOf gives -1, so the slice starts at 0 and the whole text comes back.
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

} // namespace

PlaylistRowsModel::PlaylistRowsModel(Library& library, PlaybackController& player, AppModel* app,
                                     bool videosOnly, QObject* parent)
    : QAbstractListModel(parent), m_library(library), m_player(player), m_app(app), m_videosOnly(videosOnly)
{
    m_ids = currentIds();
    m_current = m_player.currentPathText();
    if (m_app) {
        const QStringList& selection = m_app->selection();
        m_selected = QSet<QString>(selection.cbegin(), selection.cend());
        connect(m_app, &AppModel::selectionChanged, this, &PlaylistRowsModel::followSelection);
    }
    connect(&m_player, &PlaybackController::rowsChanged, this, &PlaylistRowsModel::sync);
    connect(&m_player, &PlaybackController::currentChanged, this, &PlaylistRowsModel::followCurrent);
    // This handler does not work out which rows are concerned, so the role is announced for the
    // whole list; the same goes for the tag and duplicate handlers below.
    connect(&m_player, &PlaybackController::problemsChanged, this, [this] { changeRole({ProblemRole}); });
    connect(&m_library, &Library::tagsChanged, this, [this] {
        // The tip and the number of fitting chips are computed from the tags, so they have to be
        // announced along with them.
        changeRole({RatingRole, TagsRole, TagsTipRole, TagsFittingRole});
    });
    connect(&m_library, &Library::indexRevisionChanged, this, [this] { changeRole({DuplicateRole}); });
}

int PlaylistRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

QHash<int, QByteArray> PlaylistRowsModel::roleNames() const
{
    return {{KindRole, "kind"},
            {RowIdRole, "rowId"},
            {PathRole, "path"},
            {NameRole, "name"},
            {HeadingRole, "heading"},
            {CurrentRole, "current"},
            {SelectedRole, "selected"},
            {RatingRole, "rating"},
            {TagsRole, "tags"},
            {TagsTipRole, "tagsTip"},
            {ProblemRole, "problem"},
            {DuplicateRole, "duplicate"},
            {DateRole, "date"},
            {SizeRole, "size"},
            {PosterRole, "poster"},
            {BigPosterRole, "bigPoster"},
            {TagsFittingRole, "tagsFitting"}};
}

QVariant PlaylistRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return {};
    const QString& id = m_ids[index.row()];
    const bool heading = isHeadingId(id);
    switch (role) {
    case KindRole:
        return heading ? QStringLiteral("heading") : QStringLiteral("video");
    case RowIdRole:
        return id;
    case PathRole:
        return heading ? QString() : id;
    case NameRole:
        return heading ? QString() : lastComponent(id);
    case HeadingRole:
        return heading ? id.sliced(1) : QString();
    case CurrentRole:
        return !heading && id == m_current;
    case SelectedRole:
        return !heading && m_selected.contains(id);
    case RatingRole:
        return heading ? 0 : m_library.getRating(id);
    case TagsRole:
        return heading ? QStringList() : m_library.getTags(id);
    case TagsTipRole:
        return heading ? QString() : m_library.getTags(id).join(QStringLiteral(", "));
    case ProblemRole: {
        // A file without an entry has no problem and gives an empty text. Any kind of problem
        // other than missing reads as corrupted.
        const auto found = m_player.problems().constFind(id);
        if (heading || found == m_player.problems().cend())
            return QString();
        return *found == PlaybackController::FileProblem::missing ? QStringLiteral("missing")
                                                                  : QStringLiteral("corrupted");
    }
    case DuplicateRole:
        return !heading && !m_library.listDuplicatesOf(id).isEmpty();
    case DateRole:
        // A heading, or a video whose details have not been read yet, has no entry and gives a
        // default Info with empty texts. Asking for the role does not start a reading; loadInfo()
        // does.
        return m_info.value(id).date;
    case SizeRole:
        return m_info.value(id).size;
    case PosterRole:
        return heading ? QString() : PosterQueue::posterUrl(id, false);
    case BigPosterRole:
        return heading ? QString() : PosterQueue::posterUrl(id, true);
    case TagsFittingRole:
        // How many of a tile's tag chips fit in its two lines.
        return heading ? 0 : fittingChipCount(m_library.getTags(id), 2, PlaylistSidebar::tileWidth);
    default:
        return {};
    }
}

int PlaylistRowsModel::indexOf(const QString& id) const
{
    // The lookup table is rebuilt in one pass on the first question after a change, so a run of
    // row changes costs nothing until someone asks. Whatever alters m_ids must clear m_rowOfValid,
    // or this returns old positions.
    if (!m_rowOfValid) {
        m_rowOf.clear();
        m_rowOf.reserve(m_ids.size());
        for (int i = 0; i < m_ids.size(); ++i)
            m_rowOf.insert(m_ids[i], i);
        m_rowOfValid = true;
    }
    return m_rowOf.value(id, -1);
}

QString PlaylistRowsModel::pathAt(int row) const
{
    if (row < 0 || row >= m_ids.size() || isHeadingId(m_ids[row]))
        return {};
    return m_ids[row];
}

QStringList PlaylistRowsModel::currentIds() const
{
    QStringList ids;
    const QList<PlaylistRow>& rows = m_player.rows();
    ids.reserve(rows.size());
    for (const PlaylistRow& row : rows)
        if (!m_videosOnly || row.kind == PlaylistRow::Kind::video)
            ids.append(row.id());
    return ids;
}

void PlaylistRowsModel::setFollowing(bool following)
{
    m_following = following;
    // Changes that came while following was off were dropped by sync(), so one comparison with the
    // present rows catches up on all of them.
    if (following)
        sync();
}

void PlaylistRowsModel::sync()
{
    if (!m_following)
        return;
    QStringList next = currentIds();
    // An unchanged list ends here, without any signal to the view.
    if (next == m_ids)
        return;
    // Taken before m_ids is altered, so that countChanged is sent once at the end and only when
    // the size differs: one row out and one in sends none.
    const int before = int(m_ids.size());
    const auto changes = PlaylistSidebar::rowChanges(m_ids, next, maxChangeRanges);
    // A sort, a new playlist or a change scattered over many places is shown afresh.
    if (!changes) {
        // The list may only be replaced between the begin and end calls, because views drop their
        // indexes at the first and read the rows again after the second.
        beginResetModel();
        m_ids = std::move(next);
        m_rowOfValid = false;
        ++m_resets;
        endResetModel();
    } else {
        // Each step leaves m_ids as the view must see it between the begin and end calls.
        for (const PlaylistSidebar::RowChange& change : *changes) {
            // Removals come last range first, so the positions of those still to come stay right:
            // to drop rows 1 and 3, row 3 goes first and row 1 is still row 1.
            if (change.kind == PlaylistSidebar::RowChange::Kind::remove) {
                beginRemoveRows({}, change.first, change.last);
                m_ids.remove(change.first, change.last - change.first + 1);
                m_rowOfValid = false;
                endRemoveRows();
            } else {
                // Insertions follow in rising order, with positions of the new list. Going from a,
                // c to a, b, c inserts row 1: the first two of the new list, a and b, are joined
                // by the old list from row 1 on, which is c.
                beginInsertRows({}, change.first, change.last);
                // The rows before the inserted ones already match the new list.
                QStringList spliced = next.first(change.last + 1);
                spliced.append(m_ids.sliced(change.first));
                m_ids = std::move(spliced);
                // Cleared before the end call, since a slot that runs on that signal may already
                // ask indexOf().
                m_rowOfValid = false;
                endInsertRows();
            }
        }
    }
    if (m_ids.size() != before)
        emit countChanged();
}

void PlaylistRowsModel::changeRole(const QList<int>& roles)
{
    // An empty list has no first or last row to name in the signal.
    if (!m_ids.isEmpty())
        emit dataChanged(index(0), index(int(m_ids.size()) - 1), roles);
}

void PlaylistRowsModel::changeRows(const QSet<QString>& ids, const QList<int>& roles)
{
    for (const QString& id : ids) {
        const int row = indexOf(id);
        // An identity can lack a row here, for instance a selected video that the present list
        // does not show; it is passed over.
        if (row >= 0)
            emit dataChanged(index(row), index(row), roles);
    }
}

void PlaylistRowsModel::followSelection()
{
    const QStringList& selection = m_app->selection();
    QSet<QString> next(selection.cbegin(), selection.cend());
    // Only the rows that joined or left the selection redraw.
    QSet<QString> changed = next;
    // Both sets together, less what they share: from a, b to b, c the union is a, b, c, the shared
    // part is b, and a and c remain. The intersection is made on a copy because intersect() alters
    // its set.
    changed.unite(m_selected);
    changed.subtract(QSet<QString>(next).intersect(m_selected));
    // Stored before the signals go out, since the view answers them by reading SelectedRole, which
    // looks in m_selected.
    m_selected = std::move(next);
    changeRows(changed, {SelectedRole});
}

void PlaylistRowsModel::followCurrent()
{
    const QString next = m_player.currentPathText();
    if (next == m_current)
        return;
    // Both the row that loses the mark and the one that gains it must redraw.
    const QSet<QString> changed{m_current, next};
    m_current = next;
    changeRows(changed, {CurrentRole});
}

void PlaylistRowsModel::loadInfo(int row)
{
    if (row < 0 || row >= m_ids.size())
        return;
    const QString path = m_ids[row];
    // Skips headings, details already stored and readings still under way, so a row that scrolls
    // in and out repeatedly asks once.
    if (isHeadingId(path) || m_info.contains(path) || m_infoAsked.contains(path))
        return;
    m_infoAsked.insert(path);
    // The answer may come after this model is gone; the guarded pointer turns null then and the
    // callback does nothing.
    QPointer<PlaylistRowsModel> self(this);
    m_library.loadFileInfo(path, [self, path, row](const QString& date, const QString& size) {
        if (!self)
            return;
        self->m_infoAsked.remove(path);
        self->m_info.insert(path, {date, size});
        // The row is most likely where it was asked from.
        const int at = row < self->m_ids.size() && self->m_ids[row] == path ? row : self->indexOf(path);
        // A row that has left the list gives -1. Its details are stored all the same and serve if
        // the video comes back.
        if (at >= 0)
            emit self->dataChanged(self->index(at), self->index(at), {DateRole, SizeRole});
    });
}

} // namespace brc

#include "moc_PlaylistRowsModel.cpp"
