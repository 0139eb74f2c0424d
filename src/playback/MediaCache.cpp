#include "playback/MediaCache.h"

#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/FileNameBytes.h"
#include "library/JsonFile.h"
#include "library/JsonSalvage.h"
#include "library/PrintEntry.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "playback/PosterMaker.h"

#include <QBuffer>
#include <QCache>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brc {

namespace {

using PosterCallback = std::function<void(const QImage&)>;

double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

QString memoryKey(const QString& path, bool big)
{
    return big ? path + QStringLiteral("|big") : path;
}

// The first 32 hexadecimal characters of SHA-256 of "<text> NUL <size>".
QString posterName(const QString& text, qint64 size)
{
    return sha256Hex((text + QChar(0) + QString::number(size)).toUtf8()).first(32);
}

QImage readPosterImage(const QString& path, QByteArray* bytes = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QImage image = QImage::fromData(data);
    if (bytes && !image.isNull())
        *bytes = data;
    return image;
}

// Two workers of one process that both find a share without a poster write it once.
QMutex& sharePosterLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

struct MediaCache::Private {
    QString supportFolder;
    QJsonObject lengths; // video key → [size, seconds]; entries of another shape are kept as read
    bool lengthsDirty = false;
    // durations.json could not be read in full and could not be kept aside: it is not written
    // over until a copy of it stands beside it.
    bool unreadableNotKept = false;
    QList<StorageTrouble> troubles;
    QHash<QString, double> resolved; // full path → length confirmed in this run
    QTimer saveTimer;
    QCache<QString, QImage> memory;
    QHash<QString, double> failures; // full path → when its poster last failed
    // Requests waiting for a poster being made, by memory key: one generation serves them all.
    QHash<QString, QList<PosterCallback>> waiting;
    // Videos on shares whose size is being read to confirm their stored length.
    QSet<QString> confirming;
    // The posters of local videos; those of videos on shares are made on each share's own.
    QThreadPool workers;
};

MediaCache::MediaCache(QString supportFolder, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->supportFolder = std::move(supportFolder);
    loadDurations();

    d->saveTimer.setSingleShot(true);
    d->saveTimer.setInterval(saveDelayMs);
    connect(&d->saveTimer, &QTimer::timeout, this, &MediaCache::saveDurations);

    d->memory.setMaxCost(memoryCostLimit);
    // QCache limits cost only; the count limit is kept in finishPoster.

    // Decoding is CPU-bound and a playlist asks for hundreds of posters at once: a few workers
    // keep the machine responsive while the visible tiles fill in.
    d->workers.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
}

MediaCache::~MediaCache()
{
    finishWork();
}

bool MediaCache::finishWork(int timeoutMs)
{
    // Lengths learned in the last moments before quitting are not lost to the debounce.
    saveDurations();
    d->workers.clear();
    return d->workers.waitForDone(timeoutMs);
}

void MediaCache::loadDurations()
{
    const QString path = QDir(d->supportFolder).filePath(durationsFileName);
    Damage damage;
    const std::optional<QJsonValue> json = readJsonLeniently(path, damage);
    if (json && json->isObject())
        d->lengths = json->toObject();
    else if (json)
        damage.notJson = true;
    if (!damage.any())
        return;
    // The file as it was stays beside itself before anything is saved over it.
    const std::optional<QString> copy = keepUnreadableAside(path);
    d->unreadableNotKept = !copy;
    // Written again whole with the next save, so that the damage is told once.
    d->lengthsDirty = bool(copy);
    report({StorageTrouble::Kind::unreadable, path, damage.describe(), copy.value_or(QString())});
}

void MediaCache::report(StorageTrouble trouble)
{
    d->troubles.append(std::move(trouble));
    emit troubleReported();
}

QList<StorageTrouble> MediaCache::takeTroubles()
{
    return std::exchange(d->troubles, {});
}

std::optional<double> MediaCache::storedDuration(const QString& path, std::optional<qint64> size) const
{
    const QJsonValue entry = d->lengths.value(videoKey(path));
    if (!entry.isArray())
        return std::nullopt;
    const QJsonArray pair = entry.toArray();
    if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
        return std::nullopt;
    if (!size || pair[0].toDouble() != double(*size))
        return std::nullopt;
    return pair[1].toDouble();
}

std::optional<double> MediaCache::findDuration(const QString& path)
{
    if (const auto known = d->resolved.constFind(path); known != d->resolved.cend())
        return *known;
    if (networkVolumeOf(path)) {
        // The size is read on the share's own workers: the window never waits on a share.
        if (!d->lengths.contains(videoKey(path)) || d->confirming.contains(path))
            return std::nullopt;
        d->confirming.insert(path);
        runDiskWork(DiskWork::fileChecks, path, [self = QPointer<MediaCache>(this), path] {
            const std::optional<qint64> size = fileSizeAt(path);
            postToGui(self, [path, size](MediaCache& cache) {
                cache.d->confirming.remove(path);
                if (const std::optional<double> stored = cache.storedDuration(path, size))
                    cache.d->resolved.insert(path, *stored);
            });
        });
        return std::nullopt;
    }
    const std::optional<double> stored = storedDuration(path, fileSizeAt(path));
    if (stored)
        d->resolved.insert(path, *stored);
    return stored;
}

void MediaCache::recordDuration(const QString& path, double seconds)
{
    // A length JSON cannot hold would make every later save of durations.json fail.
    if (!std::isfinite(seconds))
        return;
    const auto record = [](MediaCache& cache, const QString& path, double seconds,
                           std::optional<qint64> size) {
        if (!size)
            return;
        cache.d->lengths.insert(videoKey(path), QJsonArray{double(*size), seconds});
        cache.d->lengthsDirty = true;
        cache.d->saveTimer.start(); // restarts a pending save
    };
    if (networkVolumeOf(path)) {
        runDiskWork(DiskWork::fileChecks, path, [self = QPointer<MediaCache>(this), path, seconds, record] {
            const std::optional<qint64> size = fileSizeAt(path);
            postToGui(self, [path, seconds, size, record](MediaCache& cache) {
                record(cache, path, seconds, size);
            });
        });
        return;
    }
    record(*this, path, seconds, fileSizeAt(path));
}

void MediaCache::saveDurations()
{
    if (!d->lengthsDirty)
        return;
    const QString path = QDir(d->supportFolder).filePath(durationsFileName);
    if (d->unreadableNotKept) {
        if (!keepUnreadableAside(path) && QFileInfo::exists(path))
            return; // better the old file than one that replaced it without a copy
        d->unreadableNotKept = false;
    }
    d->lengthsDirty = false;
    // A failed write keeps the lengths in memory; the next recording tries again.
    if (auto failure = writeJSONAtomically(path, d->lengths, false))
        report({StorageTrouble::Kind::notSaved, path, *failure, {}});
    else
        emit durationsSaved();
}

void MediaCache::loadThumbnail(const QString& path, bool big, std::function<void(const QImage&)> done)
{
    const QString key = memoryKey(path, big);
    if (const QImage* image = d->memory.object(key)) {
        done(*image);
        return;
    }
    if (const auto failed = d->failures.constFind(path);
        failed != d->failures.cend() && nowSeconds() - *failed < retryFailedAfter) {
        done(QImage());
        return;
    }
    if (auto pending = d->waiting.find(key); pending != d->waiting.end()) {
        pending->append(std::move(done));
        return;
    }
    d->waiting.insert(key, {std::move(done)});

    const QString support = d->supportFolder;
    auto make = [self = QPointer<MediaCache>(this), support, path, big]() {
        const QImage image = generatePoster(support, path, big);
        postToGui(self, [path, big, image](MediaCache& cache) { cache.finishPoster(path, big, image); });
    };
    if (networkVolumeOf(path))
        runDiskWork(DiskWork::posters, path, std::move(make));
    else
        d->workers.start(std::move(make));
}

void MediaCache::finishPoster(const QString& path, bool big, const QImage& image)
{
    const QString key = memoryKey(path, big);
    if (image.isNull()) {
        d->failures.insert(path, nowSeconds());
    } else {
        d->failures.remove(path);
        if (d->memory.count() >= memoryCountLimit && !d->memory.contains(key)) {
            // Any poster may go; it is read back from its file when asked for again.
            d->memory.remove(d->memory.keys().constFirst());
        }
        d->memory.insert(key, new QImage(image), posterCost(image));
    }
    const QList<PosterCallback> callbacks = d->waiting.take(key);
    for (const PosterCallback& callback : callbacks)
        callback(image);
}

QString localPosterPath(const QString& supportFolder, const QString& path, bool big, qint64 size)
{
    return QDir(supportFolder)
        .filePath(QStringLiteral("thumbs/") + posterName(videoKey(path), size) +
                  (big ? QStringLiteral("-big.jpg") : QStringLiteral(".jpg")));
}

std::optional<QString> sharePosterPath(const QString& path, qint64 size)
{
    const QString key = videoKey(path);
    const qsizetype slash = key.indexOf(u'/');
    if (key.startsWith(u'/') || slash <= 0)
        return std::nullopt;
    const QString share = key.first(slash);
    const QString inside = key.sliced(slash + 1);
    if (inside.isEmpty() || !isNetworkVolume(share))
        return std::nullopt;
    const QString root = volumeRoot(path);
    if (!QFileInfo(root).isDir())
        return std::nullopt;
    return root + QStringLiteral("/.Brindlecast/thumbs/") + posterName(inside, size) + QStringLiteral(".jpg");
}

void writePosterFile(const QByteArray& jpeg, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString writing = target + QStringLiteral(".writing");
    {
        QFile file(writing);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        if (file.write(jpeg) != jpeg.size() || !file.flush()) {
            file.close();
            QFile::remove(writing);
            return;
        }
    }
    // rename(2) replaces the target in one step; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(writing).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::remove(writing);
}

QByteArray jpegData(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", 80))
        return {};
    return bytes;
}

qsizetype posterCost(const QImage& image)
{
    return std::max<qsizetype>(1, qsizetype(image.width()) * image.height());
}

QImage generatePoster(const QString& supportFolder, const QString& path, bool big)
{
    // The name's own bytes: a name that is not UTF-8 is looked up as it stands on disk.
    const std::optional<qint64> found = fileSizeAt(path);
    if (!found)
        return {};
    const qint64 size = *found;

    const QString local = localPosterPath(supportFolder, path, big, size);
    if (QImage image = readPosterImage(local); !image.isNull())
        return image;

    const std::optional<QString> share = sharePosterPath(path, size);
    if (share) {
        QByteArray bytes;
        if (QImage image = readPosterImage(*share, &bytes); !image.isNull()) {
            writePosterFile(bytes, local);
            return image;
        }
    }

    // Whatever the player plays gets a poster: the decoder, not the file's extension, says whether
    // a frame can be had.
    // One decoded frame serves the local poster and, when the share has none yet, the share's.
    const bool makeShare = share && !QFileInfo::exists(*share);
    QList<QSize> boxes{big ? bigPosterBox : smallPosterBox};
    if (makeShare)
        boxes.append(sharePosterBox);
    const std::optional<QList<QImage>> images = grabPosterFrames(path, boxes);
    if (!images)
        return {};

    if (const QByteArray jpeg = jpegData(images->at(0)); !jpeg.isEmpty())
        writePosterFile(jpeg, local);
    if (makeShare) {
        QMutexLocker lock(&sharePosterLock());
        if (!QFileInfo::exists(*share)) {
            if (const QByteArray jpeg = jpegData(images->at(1)); !jpeg.isEmpty())
                writePosterFile(jpeg, *share);
        }
    }
    return images->at(0);
}

} // namespace brc

#include "moc_MediaCache.cpp"
