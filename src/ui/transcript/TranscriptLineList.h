#pragma once
// The rows of the transcript panel's list: one per transcript line, in list order, each with
// its time text and, for a search result from another video, that video's file name.

#include "evidence/TimedEvidence.h"

#include <QAbstractListModel>
#include <QList>

namespace brc {

class TranscriptLineList final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { startRole = Qt::UserRole + 1, endRole, textRole, timeTextRole, tipRole, videoNameRole };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows; `playingPath` is the video on screen (its lines name no video).
    void setLines(const QList<TranscriptLine>& lines, const QString& playingPath);
    const QList<TranscriptLine>& lines() const { return m_lines; }
    int count() const { return int(m_lines.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<TranscriptLine> m_lines;
    QString m_playingPath;
};

} // namespace brc
