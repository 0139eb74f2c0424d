/*
 * Serves transcript lines to a view as a flat list that is replaced as a whole. setLines stores
 * the lines with the path of the playing video, and data() compares each line's path with it to
 * decide whether the row names its video.
 */
#include "TranscriptLineList.h"

#include "TranscriptPanelModel.h"

#include <QFileInfo>

namespace brc {

void TranscriptLineList::setLines(const QList<TranscriptLine>& lines, const QString& playingPath)
{
    // Compared before m_lines is overwritten; the signal waits until the reset has ended, so its
    // listeners read the new count.
    const bool countChanges = lines.size() != m_lines.size();
    beginResetModel();
    m_lines = lines;
    m_playingPath = playingPath;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

int TranscriptLineList::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TranscriptLineList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const TranscriptLine& line = m_lines[index.row()];
    switch (role) {
    case startRole:
        return line.start;
    case endRole:
        return line.end;
    case textRole:
        return line.text;
    case timeTextRole:
        return transcriptTimeText(line.start);
    // A line at 65 seconds of another video reads "Play from", its time, "in" and the file name.
    case tipRole:
        return QStringLiteral("Play from ") + transcriptTimeText(line.start) +
               (line.path == m_playingPath ? QString()
                                           : QStringLiteral(" in ") + QFileInfo(line.path).fileName());
    case videoNameRole:
        return line.path == m_playingPath ? QString() : QFileInfo(line.path).fileName();
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptLineList::roleNames() const
{
    return {{startRole, "start"},       {endRole, "end"}, {textRole, "lineText"},
            {timeTextRole, "timeText"}, {tipRole, "tip"}, {videoNameRole, "videoName"}};
}

} // namespace brc

#include "moc_TranscriptLineList.cpp"
