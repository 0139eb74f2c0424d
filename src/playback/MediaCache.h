#pragma once
// Video lengths (durations.json) and poster frames (thumbs/ in the support folder, and
// .Brindlecast/thumbs on a mounted network share). Lives on the GUI thread; lengths are read
// in process with FFmpeg and posters are made on a small worker pool, never on the GUI thread.
// A video on a network volume is never looked at from the GUI thread, and its poster is made on
// that volume's own workers (library/DiskWork.h): a share that stops answering holds none of the
// workers that make the posters of local videos.

#include "library/StorageTrouble.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace brc {

class MediaCache final : public QObject {
    Q_OBJECT
public:
    static constexpr auto durationsFileName = "durations.json";
    // Seconds during which a poster that could not be made is not tried again.
    static constexpr double retryFailedAfter = 300;
    // durations.json is written this long after the last recorded length.
    static constexpr int saveDelayMs = 2000;
    // Limits of the posters kept in memory; an image costs its pixel count.
    static constexpr int memoryCountLimit = 500;
    static constexpr qsizetype memoryCostLimit = 512 * 1024 * 1024;

    explicit MediaCache(QString supportFolder, QObject* parent = nullptr);
    ~MediaCache() override;

    // The confirmed length of the file at a full path, or none. Checks the file's size once per
    // run; for a video on a network volume that check runs off the GUI thread, and until it is
    // in, the length is none.
    std::optional<double> findDuration(const QString& path);
    // Remembers a newly learned length; durations.json is written 2 s after the last change, or
    // when the cache goes (at quit) if that comes first. The length of a video on a network
    // volume is kept once its size has been read off the GUI thread.
    void recordDuration(const QString& path, double seconds);

    // The poster of a video (big: at most 320×180, small: 128×72), handed to `done` on the GUI
    // thread; a null image when there is none. Answers at once, before returning, when the poster
    // is in memory or failed less than retryFailedAfter seconds ago (for either size).
    void loadThumbnail(const QString& path, bool big, std::function<void(const QImage&)> done);

    // Writes durations.json now when it has changes (also done by the debounced save).
    void saveDurations();
    // What went wrong with durations.json since the last call: a file that could not be read in
    // full (kept aside first, and what could be read is used; one that could not be kept aside is
    // never written over), a save that failed.
    QList<StorageTrouble> takeTroubles();
    // Before the program ends: saves what is pending and lets the posters being made finish
    // (waiting at most `timeoutMs`, no limit for a negative value); those not yet started are
    // dropped. Posters of videos on shares are neither dropped nor waited for. False when a
    // poster was still being made.
    bool finishWork(int timeoutMs = -1);

signals:
    // durations.json was written.
    void durationsSaved();
    // takeTroubles has something new.
    void troubleReported();

private:
    struct Private;
    std::unique_ptr<Private> d;

    std::optional<double> storedDuration(const QString& path, std::optional<qint64> size) const;
    void loadDurations();
    void report(StorageTrouble trouble);
    void finishPoster(const QString& path, bool big, const QImage& image);
};

// The length of a video in seconds, read in process with FFmpeg; none when it cannot be read.
// Any thread.
std::optional<double> probeDuration(const QString& path);

// Poster file paths. Local: support/thumbs/<32 hex of SHA-256(key NUL size)>[-big].jpg. Share:
// <share mount>/.Brindlecast/thumbs/<32 hex of SHA-256(path in share NUL size)>.jpg, only for a
// video on a mounted network share.
QString localPosterPath(const QString& supportFolder, const QString& path, bool big, qint64 size);
std::optional<QString> sharePosterPath(const QString& path, qint64 size);

// The largest poster of each kind, in pixels; posters keep the video's shape within them.
inline constexpr QSize bigPosterBox{320, 180};
inline constexpr QSize smallPosterBox{128, 72};
inline constexpr QSize sharePosterBox{480, 270};

// Makes (or finds on disk) the poster of a video; any thread. Null when there is none.
QImage generatePoster(const QString& supportFolder, const QString& path, bool big);

// Writes a poster through "<target>.writing" and renames it into place, so that a reader never
// sees half a poster; creates the folders it needs. Failures are silent.
void writePosterFile(const QByteArray& jpeg, const QString& target);

// The picture as a JPEG of quality 80; empty when it cannot be encoded.
QByteArray jpegData(const QImage& image);

// What a poster costs in the memory cache: its pixel count.
qsizetype posterCost(const QImage& image);

} // namespace brc
