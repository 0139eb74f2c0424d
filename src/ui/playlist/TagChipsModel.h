#pragma once
// The chips of the tag strip as a list model: one per tag of the playlist, with its count, its
// state (neutral, wanted, ruled out) and its help text. A click that only changes states
// changes those chips in place, so the chips keep their places under the pointer; a new tag
// list (other tags or counts) replaces them all.

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace brc {

class TagChipsModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { NameRole = Qt::UserRole + 1, CountRole, StateRole, HelpRole };

    struct Chip {
        QString name;
        int count = 0;
        QString state;
        QString help;
        bool operator==(const Chip&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Chip>& chips() const { return m_chips; }
    void setChips(QList<Chip> chips);

private:
    QList<Chip> m_chips;
};

// The most chips the strip lays out at once: a playlist can hold thousands of tags, and each chip
// is a control of its own.
inline constexpr qsizetype shownTagChipLimit = 100;
// The chips the strip lays out: the first `limit`, then every later one that is wanted or ruled
// out, so that a filter in force always shows.
QList<TagChipsModel::Chip> shownTagChips(const QList<TagChipsModel::Chip>& chips,
                                         qsizetype limit = shownTagChipLimit);

} // namespace brc
