// The trained heads file (its texts, merging, atomic replacement, files that are never replaced)
// and the fitting of heads on a fixture of cached frame vectors with accepts and rejects.

#include "suggestions/TrainedHeads.h"

#include "TestSupport.h"
#include "library/JsonFile.h"
#include "modelpacks/ModelSpace.h"
#include "suggestions/TagPriors.h"

#include <QDir>
#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace brc;

namespace {

// TrainedHeads::save is given no slug of its own, so the one record() sets must be the one file()
// and load() look under. Sharing this constant keeps all three on the same file.
constexpr auto slug = "siglip2_base";

// The bias 0.5 and the count 8 reappear literally in the file prefix the load test expects, so
// they cannot change here alone.
LogisticHead head(size_t width, float value)
{
    return {std::vector<float>(width, value), 0.5f, 8};
}

// dim is set apart from the real widths of the heads, which lets a test build a record that
// contradicts itself, such as dim 4 with a head 3 wide.
TrainedHeads record(qint64 dim, std::map<QString, LogisticHead> tags, std::optional<LogisticHead> nsfw = {})
{
    TrainedHeads heads;
    heads.slug = slug;
    heads.dim = dim;
    heads.tags = std::move(tags);
    heads.nsfw = std::move(nsfw);
    return heads;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own support folder
// and no heads file from another one.
class TrainedHeadsTest : public ::testing::Test {
protected:
    QString file() const { return TrainedHeads::path(support.path(), slug, "anna"); }
    void write(const QByteArray& bytes) const
    {
        // Tests put bytes here before any save has run, so the folder may not exist yet.
        QDir().mkpath(QFileInfo(file()).absolutePath());
        test::writeAll(file(), bytes);
    }
    TrainedHeads load() const { return TrainedHeads::load(support.path(), slug, "anna"); }
    // Marks an embedding space of width 4 as installed. Until a test calls this, load() has no
    // digest to compare the heads file with.
    void writeMarker(const QString& digest) const
    {
        QDir().mkpath(support.file("tags"));
        const ModelSpace space{ModelSpace::tagAdapter(), digest, 4, ModelSpace::tagPreprocess()};
        test::writeAll(support.file(ModelSpace::markerPath), QJsonDocument(space.toJson()).toJson());
    }

    test::TempFolder support;
};

// Two videos of six accepted near one direction and six rejected near another, two frames each.
struct Fixture {
    TrainedHeads::VideoVectors videos;
    TrainedHeads::Labels labels;
};

Fixture fixture(const EmbeddingCache& cache)
{
    std::vector<std::pair<QString, std::vector<QString>>> hashes;
    TrainedHeads::Labels labels;
    for (int v = 0; v < 12; ++v) {
        // Two padded digits make the text order of the keys the number order.
        // FittingRefusesWithItsReasons relies on it when it takes keys[v] as video v and labels it
        // by v < 6.
        const QString key = QStringLiteral("video-%1").arg(v, 2, 10, QLatin1Char('0'));
        std::vector<QString> frames;
        for (int f = 0; f < 2; ++f) {
            std::vector<float> vector(4, 0.f);
            // Accepted videos lie along axis 0 and rejected ones along axis 1, so a linear head
            // can separate them fully. The expected precision and recall of 1.0 rest on this.
            vector[v < 6 ? 0 : 1] = 1.f;
            // A small spread that is computed, not random, so that repeated runs see the same
            // input: video 3 gets 21 % 5 = 1, so 0.1, in frame 0 and 24 % 5 = 4, so 0.4, in frame
            // 1.
            vector[2] = 0.1f * float((v * 7 + f * 3) % 5);
            vector[3] = 0.05f * float(f);
            // Two hex digits for the video, one for the frame and 29 zeros make 32 characters,
            // different for each frame: video 11, frame 1 starts with 0b1.
            const QString hash =
                QStringLiteral("%1%2").arg(v, 2, 16, QLatin1Char('0')).arg(f) + QString(29, QLatin1Char('0'));
            cache.store(hash, vector);
            frames.push_back(hash);
        }
        hashes.emplace_back(key, frames);
        labels[key] = v < 6;
    }
    // This frame is never stored in the cache, so the video has a label but no vector. Both
    // fitting tests use it to show that such a video is not counted.
    hashes.emplace_back("video-uncached", std::vector<QString>{"ffff"});
    labels["video-uncached"] = true;
    return {TrainedHeads::videoVectors(hashes, cache), labels};
}

} // namespace

TEST_F(TrainedHeadsTest, LoadSaysWhyHeadsAreNotOffered)
{
    // A missing file is an ordinary state: the result has width 0 and no problem to report.
    EXPECT_EQ(load().dim, 0);
    EXPECT_FALSE(load().problem);

    ASSERT_TRUE(TrainedHeads::save(record(4, {{"Beach", head(4, 1)}}), support.path(), "anna", true));
    const QByteArray written = test::readAll(file());
    // The file is one compact line with its keys in alphabetical order. The prefix also shows that
    // slug is followed directly by tags, with no key between them when there is no correction head
    // and no installed space.
    EXPECT_FALSE(written.contains('\n'));
    EXPECT_TRUE(written.startsWith(
        "{\"dim\":4,\"slug\":\"siglip2_base\",\"tags\":{\"Beach\":{\"b\":0.5,\"n\":8,\"w\":"))
        << written.toStdString();
    EXPECT_EQ(load().tags.at("Beach"), head(4, 1));

    struct Case {
        QByteArray bytes;
        QString problem;
        size_t heads;
    };
    // Sixteen bytes are four floats of four bytes, the right length for a head of width 4.
    const QString aaaa = QByteArray(16, '\0').toBase64();
    // The first two files are ignored as a whole. In the third only B is dropped and A still
    // loads, so a problem being set does not mean that there are no heads.
    const std::vector<Case> cases{
        {"{\"version\":2,\"dim\":4,\"tags\":{}}",
         "the fitted heads file was written by a newer version (2) — ignoring it rather than guessing", 0},
        {"{\"version\":1,\"tags\":{\"A\":{\"w\":\"" + aaaa.toLatin1() + "\",\"b\":0,\"n\":1}}}",
         "the fitted heads file has no width — ignoring it", 0},
        {"{\"version\":1,\"dim\":4,\"tags\":{\"A\":{\"w\":\"" + aaaa.toLatin1() +
             "\",\"b\":0,\"n\":1},"
             "\"B\":{\"w\":\"not base64!\",\"b\":0,\"n\":1}}}",
         "the fitted head for B is 0 bytes, expected 16 — ignoring it", 1},
    };
    for (const Case& c : cases) {
        write(c.bytes);
        const TrainedHeads loaded = load();
        EXPECT_EQ(loaded.problem, c.problem);
        EXPECT_EQ(loaded.tags.size(), c.heads);
    }
    // One file is empty, the other is valid JSON whose head lacks its n. Both count as unreadable
    // and give no heads at all, unlike the wrongly sized head above, which costs only itself.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("{\"version\":1,\"dim\":4,\"tags\":{\"A\":{\"w\":\"\",\"b\":0}}}")}) {
        write(bytes);
        EXPECT_EQ(load().problem, "the fitted heads file could not be read (" + file() +
                                      ") — nothing is being suggested from it");
        EXPECT_TRUE(load().tags.empty());
    }

