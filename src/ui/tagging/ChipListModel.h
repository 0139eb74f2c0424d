#pragma once
// A list of chip texts for a Repeater that changes only the rows that differ: a new list keeps
// the rows it shares with the old one at both ends, so that a click that moves one tag between
// two lists of thousands of chips makes one delegate and removes one, instead of all of them.
// While held (the pointer rests on the chips), a chip that leaves keeps its row as a gone chip,
// which the view draws as empty room, so the chips after it stay where they are. Two lists can
// be partners (a tag is in one or the other, as on or off the videos): while held, a chip whose
// text moves to the partner keeps its row here as a moved chip, drawn in the partner's state,
// and no row comes for it there, so a click that moves a tag leaves its chip under the pointer.

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>

namespace brc {

class ChipListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { textRole = Qt::UserRole + 1, goneRole, movedRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& texts() const { return m_texts; }
    void setTexts(const QStringList& texts);
    // As above, with `partnerTexts` the texts being given to `partner` at the same time.
    void setTexts(const QStringList& texts, const ChipListModel& partner, const QStringList& partnerTexts);
    // Held: texts that leave stay as gone or moved rows among the new ones. Released: those go.
    void setHeld(bool held);
    bool isGone(int row) const { return m_gone.contains(m_texts.value(row)); }
    bool isMoved(int row) const { return m_moved.contains(m_texts.value(row)); }

signals:
    void countChanged();

private:
    void replaceRows(const QStringList& texts);
    // Whether the text has a row here that is not gone.
    bool shows(const QString& text) const { return m_texts.contains(text) && !m_gone.contains(text); }

    QStringList m_texts;
    QSet<QString> m_gone;
    QSet<QString> m_moved;
    bool m_held = false;
};

} // namespace brc
