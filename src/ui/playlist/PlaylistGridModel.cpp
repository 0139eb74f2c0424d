/*
 * Turns a flat model of tiles into rows that each carry a list of tile maps. m_rows is the row
 * count last announced to the view, while data() cuts its tiles from the source at the moment of
 * the call. Signals from the source go through tilesMoved(), which brings m_rows in line and then
 * announces the changed rows; a reset of the source is passed on as a reset here.
 */
#include "PlaylistGridModel.h"

#include <QVariantList>
#include <QVariantMap>
#include <algorithm>

namespace brc {

PlaylistGridModel::PlaylistGridModel(QAbstractItemModel* tiles, QObject* parent)
    : QAbstractListModel(parent), m_tiles(tiles)
{
    // Without a source there are no roles, rows or connections, and the model stays empty.
    if (!m_tiles)
        return;
    const QHash<int, QByteArray> names = m_tiles->roleNames();
    // Built-in roles such as Qt::DisplayRole are left out. The names are read once, so the source
    // must have its full set of roles by now.
    for (auto at = names.cbegin(); at != names.cend(); ++at)
        if (at.key() >= Qt::UserRole)
            m_tileRoles.append({at.key(), at.value()});
    m_rows = rowsFor(tileCount());

    connect(m_tiles, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                const int first = rowOf(from.row());
                const int last = std::min(rowOf(to.row()), m_rows - 1);
                if (first <= last)
                    emit dataChanged(index(first), index(last), {TilesRole});
            });
    connect(m_tiles, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int) { tilesMoved(first); });
    connect(m_tiles, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int) { tilesMoved(first); });
    connect(m_tiles, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                // The lower of the two positions is the first tile whose place may have changed.
                tilesMoved(std::min(from, to));
            });
    connect(m_tiles, &QAbstractItemModel::layoutChanged, this, [this] { tilesMoved(0); });
    connect(m_tiles, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(m_tiles, &QAbstractItemModel::modelReset, this, [this] {
        m_rows = rowsFor(tileCount());
        endResetModel();
    });
}

int PlaylistGridModel::tileCount() const
{
    return m_tiles ? m_tiles->rowCount() : 0;
}

int PlaylistGridModel::rowsFor(int tiles) const
{
    // Rounds up so that a part-filled last row counts: 7 tiles in 3 columns give (7 + 2) / 3 = 3
    // rows, and no tiles give 0.
    return (tiles + m_columns - 1) / m_columns;
}

int PlaylistGridModel::rowOf(int tile) const
{
    return tile < 0 ? -1 : tile / m_columns;
}

int PlaylistGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QHash<int, QByteArray> PlaylistGridModel::roleNames() const
{
    return {{TilesRole, "tiles"}, {CountRole, "count"}};
}

QVariant PlaylistGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || !m_tiles)
        return {};
    const int first = index.row() * m_columns;
    const int last = std::min(first + m_columns, tileCount());
    switch (role) {
    case CountRole:
        // The source can shrink before m_rows follows: with 3 columns and 4 tiles left, row 2 has
        // first 6 and last 4, hence the floor of 0.
        return std::max(last - first, 0);
    case TilesRole: {
        QVariantList tiles;
        tiles.reserve(std::max(last - first, 0));
        for (int tile = first; tile < last; ++tile) {
            const QModelIndex at = m_tiles->index(tile, 0);
            QVariantMap values;
            for (const auto& [tileRole, name] : m_tileRoles)
                values.insert(QString::fromUtf8(name), m_tiles->data(at, tileRole));
            // The tile's place in the whole source, not in its row. It is set last, so it replaces
            // a role that is also named "index".
            values.insert(QStringLiteral("index"), tile);
            tiles.append(values);
        }
        return tiles;
    }
    default:
        return {};
    }
}

void PlaylistGridModel::setColumns(int columns)
{
    columns = std::max(columns, 1);
    if (columns == m_columns)
        return;
    m_columns = columns;
    tilesMoved(0);
    emit columnsChanged();
}

void PlaylistGridModel::tilesMoved(int fromTile)
{
    const int rows = rowsFor(tileCount());
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    } else if (rows < m_rows) {
        beginRemoveRows({}, rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    }
    // Rows added or dropped at the end are already settled here, so the range ends at a row the
    // view knows.
    const int first = std::max(rowOf(fromTile), 0);
    if (first < m_rows)
        emit dataChanged(index(first), index(m_rows - 1), {TilesRole, CountRole});
}

} // namespace brc

#include "moc_PlaylistGridModel.cpp"