    write("{\"version\":1,\"dim\":4,\"space_digest\":\"" + QByteArray(64, 'a') + "\",\"tags\":{}}");
    EXPECT_FALSE(load().problem); // no installed space: nothing to compare
    // With another digest installed the same file is now refused. The message shows the first 12
    // characters of each digest.
    writeMarker(QString(64, QLatin1Char('b')));
    EXPECT_EQ(load().problem, "these heads were fitted in another embedding space — train them again after "
                              "switching models (bound aaaaaaaaaaaa…, installed bbbbbbbbbbbb…)");
}

TEST_F(TrainedHeadsTest, SavesMergeAndRefuseWidthsThatDoNotFit)
{
    const auto refused = TrainedHeads::save(record(0, {}), support.path(), "anna", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "refusing to write an empty head: no width");
    ASSERT_TRUE(
        TrainedHeads::save(record(4, {{"Beach", head(4, 1)}}, head(4, 2)), support.path(), "anna", true));
    // Kept to show that the two refused saves below leave the file byte for byte as it was.
    const QByteArray before = test::readAll(file());
    // The record's dim agrees with the file here, but its head does not, so the width of each head
    // has to be checked too.
    const auto narrow = TrainedHeads::save(record(4, {{"Forest", head(3, 1)}}), support.path(), "anna", true);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().text(), "refusing to write an empty head: Forest is 3 wide, expected 4");
    // This record is consistent in itself and is refused only because the existing file holds
    // heads of another width.
    const auto wide = TrainedHeads::save(record(8, {{"Forest", head(8, 1)}}), support.path(), "anna", true);
    EXPECT_EQ(wide.error().text(), "refusing to write an empty head: the file holds 4-wide heads, not 8");
    EXPECT_EQ(test::readAll(file()), before);

    // Only tag heads keep the correction head; only a correction head keeps the tag heads.
    ASSERT_TRUE(TrainedHeads::save(record(4, {{"Forest", head(4, 3)}}), support.path(), "anna", true));
    ASSERT_TRUE(TrainedHeads::save(record(4, {}, head(4, 4)), support.path(), "anna", true));
    // Beach comes from the first save and Forest from the second, and both outlive the third,
    // which brings no tags. The correction head of the first save, with value 2, has given way to
    // the one with value 4.
    const TrainedHeads merged = load();
    EXPECT_EQ(merged.tags.size(), 2u);
    EXPECT_EQ(merged.nsfw, head(4, 4));
    EXPECT_TRUE(
        QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files).contains(QFileInfo(file()).fileName()));
    // A successful save leaves no temporary file behind.
    EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList({"*.tmp*"}, QDir::Files), QStringList());
}

