#pragma once
// Tiny clips for the metadata tests, made with the ffmpeg program: a tenth of a second of test
// picture at the size and rate asked, with the container metadata given (QuickTime keys are
// written as such, which needs the use_metadata_tags flag).

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <utility>
#include <vector>

namespace brc::test {

using MetadataTags = std::vector<std::pair<QString, QString>>;

inline bool makeTaggedClip(const QString& path, const MetadataTags& tags = {},
                           const QString& size = QStringLiteral("320x180"), int rate = 25,
                           const QStringList& extra = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList arguments{"-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          QString("testsrc=size=%1:rate=%2:duration=0.1").arg(size).arg(rate),
                          "-c:v",
                          "mpeg4",
                          "-q:v",
                          "10"};
    if (!path.endsWith(".mkv"))
        arguments << "-movflags"
                  << "use_metadata_tags";
    for (const auto& [key, value] : tags)
        arguments << "-metadata" << key + "=" + value;
    arguments << extra << path;
    return QProcess::execute("ffmpeg", arguments) == 0;
}

// A sound without a picture, in an MP4 file.
inline bool makeSoundOnly(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2",
                                        "-c:a", "aac", "-f", "mp4", path}) == 0;
}

} // namespace brc::test
