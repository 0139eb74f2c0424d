/*
 * Feeds the tag strip's chips to the view and signals as little as a new list allows. setChips()
 * compares it with the one held: an equal list signals nothing, the same names and counts in the
 * same order signal just the chips that differ, and anything else resets the model.
 * shownTagChips() picks the chips worth laying out.
 */
#include "TagChipsModel.h"

namespace brc {

int TagChipsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_chips.size());
}

QVariant TagChipsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_chips.size())
        return {};
    const Chip& chip = m_chips[index.row()];
    switch (role) {
    case NameRole:
        return chip.name;
    case CountRole:
        return chip.count;
    case StateRole:
        return chip.state;
    case HelpRole:
        return chip.help;
    default:
        return {};
    }
}

QHash<int, QByteArray> TagChipsModel::roleNames() const
{
    return {{NameRole, "name"}, {CountRole, "count"}, {StateRole, "state"}, {HelpRole, "help"}};
}

void TagChipsModel::setChips(QList<Chip> chips)
{
    if (chips == m_chips)
        return;
    // Order counts as well, so two tags that swap places cause a reset.
    const bool sameTags =
        chips.size() == m_chips.size() &&
        std::equal(chips.begin(), chips.end(), m_chips.begin(),
                   [](const Chip& a, const Chip& b) { return a.name == b.name && a.count == b.count; });
    if (!sameTags) {
        beginResetModel();
        m_chips = std::move(chips);
        endResetModel();
        return;
    }
    for (int i = 0; i < chips.size(); ++i) {
        if (chips[i] == m_chips[i])
            continue;
        m_chips[i] = chips[i];
        emit dataChanged(index(i), index(i), {StateRole, HelpRole});
    }
}

QList<TagChipsModel::Chip> shownTagChips(const QList<TagChipsModel::Chip>& chips, qsizetype limit)
{
    QList<TagChipsModel::Chip> shown = chips.mid(0, std::min(limit, chips.size()));
    // With limit 2 and the chips a, b, c (neutral) and d (wanted), the result is a, b, d.
    for (qsizetype i = shown.size(); i < chips.size(); ++i)
        if (chips[i].state != QLatin1String("neutral"))
            shown.append(chips[i]);
    return shown;
}

} // namespace brc

#include "moc_TagChipsModel.cpp"
