#pragma once
// A list of chip texts for a Repeater that changes only the rows that differ: a new list keeps
// the rows it shares with the old one at both ends, so that a click that moves one tag between
// two lists of thousands of chips makes one delegate and removes one, instead of all of them.

#include <QAbstractListModel>
#include <QStringList>

namespace brc {

class ChipListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { textRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& texts() const { return m_texts; }
    void setTexts(const QStringList& texts);

signals:
    void countChanged();

private:
    QStringList m_texts;
};

} // namespace brc
