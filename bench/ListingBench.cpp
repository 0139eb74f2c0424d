// Listing a folder tree of 100,000 files (20,000 videos in 2,000 folders) into a playlist, in
// natural order, against `find DIR -type f | grep -iE '\.(mp4|…)$' | sort -V` over the same tree:
// whole process against whole process (ours is this program started again with --list or
// --count, which does only that work). Usage: bench_listing [--runs N].

#include "BenchPairs.h"
#include "library/Support.h"
#include "playback/VideoFolderListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int folderCount = 2000;
constexpr int videosPerFolder = 10;
constexpr int othersPerFolder = 40;
constexpr int videoCount = folderCount * videosPerFolder;

void touch(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// A camera-roll library as people keep one: years, dated event folders, phone and camera clip
// names, with the photos, sidecars and subtitles that sit beside the videos.
struct Tree {
    QTemporaryDir dir;

    Tree()
    {
        QRandomGenerator random(7);
        const QStringList events{"Summer in Lisbon", "Anna's birthday", "Hiking",  "Christmas",
                                 "Road trip",        "Beach",           "Wedding", "Concert",
                                 "Snow day",         "Garden"};
        const QStringList videoExtensions{"mp4", "MOV", "mkv", "m4v", "avi"};
        const QStringList otherNames{"IMG_%1.JPG", "IMG_%1.HEIC",  "VID_%1.srt",  "VID_%1.xmp",
                                     "DSC%1.ARW",  "notes %1.txt", "Scan %1.pdf", "cover %1.png"};
        for (int folder = 0; folder < folderCount; ++folder) {
            const int year = 2010 + folder % 15;
            const int month = folder / 15 % 12 + 1;
            const QString path = QString("%1/%2/%2-%3 %4 %5")
                                     .arg(dir.path())
                                     .arg(year)
                                     .arg(month, 2, 10, QLatin1Char('0'))
                                     .arg(events[folder % events.size()])
                                     .arg(folder);
            QDir().mkpath(path);
            for (int i = 0; i < videosPerFolder; ++i) {
                const QString name = i % 2 ? QString("VID_%1%2%3_%4.%5")
                                                 .arg(year)
                                                 .arg(month, 2, 10, QLatin1Char('0'))
                                                 .arg(random.bounded(1, 29), 2, 10, QLatin1Char('0'))
                                                 .arg(random.bounded(1000000), 6, 10, QLatin1Char('0'))
                                                 .arg(videoExtensions[i % videoExtensions.size()])
                                           : QString("Clip %1.%2").arg(i + 1).arg(videoExtensions[i % 5]);
                touch(path + "/" + name);
            }
            for (int i = 0; i < othersPerFolder; ++i)
                touch(path + "/" +
                      QString(otherNames[i % otherNames.size()])
                          .arg(folder * 100 + i, 4, 10, QLatin1Char('0')));
        }
    }
    QString root() const { return dir.path(); }
};

Tree& tree()
{
    static Tree t;
    return t;
}

// The extended regular expression of the video extensions, for grep.
QString extensionPattern()
{
    QStringList extensions = brc::videoExtensions().values();
    extensions.sort();
    return QStringLiteral("\\.(%1)$").arg(extensions.join('|'));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    const QStringList args = app.arguments();
    // Our side's own process: the work, its answer on stdout, nothing else.
    if (args.size() == 3 && args[1] == "--list") {
        const QStringList videos = brc::listVideos(args[2]);
        std::printf("%lld\n", static_cast<long long>(videos.size()));
        return 0;
    }
    if (args.size() == 3 && args[1] == "--count") {
        std::printf("%lld\n", static_cast<long long>(brc::countVideos(args[2])));
        return 0;
    }
    int runs = 5;
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--runs")
            runs = std::max(5, args[i + 1].toInt());

    const QString root = tree().root();
    const QString self = QCoreApplication::applicationFilePath();
    {
        QProcess check;
        check.start(self, {"--list", root});
        check.waitForFinished(-1);
        if (check.readAllStandardOutput().trimmed().toInt() != videoCount)
            std::printf("the listing missed videos\n");
    }
    const QString pattern = extensionPattern();
    brc::bench::Report report("bench-listing");
    const auto list = brc::bench::interleave(
        [&] {
            brc::bench::processMs(self, {"--list", root});
        },
        [&] {
            brc::bench::processMs(
                "/bin/sh", {"-c", "find \"$1\" -type f | grep -iE \"$2\" | sort -V", "sh", root, pattern});
        },
        runs);
    report.pair("listing 20,000 of 100,000 files vs find|grep|sort -V", list.first, list.second, 0, 1.3);
    const auto count = brc::bench::interleave(
        [&] {
            brc::bench::processMs(self, {"--count", root});
        },
        [&] {
            brc::bench::processMs("/bin/sh",
                                  {"-c", "find \"$1\" -type f | grep -ciE \"$2\"", "sh", root, pattern});
        },
        runs);
    report.pair("counting 20,000 of 100,000 files vs find|grep -c", count.first, count.second, 0, 1.0);
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
