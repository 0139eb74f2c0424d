/*
 * Builds the page of facts about one video and hands it to the view as ready-made rows and
 * strings. While the window is open, a change of the info path goes through showPath, which
 * empties the page, asks for the poster and reads the file as disk work. Both results come back
 * later and are kept only if the page number they carry is still the current one. The getters
 * compute their text from the stored path and facts at each call, so the change signals are what
 * makes a view read them again.
 */
#include "VideoInfo.h"

#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/FileNameBytes.h"
#include "library/FilePlacement.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/FileManager.h"

#include <QBuffer>
#include <QClipboard>
#include <QCollator>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QVariantMap>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace brc {

namespace {

// Stands in the rows for a value that is not read yet as well as for one that could not be read.
const QString unknown = QStringLiteral("—");

QVariantMap row(const QString& label, const QString& value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// The length and the stored picture size of the first video track (cover pictures are not
// tracks), read in process with FFmpeg.
void readMediaFacts(const QString& path, VideoFileFacts& facts)
{
    // Must start as null so that avformat_open_input allocates the context. On failure that call
    // frees it itself, so the early return has nothing to close.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, encodeFileName(path).constData(), nullptr, nullptr) < 0)
        return;
    // Looked up again at each use rather than kept, because avformat_find_stream_info may add
    // streams or fill in their sizes.
    const auto pictureStream = [format]() -> const AVStream* {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* stream = format->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                return stream;
        }
        return nullptr;
    };
    const auto known = [&] {
        const AVStream* stream = pictureStream();
        return format->duration != AV_NOPTS_VALUE && format->duration > 0 && stream &&
               stream->codecpar->width > 0 && stream->codecpar->height > 0;
    };
    // Most containers state both in their header; only the others are read further.
    if (!known())
        avformat_find_stream_info(format, nullptr);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        // FFmpeg gives the container's length in units of 1/AV_TIME_BASE second, so 90,500,000
        // becomes 90.5 seconds.
        const double seconds = double(format->duration) / AV_TIME_BASE;
        if (std::isfinite(seconds))
            facts.duration = seconds;
    }
    if (const AVStream* stream = pictureStream();
        stream && stream->codecpar->width > 0 && stream->codecpar->height > 0)
        facts.dimensions = QString::number(stream->codecpar->width) + QStringLiteral(" × ") +
                           QString::number(stream->codecpar->height);
    avformat_close_input(&format);
}

// Encodes the image as PNG in memory, so the view can show it without a file. A null image or a
// failed save gives an empty string, which the page uses for "no poster".
QString posterUrl(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

} // namespace

VideoFileFacts readVideoFileFacts(const QString& path)
{
    VideoFileFacts facts;
    // By the name's own bytes: a name that is not UTF-8 is found too.
    if (const std::optional<FileTimes> times = fileTimesAt(path)) {
        facts.size = times->size;
        facts.added = times->born;
        facts.modified = times->modified;
    }
    // Runs even when the size and dates could not be had: the two reads do not depend on each
    // other, and a value that neither finds stays empty.
    readMediaFacts(path, facts);
    return facts;
}

QString watchedText(std::optional<double> position, std::optional<double> duration)
{
    // Written as a negated comparison so that NaN ends here too, along with zero and negative
    // positions.
    if (!position || !(*position > 0))
        return QStringLiteral("Not started, or finished");
    // At 30 seconds of 120 the share is 25%. A length of zero is treated like an unknown one,
    // which also keeps it out of the division.
    if (duration && *duration > 0)
        return formatDuration(*position) + QStringLiteral(" of ") + formatDuration(*duration) +
               QStringLiteral(" ") + QString::asprintf("(%.0f%%)", *position / *duration * 100);
    return formatDuration(*position);
}

VideoInfo::VideoInfo(Library& library, MediaCache& media, AppModel& app, AIController& ai, QObject* parent)
    : QObject(parent), m_library(library), m_media(media), m_app(app), m_ai(ai)
{
    for (auto signal : {&Library::tagsChanged, &Library::factsChanged, &Library::progressChanged})
        connect(&m_library, signal, this, &VideoInfo::factsChanged);
    connect(&m_app, &AppModel::selectionChanged, this, &VideoInfo::followInfoPath);
    connect(&m_app, &AppModel::readyChanged, this, &VideoInfo::followPlayer);
    watchAnalysis();
    // The player may exist already, so this does not wait for a readyChanged.
    followPlayer();
}

void VideoInfo::followPlayer()
{
    // This runs at construction and at each readyChanged. The unique connection keeps a repeated
    // run from making followInfoPath answer each change twice.
    if (PlaybackController* player = m_app.player())
        connect(player, &PlaybackController::currentChanged, this, &VideoInfo::followInfoPath,
                Qt::UniqueConnection);
    followInfoPath();
}

