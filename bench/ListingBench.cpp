// Listing a folder tree of 100,000 files (20,000 videos in 2,000 folders) into a playlist, in
// natural order, against `find DIR -type f` walking the same tree.

#include "BenchRatio.h"
#include "playback/VideoFolderListing.h"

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

void ListVideos(benchmark::State& state)
{
    for (auto _ : state) {
        const QStringList videos = brc::listVideos(tree().root());
        if (videos.size() != videoCount)
            state.SkipWithError("the listing missed videos");
        benchmark::DoNotOptimize(videos.constData());
    }
}

void CountVideos(benchmark::State& state)
{
    for (auto _ : state)
        if (brc::countVideos(tree().root()) != videoCount)
            state.SkipWithError("the count missed videos");
}

void FindFiles(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(
            brc::bench::runReference("/usr/bin/find", {tree().root(), "-type", "f"}, false));
}

} // namespace

BENCHMARK(ListVideos)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(CountVideos)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(FindFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    tree();
    return brc::bench::runAndReport(
        argc, argv,
        {{"listing 20,000 of 100,000 files vs find -type f", "ListVideos", "FindFiles", 1.3},
         {"counting 20,000 of 100,000 files vs find -type f", "CountVideos", "FindFiles", 1.0}});
}