TEST_F(TrainedHeadsTest, AFileThatCannotBeReadOrIsNewerIsNeverReplaced)
{
    // The first file is unreadable because its head is incomplete, the second is well formed but
    // has a newer version number.
    for (const QByteArray& bytes : {QByteArray("{\"version\":1,\"dim\":4,\"tags\":{\"A\":{\"w\":\"\"}}}"),
                                    QByteArray("{\"version\":2,\"dim\":4,\"tags\":{}}")}) {
        write(bytes);
        const auto saved =
            TrainedHeads::save(record(4, {{"Beach", head(4, 1)}}), support.path(), "anna", true);
        ASSERT_FALSE(saved);
        // The refusal repeats what load() says about the file, so both ways of meeting it give the
        // same explanation.
        EXPECT_EQ(saved.error().text(), load().problem);
        EXPECT_EQ(test::readAll(file()), bytes);
    }
    // The unreadable one is also kept beside itself.
    EXPECT_FALSE(keptAsideCopies(file()).isEmpty());
}

// A save killed in an earlier run (kill -9, a power cut) left its temporary file in heads/ for
// good. The next load or save of the heads or the priors clears such files of processes that are
// gone, and nothing else.
TEST_F(TrainedHeadsTest, WhatAKilledSaveLeftInHeadsGoesAtTheNextLoadOrSave)
{
    // A child that has ended and been waited for yields a process id that was real and is now
    // gone. Without the wait it would remain as a zombie, and its id would still look alive.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const QString heads = QFileInfo(file()).absolutePath();
    const QString priors = TagPriors::path(support.path(), slug, "anna");
    // The leftovers are named after their target file, then the id of the writing process, eight
    // characters and .tmp. One belongs to the heads and one to the priors, and each action below
    // has to clear both.
    const QStringList leftovers{file() + QString(".%1.ABCDEF12.tmp").arg(gone),
                                priors + QString(".%1.0123ABCD.tmp").arg(gone)};
    // These must stay: the first carries the id of this running process, and the other two have no
    // process id in their names.
    const QStringList others{file() + QString(".%1.ABCDEF12.tmp").arg(::getpid()), heads + "/notes.tmp",
                             heads + "/siglip2_base_trained_heads.json.tmp"};
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    // The first action runs with no heads file present, so the clearing cannot depend on there
    // being something to load.
    const Case cases[] = {
        {"loading the heads", [&] { load(); }},
        {"saving the heads",
         [&] {
             ASSERT_TRUE(
                 TrainedHeads::save(record(4, {{"Beach", head(4, 1)}}), support.path(), "anna", true));
         }},
        {"loading the priors", [&] { TagPriors::load(support.path(), slug, "anna", std::nullopt); }},
        {"saving the priors",
         [&] { ASSERT_FALSE(TagPriors::save(support.path(), slug, "anna", TagPriors{})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is missing on the first pass and was removed at the end of each earlier one.
        QDir().mkpath(heads);
        for (const QString& path : leftovers + others)
            test::writeAll(path, "{\"half\":");
        c.act();
        for (const QString& path : leftovers)
            EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        for (const QString& path : others)
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        // Starting every case from nothing keeps a file saved by one action from affecting the
        // next.
        QDir(heads).removeRecursively();
    }
}

TEST_F(TrainedHeadsTest, HeadsFitOnAcceptsAndRejectsAndTheFileIsTheSameEveryRun)
{
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 4);
    const Fixture f = fixture(cache);
    ASSERT_EQ(f.videos.keys.size(), 12u); // the video without a cached vector takes no part
    // Neither frame of video 3 has length 1, being (1, 0, 0.1, 0) and (1, 0, 0.4, 0.05). The
    // length checked here therefore shows that videoVectors scales what it combines.
    double norm = 0;
    for (double v : f.videos.vectors[3])
        norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-12);

    const auto [heads, rows] = TrainedHeads::fitTagHeads({{"Pattern", f.labels}}, f.videos);
    ASSERT_EQ(rows.size(), 1u);
    // All 12 videos are counted although 3 of them were held out for measuring, and the head's own
    // n below is 12 as well.
    EXPECT_EQ(rows[0], (HeadFit{"Pattern", true, std::nullopt, 12, 3, 1.0, 1.0}));
    // The reason is absent from the JSON of a fitted head rather than written as null.
    EXPECT_EQ(rows[0].toJson(), (QJsonObject{{"tag", "Pattern"},
                                             {"fitted", true},
                                             {"videos", 12},
                                             {"held_out", 3},
                                             {"precision", 1.0},
                                             {"recall", 1.0}}));
    const LogisticHead& pattern = heads.at("Pattern");
    EXPECT_EQ(pattern.n, 12.f);
    EXPECT_GT(pattern.probability({1, 0, 0, 0}), 0.5f);
    EXPECT_LT(pattern.probability({0, 1, 0, 0}), 0.5f);

    // Two separate fits are saved in two folders and compared as bytes, so a random start, an
    // unstable order or a time written into the file would show up.
    QByteArray files[2];
    for (QByteArray& bytes : files) {
        test::TempFolder elsewhere;
        const auto [again, ignored] = TrainedHeads::fitTagHeads({{"Pattern", f.labels}}, f.videos);
        TrainedHeads saved = record(4, again);
        ASSERT_TRUE(TrainedHeads::save(saved, elsewhere.path(), "anna", true));
        bytes = test::readAll(TrainedHeads::path(elsewhere.path(), slug, "anna"));
    }
    EXPECT_FALSE(files[0].isEmpty());
    EXPECT_EQ(files[0], files[1]);

    // The correction head from the same marks.
    const auto [nsfw, row] = TrainedHeads::fitNSFWHead(f.labels, f.videos);
    EXPECT_TRUE(nsfw);
    EXPECT_EQ(row.videos, 12);
    // With no vectors at all the reason asks for analysis instead of giving counts of marks.
    EXPECT_EQ(TrainedHeads::fitNSFWHead(f.labels, {}).second.reason,
              "no cached embeddings for the marked videos -- analyse them first");
}

TEST_F(TrainedHeadsTest, FittingRefusesWithItsReasons)
{
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 4);
    const Fixture f = fixture(cache);
    // Builds labels for chosen videos only, with the same rule as the fixture: positions 0 to 5
    // are accepted, 6 to 11 rejected.
    const auto labels = [&](std::initializer_list<int> positions) {
        TrainedHeads::Labels out;
        for (int v : positions)
            out[f.videos.keys[size_t(v)]] = v < 6;
        return out;
    };
    // Three accepted and six rejected. Counting the uncached video as well would make four
    // accepted and pass the minimum, so the expected 3/6 shows that it is ignored.
    TrainedHeads::Labels three = labels({1, 2, 3, 6, 7, 8, 9, 10, 11});
    three["video-uncached"] = true; // labels of videos without vectors do not count
    // NoneHeldOut has exactly 4 accepted and 4 rejected, so it passes the minimum and is stopped
    // by the later held-out check. The rows keep the order given here, not the alphabetical one.
    const auto [heads, rows] = TrainedHeads::fitTagHeads(
        {{"Three", three}, {"NoneHeldOut", labels({1, 2, 3, 4, 6, 7, 8, 9})}}, f.videos);
    EXPECT_TRUE(heads.empty());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(
        rows[0],
        (HeadFit{"Three", false, "need 4+ accepted and 4+ rejected videos (have 3/6)", {}, {}, {}, {}}));
    EXPECT_EQ(rows[1].reason, "not enough held-out videos");
    EXPECT_FALSE(rows[1].videos);
    EXPECT_EQ(
        rows[1].toJson(),
        (QJsonObject{{"tag", "NoneHeldOut"}, {"fitted", false}, {"reason", "not enough held-out videos"}}));
    // Without any vectors tag fitting returns no rows, whereas fitNSFWHead returns a row with a
    // reason.
    EXPECT_TRUE(TrainedHeads::fitTagHeads({{"X", f.labels}}, {}).second.empty());
    // True means NSFW, so three true marks and nine false ones give the 3/9 in the reason.
    TrainedHeads::Labels marks;
    for (int v = 0; v < 12; ++v)
        marks[f.videos.keys[size_t(v)]] = v < 3;
    EXPECT_EQ(TrainedHeads::fitNSFWHead(marks, f.videos).second.reason,
              "need 4+ NSFW and 4+ Safe marks (have 3/9)");
}
