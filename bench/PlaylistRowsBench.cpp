// The playlist sidebar's two costly model paths, each against a bare C++ loop that does the
// same work on standard containers:
// - the row rebuild of a 50,000-video folder playlist with a name filter, 3 wanted and 2
//   ruled-out tags (the controller's filter pass, tag pruning and folder headings), and its
//   growth from 5,000 videos;
// - the tag strip's counts of a 20,000-video playlist with 5 tags each.
// Each must stay under one frame (16 ms). The list model's row-level update after a filter
// change is printed beside them.

#include "BenchPairs.h"
#include "library/Library.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"
#include "playback/PlayerEngine.h"
#include "ui/playlist/PlaylistRowsModel.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int runs = 9;
constexpr double frameMs = 16;
// Tag numbers run from 0 to 199, so the names run from "Tag 000" to "Tag 199".
constexpr int vocabularySize = 200;
// Only the start of path strings: the benchmark creates no video under it, since the model paths
// it times work on names and tags.
const QString root = QStringLiteral("/home/anna/Videos");

// Answers with fixed values and ignores every command, so nothing is decoded and the timings hold
// the controller's own work. Setters leave no trace: after setRate(2), rate() is still 1.
class NullEngine final : public brc::PlayerEngine {
public:
    bool isPlaying() const override { return false; }
    double duration() const override { return 0; }
    double rate() const override { return 1; }
    void setRate(double) override {}
    int volume() const override { return 100; }
    void setVolume(int) override {}
    void load(const QString&, double) override {}
    void play() override {}
    void pause() override {}
    void seek(double) override {}
    void unload() override {}
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    // QFile creates a missing file but not missing folders, and tags.json lies two folders below
    // the temporary one.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

QString tagName(int i)
{
    // Padded to three digits, so 7 gives "Tag 007". main() spells the same names out by hand for
    // the reference, so a change of format has to be made there too.
    return QStringLiteral("Tag %1").arg(i, 3, 10, QLatin1Char('0'));
}

// A support folder with profile Anna and `videos` videos of 5 tags each in 25 folders, and the
// controller playing them as a folder playlist.
struct Fixture {
    // Members are destroyed in reverse order: the player goes before the library and media cache
    // it was built from, and the folder is removed last. Keep this order when adding members.
    QTemporaryDir dir;
    QStringList paths;
    std::unique_ptr<brc::Library> library;
    std::unique_ptr<brc::MediaCache> media;
    std::unique_ptr<brc::PlaybackController> player;

    explicit Fixture(int videos)
    {
        // The fixed seed gives the same tags on every run, and the first 5,000 videos of the large
        // fixture get the same tags as those of the small one.
        QRandomGenerator random(11);
        QJsonObject tags;
        for (int i = 0; i < videos; ++i) {
            // Videos are dealt out to the folders in turn: number 27 becomes "event 02/clip
            // 27.mp4".
            const QString path = QStringLiteral("%1/event %2/clip %3.mp4")
                                     .arg(root)
                                     .arg(i % 25, 2, 10, QLatin1Char('0'))
                                     .arg(i);
            paths.append(path);
            QJsonArray list;
            // Loops on the list's size because a tag drawn twice is skipped and drawn again, which
            // leaves five different ones. One draw in three takes from the first eight tags, so
            // each of those comes up in about 4.5% of draws and each other tag in about 0.33%. The
            // tags used by filter() are all among the common eight.
            while (list.size() < 5) {
                // A few tags are common, most are rare.
                const int pick =
                    random.bounded(3) == 0 ? int(random.bounded(8)) : int(random.bounded(vocabularySize));
                const QString tag = tagName(pick);
                if (!list.contains(tag))
                    list.append(tag);
            }
            tags.insert(path, list);
        }
        // The profile's tags and the state naming its person must be on disk before the library is
        // constructed on this folder.
        writeFile(dir.filePath("profiles/anna.brcprofile/tags.json"),
                  QJsonDocument(tags).toJson(QJsonDocument::Compact));
        writeFile(dir.filePath("state.json"), QJsonDocument(QJsonObject{{"person", "Anna"},
                                                                        {"favoritesMigrated", true},
                                                                        {"metadataSeparated", true}})
                                                  .toJson());
        library = std::make_unique<brc::Library>(dir.path());
        media = std::make_unique<brc::MediaCache>(dir.path());
        player = std::make_unique<brc::PlaybackController>(*library, *media, std::make_unique<NullEngine>());
        // Sorting brings each folder's videos together. In the order they were made the folder
        // changes at every video, which would give a heading for nearly every row.
        std::sort(paths.begin(), paths.end());
        player->loadPlaylist(paths, brc::PlayMode::folder, root, std::nullopt);
    }

