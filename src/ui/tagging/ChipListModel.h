#pragma once
// A list of chip texts for a Repeater that changes only the rows that differ: a new list keeps
// the rows it shares with the old one at both ends, so that a click that moves one tag between
// two lists of thousands of chips makes one delegate and removes one, instead of all of them.
// While held (the pointer rests on the chips), a chip that leaves keeps its row as a gone chip,
// which the view draws as empty room, so the chips after it stay where they are.

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>

namespace brc {

class ChipListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { textRole = Qt::UserRole + 1, goneRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& texts() const { return m_texts; }
    void setTexts(const QStringList& texts);
    // Held: texts that leave stay as gone rows among the new ones. Released: the gone rows go.
    void setHeld(bool held);
    bool isGone(int row) const { return m_gone.contains(m_texts.value(row)); }

signals:
    void countChanged();

private:
    void replaceRows(const QStringList& texts);

    QStringList m_texts;
    QSet<QString> m_gone;
    bool m_held = false;
};

} // namespace brc
