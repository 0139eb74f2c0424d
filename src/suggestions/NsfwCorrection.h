#pragma once
// A profile's learnt Safe/NSFW boundary laid over the shared verdicts: the NSFW probability that
// the profile's correction head gives a video, read from the unit mean of its analysed frames'
// cached vectors. Both engines' analyses name their frames alike, so it serves either route. The
// heads file is read again whenever it changes on disk; a video's probability is remembered for
// its list of frames until then, or until the installed image model is replaced. The shared analysis record
// is never touched.
//
// Asked on the GUI thread; the heads file and the vectors are read on a worker, one read at a
// time taking every video asked for meanwhile. Until a video's probability is in, it is told as
// pending, and `answered` is called on the GUI thread each time a read brings answers in.

#include "analysis/AnalysisStore.h"
#include "analysis/VideoAnalysis.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace brc {

struct LogisticHead;

class NsfwCorrection {
public:
    using Score = AnalysisStore::CorrectedScore;

    // `profile` names the open profile each time it is asked (empty: none open).
    NsfwCorrection(QString root, std::function<QString()> profile, std::function<void()> answered = {});
    // Waits for a read still running.
    ~NsfwCorrection();

    // The corrected NSFW probability of a record with a verdict; none when the open profile has no
    // correction head or no frame of the record has a vector of the head's width; pending while
    // the head or the record's vectors are still being read.
    Score probability(const VideoAnalysis& record);

private:
    struct Request {
        QString known;
        std::vector<QString> hashes;
    };
    struct Answer;
    void follow();
    void startReading();
    void take(const Answer& answer);

    QString m_root;
    std::function<QString()> m_profile;
    std::function<void()> m_answered;
    QString m_file;
    QString m_profileName;
    // The heads file as last read: a save replaces it by renaming, so a new file is a new inode.
    std::optional<std::tuple<quint64, qint64, qint64, qint64>> m_state;
    // The installed image model's space marker as last seen, followed the same way.
    std::optional<std::tuple<quint64, qint64, qint64, qint64>> m_space;
    // Counts the changes of the heads file or the image model: an answer read before the last
    // change is dropped.
    quint64 m_generation = 0;
    bool m_headRead = false;
    std::shared_ptr<const LogisticHead> m_head;
    qint64 m_dim = 0;
    QHash<QString, std::optional<double>> m_known; // by the record's frame hashes
    std::vector<Request> m_asked;                  // not yet handed to a read
    QSet<QString> m_waiting;                       // asked or being read
    bool m_readRunning = false;
    std::future<void> m_reading;
    // Answers are delivered through it; going with the correction, it takes the undelivered ones
    // along.
    QObject m_receiver;
};

} // namespace brc
