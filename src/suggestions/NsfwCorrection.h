#pragma once
// A profile's learnt Safe/NSFW boundary laid over the shared verdicts: the NSFW probability that
// the profile's correction head gives a video, read from the unit mean of its analysed frames'
// cached vectors. Both engines' analyses name their frames alike, so it serves either route. The
// heads file is read again whenever it changes on disk; a video's probability is remembered for
// its list of frames until then, or until the installed image model is replaced. The shared analysis record
// is never touched.
//
// Used on the GUI thread: the vectors it reads lie in the local support folder.

#include "analysis/VideoAnalysis.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace brc {

struct LogisticHead;

class NsfwCorrection {
public:
    // `profile` names the open profile each time it is asked (empty: none open).
    NsfwCorrection(QString root, std::function<QString()> profile);
    ~NsfwCorrection();

    // The corrected NSFW probability of a record with a verdict; none when the open profile has no
    // correction head or no frame of the record has a vector of the head's width.
    std::optional<double> probability(const VideoAnalysis& record);

private:
    void follow();

    QString m_root;
    std::function<QString()> m_profile;
    QString m_file;
    // The heads file as last read: a save replaces it by renaming, so a new file is a new inode.
    std::optional<std::tuple<quint64, qint64, qint64, qint64>> m_state;
    // The installed image model's space marker as last seen, followed the same way.
    std::optional<std::tuple<quint64, qint64, qint64, qint64>> m_space;
    std::unique_ptr<LogisticHead> m_head;
    qint64 m_dim = 0;
    QHash<QString, std::optional<double>> m_known; // by the record's frame hashes
};

} // namespace brc