void VideoInfo::setActive(bool value)
{
    if (m_active == value)
        return;
    m_active = value;
    emit activeChanged();
    // Asks for a fresh page even for the path shown before, as the file may have changed while the
    // window was closed.
    if (m_active)
        showPath(m_app.infoPath(), true);
}

void VideoInfo::followInfoPath()
{
    if (m_active)
        showPath(m_app.infoPath(), false);
}

void VideoInfo::showPath(const std::optional<QString>& path, bool fresh)
{
    if (!fresh && path == m_path)
        return;
    // Counted up before the early return for an empty path, so that leaving a video also outdates
    // the results still on their way.
    const quint64 page = ++m_page;
    m_path = path;
    m_poster.clear();
    m_facts = {};
    m_factsLoaded = false;
    m_copied = false;
    // The fields are all reset before the first signal, so a slot that reads several properties
    // does not see the values of two videos mixed.
    emit pageChanged();
    emit posterChanged();
    emit factsChanged();
    emit copiedChanged();
    if (!path)
        return;

    QPointer<VideoInfo> self(this);
    m_media.loadThumbnail(*path, false, [self, page](const QImage& image) {
        if (!self || page != self->m_page)
            return;
        self->m_poster = posterUrl(image);
        emit self->posterChanged();
    });
    runDiskWork(DiskWork::videoInfo, [self, page, path = *path] {
        // Only the read happens in the disk work. The members are touched in the posted part,
        // which runs on the GUI thread and checks the page number there.
        VideoFileFacts facts = readVideoFileFacts(path);
        postToGui(self, [page, path, facts = std::move(facts)](VideoInfo& info) mutable {
            if (page != info.m_page)
                return;
            // A file whose container gave no length may still have one that the media cache can
            // find.
            if (!facts.duration)
                facts.duration = info.m_media.findDuration(path);
            info.m_facts = std::move(facts);
            info.m_factsLoaded = true;
            emit info.factsChanged();
        });
    });
}

QString VideoInfo::name() const
{
    return m_path ? fileNameOf(*m_path) : QString();
}

QString VideoInfo::folder() const
{
    return m_path ? folderOf(*m_path) : QString();
}

QString VideoInfo::keyLine() const
{
    if (!m_path)
        return {};
    return QStringLiteral("Filed under “") + videoKey(*m_path) +
           QStringLiteral("” — the key your other devices use.");
}

QVariantList VideoInfo::fileRows() const
{
    if (!m_path)
        return {};
    return {
        row(QStringLiteral("Name"), name()),
        row(QStringLiteral("Kind"), extensionOf(name()).toUpper() + QStringLiteral(" video")),
        row(QStringLiteral("Size"), m_facts.size ? formatByteSize(*m_facts.size) : unknown),
        row(QStringLiteral("Length"), m_facts.duration ? formatDuration(*m_facts.duration) : unknown),
        row(QStringLiteral("Picture"), m_facts.dimensions.value_or(unknown)),
    };
}

QVariantList VideoInfo::whenRows() const
{
    if (!m_path)
        return {};
    const QDateTime now = QDateTime::currentDateTime();
    const auto date = [&now](std::optional<double> moment) {
        return moment ? formatShortDate(now, *moment) : unknown;
    };
    // A path without a saved position is passed on as no value, which watchedText words as not
    // started or finished. The share of the length appears once the facts have brought the
    // duration.
    const auto position = m_library.progress().constFind(*m_path);
    return {
        row(QStringLiteral("Added"), date(m_facts.added)),
        row(QStringLiteral("Changed"), date(m_facts.modified)),
        row(QStringLiteral("Watched to"),
            watchedText(position == m_library.progress().cend() ? std::nullopt
                                                                : std::optional<double>(*position),
                        m_facts.duration)),
    };
}

QStringList VideoInfo::tags() const
{
    if (!m_path)
        return {};
    QStringList tags = m_library.getTags(*m_path);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(tags.begin(), tags.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return tags;
}

QStringList VideoInfo::readings() const
{
    // Readings are filed by video key, unlike tags and progress, which are looked up by path.
    return m_path ? m_library.facts().byKey.value(videoKey(*m_path)) : QStringList();
}

QString VideoInfo::noTagsText() const
{
    return QStringLiteral("None yet — Ctrl+T adds some.");
}

QString VideoInfo::copyTitle() const
{
    return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy Path");
}

void VideoInfo::copyPath()
{
    if (!m_path)
        return;
    QGuiApplication::clipboard()->setText(*m_path);
    // Stays set until showPath replaces the page, so the title reads "Copied" for as long as this
    // page is shown.
    m_copied = true;
    emit copiedChanged();
}

void VideoInfo::reveal()
{
    if (m_path)
        revealInFileManager({*m_path});
}

} // namespace brc

#include "moc_VideoInfo.cpp"
