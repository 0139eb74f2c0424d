#pragma once
// The poster grid as rows of tiles: the sidebar's tiles model cut into rows of `columns` tiles,
// so that each row of the view can be as tall as its own tallest tile. A row hands the view its
// tiles as one list, each tile a map of the tiles model's roles by name. A changed tile reaches
// the view as a change of its row; tiles that come or go change the rows from the first one
// touched and add or drop rows at the end, so the view keeps its rows and its scroll position.
// Only a reset of the tiles (a sort, a new playlist) resets the rows.
// Lives on the GUI thread.

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <utility>

namespace brc {

class PlaylistGridModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)

public:
    enum Role {
        TilesRole = Qt::UserRole + 1,
        CountRole,
    };

    explicit PlaylistGridModel(QAbstractItemModel* tiles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Tiles in a row; at least one.
    int columns() const { return m_columns; }
    void setColumns(int columns);
    // The row that holds the tile of that index.
    Q_INVOKABLE int rowOf(int tile) const;

signals:
    void columnsChanged();

private:
    int tileCount() const;
    int rowsFor(int tiles) const;
    // The rows from the one that holds `fromTile` on show other tiles: rows are added or dropped
    // at the end to fit the tiles, and the rest are told of the change.
    void tilesMoved(int fromTile);

    QPointer<QAbstractItemModel> m_tiles;
    QList<std::pair<int, QByteArray>> m_tileRoles;
    int m_columns = 1;
    int m_rows = 0;
};

} // namespace brc
