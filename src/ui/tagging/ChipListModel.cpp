/*
 * Feeds a chip view while touching as few rows as possible. setTexts works out the rows, from the
 * new list alone or, while held, merged with the old rows; it then stores the gone and moved sets,
 * and replaceRows announces the removals and insertions. setHeld only sets the flag, so a release
 * shows with the next setTexts.
 */
#include "ChipListModel.h"

#include <algorithm>

namespace brc {

int ChipListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_texts.size());
}

QVariant ChipListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_texts.size())
        return {};
    if (role == goneRole)
        return isGone(index.row());
    if (role == movedRole)
        return isMoved(index.row());
    if (role != textRole && role != Qt::DisplayRole)
        return {};
    return m_texts.at(index.row());
}

QHash<int, QByteArray> ChipListModel::roleNames() const
{
    return {{textRole, "chipText"}, {goneRole, "chipGone"}, {movedRole, "chipMoved"}};
}

void ChipListModel::setTexts(const QStringList& texts)
{
    // Being its own partner switches the partner rules off.
    setTexts(texts, *this, {});
}

void ChipListModel::setTexts(const QStringList& texts, const ChipListModel& partner,
                             const QStringList& partnerTexts)
{
    QStringList rows = texts;
    QSet<QString> gone;
    QSet<QString> moved;
    if (m_held) {
        // The new list with every text that left put back after the text it followed; a text
        // that comes from the partner stays in its row there.
        const QSet<QString> coming(texts.cbegin(), texts.cend());
        const QSet<QString> toPartner(partnerTexts.cbegin(), partnerTexts.cend());
        const auto fromPartner = [&](const QString& text) {
            return &partner != this && partner.shows(text) && !m_texts.contains(text);
        };
        rows.clear();
        rows.reserve(texts.size() + m_texts.size());
        qsizetype next = 0;
        const auto takeUpTo = [&](qsizetype end) {
            for (; next < end; ++next)
                if (!fromPartner(texts.at(next)))
                    rows.append(texts.at(next));
        };
        // Held with rows a, b, c and the new list a, c, d: a is taken, b keeps its row as gone, c
        // is taken and d follows at the end, giving a, b, c, d.
        for (const QString& text : std::as_const(m_texts)) {
            if (coming.contains(text)) {
                // If the order changed, the text may have been taken already. indexOf then gives
                // -1, takeUpTo(0) does nothing and no row is doubled.
                const qsizetype at = texts.indexOf(text, next);
                takeUpTo(at + 1);
            } else {
                rows.append(text);
                (toPartner.contains(text) ? moved : gone).insert(text);
            }
        }
        takeUpTo(texts.size());
    }
    // Rows that stayed but went, moved or came back.
    const QSet<QString> changed = (gone - m_gone) + (m_gone - gone) + (moved - m_moved) + (m_moved - moved);
    m_gone = gone;
    m_moved = moved;
    replaceRows(rows);
    for (qsizetype row = 0; !changed.isEmpty() && row < m_texts.size(); ++row)
        if (changed.contains(m_texts.at(row)))
            emit dataChanged(index(int(row)), index(int(row)), {goneRole, movedRole});
}

void ChipListModel::setHeld(bool held)
{
    m_held = held;
}

// Going from a, b, c, d to a, c, d finds a head of 1 and a tail of 2, so only row 1 is removed.
// The tail stops at the head, which keeps repeated texts from being counted twice.
void ChipListModel::replaceRows(const QStringList& texts)
{
    if (texts == m_texts)
        return;
    const qsizetype oldSize = m_texts.size();
    const qsizetype newSize = texts.size();
    qsizetype head = 0;
    while (head < oldSize && head < newSize && m_texts.at(head) == texts.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < oldSize - head && tail < newSize - head &&
           m_texts.at(oldSize - 1 - tail) == texts.at(newSize - 1 - tail))
        ++tail;
    // Rows [head, oldSize - tail) go, rows [head, newSize - tail) of the new list come.
    if (oldSize - tail > head) {
        beginRemoveRows({}, int(head), int(oldSize - tail - 1));
        m_texts.remove(head, oldSize - tail - head);
        endRemoveRows();
    }
    if (newSize - tail > head) {
        beginInsertRows({}, int(head), int(newSize - tail - 1));
        m_texts.insert(head, newSize - tail - head, QString());
        std::copy(texts.begin() + head, texts.begin() + (newSize - tail), m_texts.begin() + head);
        endInsertRows();
    }
    if (oldSize != newSize)
        emit countChanged();
}

} // namespace brc

#include "moc_ChipListModel.cpp"