    // The name filter, three wanted tags and two ruled-out ones.
    void filter()
    {
        // Upper case on purpose of the match: names are "clip N.mp4", so ignoring case this keeps
        // the numbers that start with 1, which are 1,111 of 5,000 videos and 11,111 of 50,000.
        player->setNameFilter(QStringLiteral("CLIP 1"));
        for (int tag : {0, 1, 2})
            player->cycleTagFilter(tagName(tag));
        // The first call makes a tag wanted, the second turns it into a ruled-out one.
        for (int tag : {3, 4}) {
            player->cycleTagFilter(tagName(tag));
            player->cycleTagFilter(tagName(tag));
        }
        // One of the three wanted tags is enough, which is the rule Reference::rebuild() applies
        // as well.
        player->setTagFilterMode(brc::PlaybackController::TagFilterMode::any);
    }
};

// ---- the reference: the same work on standard containers

struct Reference {
    std::vector<std::string> playlist;
    std::unordered_map<std::string, std::vector<std::string>> tags;

    // Copies the sorted paths and the tags as the library returns them, so both sides work on the
    // same data and the conversion from QString stays outside the timing.
    explicit Reference(const Fixture& fixture)
    {
        for (const QString& path : fixture.paths) {
            playlist.push_back(path.toStdString());
            std::vector<std::string> list;
            for (const QString& tag : fixture.library->getTags(path))
                list.push_back(tag.toStdString());
            tags.emplace(path.toStdString(), std::move(list));
        }
    }

    static std::string lower(std::string text)
    {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes above 127 would be where char is signed.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    }
    static bool hasIgnoringCase(const std::vector<std::string>& list, const std::string& tag)
    {
        return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
            return strcasecmp(entry.c_str(), tag.c_str()) == 0;
        });
    }

    // Returns the rows in playlist order, with a "#" row before each folder's first match: "#event
    // 03", then ".../event 03/clip 1003.mp4". Nothing is kept between calls, so each timed run
    // does the full work.
    std::vector<std::string> rebuild(const std::string& query, const std::vector<std::string>& wanted,
                                     const std::vector<std::string>& excluded) const
    {
        // Tags no video carries any more leave the filter first.
        std::unordered_set<std::string> present;
        for (const std::string& path : playlist)
            if (auto found = tags.find(path); found != tags.end())
                for (const std::string& tag : found->second)
                    present.insert(lower(tag));
        // If pruning empties the wanted list, the wanted test below is skipped, so a vanished tag
        // does not hide the whole playlist.
        std::vector<std::string> want, drop;
        for (const std::string& tag : wanted)
            if (present.count(lower(tag)))
                want.push_back(tag);
        for (const std::string& tag : excluded)
            if (present.count(lower(tag)))
                drop.push_back(tag);
        const std::string needle = lower(query);
        std::vector<std::string> rows;
        std::string lastHeading;
        for (const std::string& path : playlist) {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (lower(name).find(needle) == std::string::npos)
                continue;
            // A path without an entry counts as untagged: it cannot be ruled out, but it fails the
            // test for wanted tags.
            const auto found = tags.find(path);
            static const std::vector<std::string> none;
            const std::vector<std::string>& list = found == tags.end() ? none : found->second;
            // Ruled-out tags win: a video with both "Tag 000" and "Tag 003" is dropped.
            if (std::any_of(drop.begin(), drop.end(),
                            [&](const std::string& tag) { return hasIgnoringCase(list, tag); }))
                continue;
            if (!want.empty() && !std::any_of(want.begin(), want.end(), [&](const std::string& tag) {
                    return hasIgnoringCase(list, tag);
                }))
                continue;
            const std::string folder = path.substr(0, path.rfind('/'));
            const std::string heading = folder.substr(folder.rfind('/') + 1);
            // Compares with the previous heading only, so it relies on the playlist being grouped
            // by folder.
            if (heading != lastHeading) {
                rows.push_back("#" + heading);
                lastHeading = heading;
            }
            rows.push_back(path);
        }
        return rows;
    }

    // Counts under the lower-case name but returns the spelling met first: "Beach" followed by
    // "beach" gives "Beach" with 2.
    std::vector<std::pair<std::string, int>> countTags() const
    {
        std::unordered_map<std::string, std::pair<std::string, int>> counts;
        for (const std::string& path : playlist)
            if (auto found = tags.find(path); found != tags.end())
                for (const std::string& tag : found->second) {
                    auto& entry = counts[lower(tag)];
                    if (entry.first.empty())
                        entry.first = tag;
                    ++entry.second;
                }
        std::vector<std::pair<std::string, std::pair<std::string, int>>> sorted(counts.begin(), counts.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            // Highest count first, ties by lower-case name; without the tie rule the order would
            // depend on the hash map.
            return a.second.second != b.second.second ? a.second.second > b.second.second : a.first < b.first;
        });
        std::vector<std::pair<std::string, int>> result;
        for (auto& [low, entry] : sorted)
            result.emplace_back(entry.first, entry.second);
        return result;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    brc::bench::useOutputFolder();
    brc::bench::Report report("bench-playlist-rows");

    std::map<int, brc::bench::Timing> rebuilds;
    for (int videos : {5000, 50000}) {
        Fixture fixture(videos);
        fixture.filter();
        const Reference reference(fixture);
        const std::vector<std::string> wanted{"Tag 000", "Tag 001", "Tag 002"},
            excluded{"Tag 003", "Tag 004"};
        // Set inside the timed lambda and read afterwards, so the reference's work has a used
        // result and its row count, headings included, can be compared with the controller's.
        size_t referenceRows = 0;
        const auto [ours, theirs] = brc::bench::interleave(
            [&] { fixture.player->rebuildRows(); },
            [&] { referenceRows = reference.rebuild("clip 1", wanted, excluded).size(); }, runs);
        if (referenceRows != size_t(fixture.player->rows().size()))
            std::printf("warning: %zu reference rows, %lld rows\n", referenceRows,
                        qlonglong(fixture.player->rows().size()));
        // The frame limit applies to the large playlist; the small one serves the growth figure.
        report.pair("row rebuild, " + std::to_string(videos) + " videos, name + 3 wanted + 2 ruled out", ours,
                    theirs, videos == 50000 ? frameMs : 0);
        rebuilds[videos] = ours;

        if (videos == 50000) {
            // The list model after a filter change: rows removed and inserted, no reset.
            brc::PlaylistRowsModel rows(*fixture.library, *fixture.player, nullptr, false);
            std::vector<double> updates;
            // Only the first call is timed: it turns "Tag 001" from wanted to ruled out. The two
            // untimed calls bring it round to wanted again, so every sample measures the same
            // change.
            for (int i = 0; i < runs; ++i) {
                updates.push_back(brc::bench::timeMs([&] { fixture.player->cycleTagFilter("Tag 001"); }));
                fixture.player->cycleTagFilter("Tag 001");
                fixture.player->cycleTagFilter("Tag 001");
            }
            const brc::bench::Timing update = brc::bench::summarize(updates);
            report.value("filter change with the list model, 50000 videos (median)", update.median, "ms",
                         update.median >= frameMs);
            report.value("list model resets during those changes", rows.resets(), "");
        }
    }
    // About 10 means the time grows in step with the data: 1.2 ms and 12 ms give 10x. Clearly more
    // points to work that grows faster than the playlist.
    report.value("row rebuild growth 5000 -> 50000 (data: 10x)",
                 rebuilds[50000].median / rebuilds[5000].median, "x");

    {
        // A fresh fixture with no filter set; the reference counts over the whole playlist.
        Fixture fixture(20000);
        const Reference reference(fixture);
        // Numbers of distinct tags, at most 200 on either side.
        size_t referenceTags = 0, ourTags = 0;
        const auto [ours, theirs] =
            brc::bench::interleave([&] { ourTags = fixture.player->countPlaylistTags().size(); },
                                   [&] { referenceTags = reference.countTags().size(); }, runs);
        if (referenceTags != ourTags)
            std::printf("warning: tag counts differ\n");
        report.pair("tag strip counts, 20000 videos x 5 tags", ours, theirs, frameMs);
    }
    report.write(QCoreApplication::applicationDirPath());
    return 0;
}
