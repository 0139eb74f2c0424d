// Look-alikes of a tag and tag prototypes on vectors the tests put in the cache, and on the real
// embedder: edited copies of a picture, tagged, find their original first.

#include "suggestions/LookAlikes.h"

#include "TestSupport.h"
#include "analysis/EngineResult.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"
#include "suggestions/LocalClassifier.h"
#include "suggestions/TagPrototypes.h"

#include <QDir>
#include <QProcess>
#include <cmath>

using namespace brc;

namespace {

// One frame per video; the frame's hash is the video key padded, its vector the given one.
struct Library {
    // Has to stay above cache: members are built in order, and the cache's initialiser needs this
    // folder's path. It is also destroyed after the cache.
    test::TempFolder support;
    EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 3);

    // The key is filled up with zeros to 32 characters, so "t1" becomes "t1" and 30 zeros. The
    // same key always gives the same hash, so two different vectors in one test need different
    // keys, and a key may not be longer than 32.
    LookAlikes::Entry video(const QString& key, std::vector<float> vector)
    {
        const QString hash = key + QString(32 - key.size(), QLatin1Char('0'));
        cache.store(hash, vector);
        return {key, {hash}};
    }
};

// n is the squared length, so the root is taken at the division. A vector of zeros would divide by
// zero; callers pass at least one number that is not 0.
std::vector<float> unit(std::vector<float> v)
{
    float n = 0;
    for (float x : v)
        n += x * x;
    for (float& x : v)
        x /= std::sqrt(n);
    return v;
}

} // namespace

TEST(LookAlikesTest, VectorHelpers)
{
    EXPECT_FALSE(LookAlikes::meanVector({}));
    // The third vector has another length than the first and is left out: (1 + 3) / 2 = 2 and (2 +
    // 4) / 2 = 3.
    EXPECT_EQ(*LookAlikes::meanVector({{1, 2}, {3, 4}, {9}}), (std::vector<double>{2, 3}));
    // Neither a vector of zeros nor an empty one has a direction, so the result is nothing, not a
    // division by zero.
    EXPECT_FALSE(LookAlikes::unitVector(std::vector<double>{0, 0}));
    EXPECT_FALSE(LookAlikes::unitVector(std::vector<double>{}));
    EXPECT_EQ(*LookAlikes::unitVector(std::vector<double>{3, 4}), (std::vector<double>{0.6, 0.8}));
    // Only the common length is subtracted: 3 − 1 = 2 and 2 − 1 = 1, and the last number of the
    // longer vector is dropped.
    EXPECT_EQ(LookAlikes::difference({3, 2, 1}, {1, 1}), (std::vector<double>{2, 1}));
}

TEST(LookAlikesTest, RanksThePoolAgainstThePrototypeAndTheBaseline)
{
    Library lib;
    // The two tagged vectors lean by the same amount to either side, so their mean lies along the
    // first axis. In the pool a-near almost follows that axis and b-far stands at a right angle to
    // it.
    const std::vector<LookAlikes::Entry> tagged{lib.video("t1", unit({1, 0.1f, 0})),
                                                lib.video("t2", unit({1, -0.1f, 0}))};
    std::vector<LookAlikes::Entry> pool{
        lib.video("a-near", unit({1, 0, 0.05f})),
        lib.video("b-far", unit({0, 1, 0})),
        lib.video("c-mid", unit({0.7f, 0.7f, 0})),
        lib.video("d-other", unit({0, 0, 1})),
        {"e-unseen", {}},
        {"f-uncached", {"ffffffff"}},
    };
    const auto result = LookAlikes::find("Beach", tagged, pool, 30, lib.cache);
    EXPECT_FALSE(result.reason);
    // The number of candidates is left open on purpose of the ranking: c-mid lies between the two
    // and may fall on either side of the cut-off. Fixed are the first place and the absence of
    // b-far.
    ASSERT_GE(result.candidates.size(), 1u);
    EXPECT_EQ(result.candidates.front().key, "a-near");
    for (const auto& candidate : result.candidates)
        EXPECT_NE(candidate.key, "b-far");
    // A video counts as unseen in two cases: it has no frames listed, or none of its frames is in
    // the cache.
    EXPECT_EQ(result.unseen, (QStringList{"e-unseen", "f-uncached"}));
    EXPECT_EQ(result.unseenPool, 2);

    // A limit of 0 empties the candidates but not the count of unseen videos, which does not
    // depend on how many results are wanted.
    const auto none = LookAlikes::find("Beach", tagged, pool, 0, lib.cache);
    EXPECT_TRUE(none.candidates.empty());
    EXPECT_EQ(none.unseenPool, 2);

    // The second tagged video has no frames and does not count towards the two that are needed,
    // hence "have 1". The search ends there, so the pool's unseen videos are not listed.
    const auto one = LookAlikes::find("Beach", {tagged[0], {"t3", {}}}, pool, 30, lib.cache);
    EXPECT_EQ(one.reason, "need 2+ tagged videos to form a prototype (have 1)");
    EXPECT_TRUE(one.unseen.isEmpty());
    const auto noBaseline = LookAlikes::find("Beach", tagged, {}, 30, lib.cache);
    EXPECT_EQ(noBaseline.reason, "no library baseline");
}

TEST(LookAlikesTest, UnseenBatchAndExistingPaths)
{
    // The two lists are joined, the empty key and the second "a" dropped, and the rest sorted: a,
    // b, c. That makes 3 before the cut, and the limit of 2 keeps a and b.
    const auto batch = LookAlikes::unseenBatch(
        {"b", "a", "", "a"}, {"c"}, {}, [](const QString&) { return false; }, 2);
    EXPECT_EQ(batch.keys, (QStringList{"a", "b"}));
    EXPECT_EQ(batch.beforeCut, 3);
    // The set takes out "a" and the test function takes out "b". Each is counted separately, so
    // the caller can tell for which reason a video was left out.
    const auto left = LookAlikes::unseenBatch(
        {"a", "b", "c"}, {}, {"a"}, [](const QString& k) { return k == "b"; }, 9);
    EXPECT_EQ(left.keys, QStringList{"c"});
    EXPECT_EQ(left.leftBySet, 1);
    EXPECT_EQ(left.leftByTest, 1);
    test::TempFolder folder;
    test::writeAll(folder.file("x"), "x");
    EXPECT_EQ(LookAlikes::existingPaths({}), (std::pair<QStringList, int>{{}, 0}));
    // The first part holds the paths that exist, the second the number of those that do not.
    EXPECT_EQ(LookAlikes::existingPaths({folder.file("x"), folder.file("gone")}),
              (std::pair<QStringList, int>{{folder.file("x")}, 1}));
}

TEST(TagPrototypesTest, PrototypesAndLibrarySuggestions)
{
    Library lib;
    const auto a = lib.video("a", unit({1, 0.2f, 0}));
    const auto b = lib.video("b", unit({1, -0.2f, 0}));
    const auto c = lib.video("c", unit({0, 1, 0}));
    const auto d = lib.video("d", unit({0, 0, 1}));
    // Beach, Gay and gay share the same two videos, so only the name can separate them. Lonely has
    // one video, and HalfCached has two of which only one has its frame in the cache. A prototype
    // needs two usable videos, so Beach and gay remain.
    std::map<QString, std::map<QString, std::vector<QString>>> byTag{
        {"Beach", {{a.first, a.second}, {b.first, b.second}}},
        {"Gay", {{a.first, a.second}, {b.first, b.second}}},
        {"gay", {{a.first, a.second}, {b.first, b.second}}},
        {"Lonely", {{c.first, c.second}}},
        {"HalfCached", {{c.first, c.second}, {"z", {"zz00"}}}},
    };
    const auto examples = TagPrototypes::examples(byTag);
    EXPECT_EQ(examples.front().first, "Beach");
    const auto prototypes = TagPrototypes::build(examples, lib.cache);
    ASSERT_EQ(prototypes.size(), 2u);
    EXPECT_EQ(prototypes[0].tag, "Beach");
    EXPECT_EQ(prototypes[1].tag, "gay"); // only the exact orientation names are left out

    // The cache holds four vectors of three numbers each. Asked for with 4 in place of 3, as
    // below, it gives no mean.
    const auto baseline = TagPrototypes::libraryMean(lib.cache.keys(), 3, lib.cache);
    ASSERT_TRUE(baseline);
    EXPECT_FALSE(TagPrototypes::libraryMean(lib.cache.keys(), 4, lib.cache));
    // Two frames point the way of Beach and the third stands at a right angle. The tag is
    // therefore suggested when two agreeing frames are asked for, and not when three are.
    const std::vector<std::vector<float>> frames{unit({1, 0, 0}), unit({1, 0.1f, 0}), unit({0, 0, 1})};
    const auto suggested = TagPrototypes::candidates(frames, {prototypes[0]}, baseline, 2);
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(suggested[0].tag, "Beach");
    EXPECT_EQ(suggested[0].frames, 2);
    EXPECT_EQ(suggested[0].source, "library");
    EXPECT_TRUE(TagPrototypes::candidates(frames, {prototypes[0]}, baseline, 3).empty());
    // Without a library mean there is nothing to compare a frame with, so no idea is given even if
    // a single frame would do.
    EXPECT_TRUE(TagPrototypes::candidates(frames, {prototypes[0]}, std::nullopt, 1).empty());
}

TEST(LookAlikesTest, EditedCopiesFindTheirOriginalFirst)
{
    QString error;
    const QString packs = test::builtPacksFolder(&error);
    ASSERT_FALSE(packs.isEmpty()) << error.toStdString();
    test::TempFolder support;
    const QString folder = support.file(modelpaths::visionModel);
    QDir().mkpath(folder);
    for (const char* file : {"model.pt", "model.json"})
        ASSERT_TRUE(QFile::copy(packs + "/models/embedder/" + file, folder + "/" + file));
    const QString data = "/usr/lib/python3/dist-packages/skimage/data/";
    const auto clip = [&](const QString& name, const QString& picture, const QString& filter) {
        const QString path = support.file(name + ".mp4");
        QProcess ffmpeg;
        // At 5 frames a second, 0.2 s is a single frame. Both sides are cut to even numbers
        // because 4:2:0 colour needs them.
        ffmpeg.start("ffmpeg",
                     {"-v", "error", "-y", "-loop", "1", "-i", data + picture, "-t", "0.2", "-r", "5", "-vf",
                      filter + ",scale=trunc(iw/2)*2:trunc(ih/2)*2", "-pix_fmt", "yuv420p", path});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << name.toStdString();
        return path;
    };
    LocalClassifier classifier(support.path());
    ASSERT_TRUE(classifier.loadModels(false));
    std::atomic_bool cancel = false;
    const auto entry = [&](const QString& path) {
        const auto embedded = classifier.embedFrames(path, cancel);
        EXPECT_TRUE(embedded) << path.toStdString();
        std::vector<QString> hashes;
        for (const auto& hash : embedded->hashes)
            hashes.push_back(hash.value_or(QString()));
        // The key is the file name without its ending, so the clip made from coffee.png becomes
        // "coffee", the name the final check expects in first place.
        return LookAlikes::Entry{QFileInfo(path).completeBaseName(), hashes};
    };
    // A small library of public-domain pictures (no people but the astronaut).
    const QStringList pictures{"astronaut.png", "camera.png", "coffee.png", "chelsea.png",
                               "brick.png",     "grass.png",  "moon.png",   "coins.png",
                               "gravel.png",    "horse.png",  "ihc.png",    "logo.png",
                               "page.png",      "text.png",   "color.png",  "motorcycle_left.png"};
    // One frame per clip: a still of 0.2 s is sampled once.
    std::vector<LookAlikes::Entry> pool;
    // The pool holds the unedited pictures only. The tagged copies are not in it, so they cannot
    // take the first place from their original.
    for (const QString& picture : pictures)
        pool.push_back(entry(clip(QFileInfo(picture).completeBaseName(), picture, "null")));
    for (const QString& original : {QStringLiteral("coffee.png"), QStringLiteral("chelsea.png")}) {
        const QString name = QFileInfo(original).completeBaseName();
        // Two copies are the fewest that can form a prototype, and both are edited: neither is the
        // picture to be found.
        const std::vector<LookAlikes::Entry> tagged{
            entry(clip(name + "-flipped", original, "hflip")),
            entry(clip(name + "-brighter", original, "eq=brightness=0.12"))};
        const auto found = classifier.findLookAlikes("Copies", tagged, pool, 30);
        ASSERT_TRUE(found) << found.error().toStdString();
        const auto& result = *found;
        ASSERT_FALSE(result.reason) << result.reason->toStdString();
        ASSERT_FALSE(result.candidates.empty()) << original.toStdString();
        EXPECT_EQ(result.candidates.front().key, QFileInfo(original).completeBaseName());
    }
}

// "key=score" of each candidate, in order.
QStringList keysOf(const std::vector<LookAlikes::Candidate>& candidates)
{
    // Scores are compared as text. QString prints a double with six significant digits, enough for
    // four decimals, so noise in the last bits cannot fail a test.
    QStringList keys;
    for (const auto& c : candidates)
        keys << QString("%1=%2").arg(c.key).arg(c.score);
    return keys;
}

TEST(LookAlikesTest, RankingKeepsTheBestRoundedScoresInPoolOrder)
{
    using V = LookAlikes::Vector;
    // With this direction a score is just the vector's first number, so the expected list can be
    // read off the table; the 5 in the seventh vector is multiplied by 0.
    const V direction{1, 0};
    const std::vector<V> vectors{{0.0999, 0},       {0.1, 0}, {0.50001, 0}, {0.50004, 0}, {},
                                 {std::nan(""), 0}, {0.7, 5}, {-0.3, 0},    {0.6}};
    std::vector<LookAlikes::Scorable> pool;
    // The pool holds pointers into vectors, which therefore must not grow or move while the pool
    // is in use.
    for (size_t i = 0; i < vectors.size(); ++i)
        pool.emplace_back(QString("v%1").arg(i), &vectors[i]);
    // 0.1 exactly is in and 0.0999 out; 0.50001 and 0.50004 both round to 0.5 and keep pool order;
    // no common length and NaN drop out; a shorter vector is scored over the common length.
    EXPECT_EQ(keysOf(LookAlikes::rank(direction, pool, 30)),
              (QStringList{"v6=0.7", "v8=0.6", "v2=0.5", "v3=0.5", "v1=0.1"}));
    // The cut falls between two equal scores. v3 is higher before rounding, 0.50004 against
    // 0.50001, but v2 stays because ties go by pool order.
    EXPECT_EQ(keysOf(LookAlikes::rank(direction, pool, 3)), (QStringList{"v6=0.7", "v8=0.6", "v2=0.5"}));
    EXPECT_TRUE(LookAlikes::rank(direction, pool, 0).empty());
    EXPECT_TRUE(LookAlikes::rank(direction, {}, 30).empty());
}

TEST(LookAlikesTest, TheDotProductCoversEveryLengthAndTheShorterVector)
{
    // Lengths around the widths the sum is taken in, and vectors of unequal length.
    for (size_t n = 0; n <= 70; ++n) {
        for (const size_t extra : {size_t(0), size_t(3)}) {
            // The longer vector ends in values of 1e9. If the sum ran even one step past the
            // shorter one, it would read them or leave the vector, and the result would be far
            // off.
            LookAlikes::Vector a(n), b(n + extra, 1e9);
            double expected = 0;
            for (size_t j = 0; j < n; ++j) {
                a[j] = double(j % 7) - 2.5;
                b[j] = 0.25 * double(j % 5) + 1;
                expected += a[j] * b[j];
            }
            EXPECT_NEAR(LookAlikes::dot(a, b), expected, 1e-9) << n << " " << extra;
            // The same pair the other way round, so that the shorter vector is tried on both
            // sides.
            EXPECT_NEAR(LookAlikes::dot(b, a), expected, 1e-9) << n << " " << extra;
        }
    }
}

TEST(LookAlikesTest, ALargePoolRanksAsOnePassWould)
{
    // Large enough to be scored on several threads, with many equal rounded scores.
    const size_t count = 40000, width = 16;
    std::vector<LookAlikes::Vector> vectors(count, LookAlikes::Vector(width));
    for (size_t i = 0; i < count; ++i) {
        // Spreads the numbers evenly from −0.45 to 0.549 without a random generator, so each run
        // ranks the same pool.
        for (size_t j = 0; j < width; ++j)
            vectors[i][j] = double((i * 2654435761u + j * 40503u) % 1000) / 1000.0 - 0.45;
    }
    LookAlikes::Vector direction(width, 0.05);
    std::vector<LookAlikes::Scorable> pool;
    for (size_t i = 0; i < count; ++i)
        pool.emplace_back(QString::number(i), &vectors[i]);

    std::vector<LookAlikes::Candidate> onePass;
    for (size_t i = 0; i < count; ++i) {
        const double score = LookAlikes::dot(direction, vectors[i]);
        // The cut-off is applied before rounding: 0.09996 is left out although it would round to
        // 0.1. Doing it the other way round would let in more candidates than rank does.
        if (score >= 0.1)
            onePass.push_back({pool[i].first, LocalClassifier::round4(score)});
    }
    // Sorting after rounding makes many scores equal, and the stable sort keeps those in pool
    // order. Scoring on several threads has to arrive at the very same order.
    std::stable_sort(onePass.begin(), onePass.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    // With more than 1000 hits the limits of 30 and 1000 really cut the list, while the last limit
    // asks for more than there is.
    ASSERT_GT(onePass.size(), 1000u);
    for (const int limit : {30, 1000, int(count)}) {
        const auto ranked = LookAlikes::rank(direction, pool, limit);
        const std::vector<LookAlikes::Candidate> expected(
            onePass.begin(), onePass.begin() + std::min<ptrdiff_t>(limit, ptrdiff_t(onePass.size())));
        EXPECT_EQ(keysOf(ranked), keysOf(expected)) << limit;
    }
}

TEST(LookAlikesTest, TheCutOffIsTheOneTheInstalledEmbedderWasCalibratedFor)
{
    // The built embedder pack states its cut-off and how it was chosen.
    QString error;
    const QString packs = test::builtPacksFolder(&error);
    ASSERT_FALSE(packs.isEmpty()) << error.toStdString();
    const QString built = packs + "/models/embedder";
    const QJsonObject stated = test::readObject(built + "/model.json").value("lookAlikes").toObject();
    EXPECT_FALSE(stated.value("calibration").toString().isEmpty()) << "the pack says how it was calibrated";
    const double calibrated = LookAlikes::cutoffOf(built);
    // The stated value has to differ from the fallback. Otherwise a reader that ignored the
    // descriptor and returned the default would pass the next check unnoticed.
    EXPECT_NE(calibrated, LookAlikes::defaultCutoff);
    EXPECT_EQ(calibrated, stated.value("cutoff").toDouble());

    // Ranking keeps to it; a descriptor without one, or with a number out of range, gives 0.1.
    using V = LookAlikes::Vector;
    const std::vector<V> vectors{{0.11, 0}, {0.5, 0}};
    const std::vector<LookAlikes::Scorable> pool{{"low", &vectors[0]}, {"high", &vectors[1]}};
    // 0.11 would pass the default of 0.1, so its absence shows that the cut-off handed in is the
    // one applied.
    EXPECT_EQ(keysOf(LookAlikes::rank({1, 0}, pool, 30, 0.3)), QStringList{"high=0.5"});
    test::TempFolder folder;
    for (const auto& [text, cutoff] : std::vector<std::pair<QByteArray, double>>{
             {R"({"lookAlikes":{"cutoff":0.3}})", 0.3},
             {R"({"lookAlikes":{"cutoff":7}})", 0.1},
             {R"({"lookAlikes":{"cutoff":"0.3"}})", 0.1},
             {R"({"outputs":[]})", 0.1},
             // Read strictly: text a lenient reader takes is no descriptor.
             {R"({"lookAlikes":{"cutoff":0.3},"name":"\ud800"})", 0.1},
             {"not json", 0.1}}) {
        test::writeAll(folder.file("model.json"), text);
        EXPECT_EQ(LookAlikes::cutoffOf(folder.path()), cutoff) << text.toStdString();
    }
    EXPECT_EQ(LookAlikes::cutoffOf(folder.file("missing")), 0.1);
}

TEST(LookAlikesTest, TheSpreadOfATagsVideosAroundTheirMeanIsMeasured)
{
    Library lib;
    // These three serve as the library baseline, without which a search stops before ranking.
    std::vector<LookAlikes::Entry> pool{lib.video("p1", unit({1, 1, 1})), lib.video("p2", unit({0, 1, 1})),
                                        lib.video("p3", unit({1, 0, 1}))};
    // The spread is 1 minus the mean cosine between the videos and their mean direction. Two at
    // right angles each lie 45° from it: 1 − 0.7071 = 0.2929. For three it is 1 − 1/√3 = 0.4226,
    // and for the near copies 1 − 1/√1.01 ≈ 0.005.
    const struct {
        const char* name;
        std::vector<std::vector<float>> tagged;
        double spread;
    } cases[] = {
        {"copies of one picture", {{1, 0, 0}, {1, 0, 0}}, 0},
        {"two pictures at right angles", {{1, 0, 0}, {0, 1, 0}}, 0.2929},
        {"three pictures at right angles", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.4226},
        {"near copies", {unit({1, 0.1f, 0}), unit({1, -0.1f, 0})}, 0.005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LookAlikes::Entry> tagged;
        // Keys begin with the first letter of the case, so the two cases starting with "t" share
        // t-0 and t-1. That works because their first two vectors are equal; a new case needs
        // either another letter or the same vectors.
        for (size_t i = 0; i < c.tagged.size(); ++i)
            tagged.push_back(lib.video(QString("%1-%2").arg(c.name[0]).arg(i), c.tagged[i]));
        const auto result = LookAlikes::find("Water", tagged, pool, 30, lib.cache);
        ASSERT_TRUE(result.spread);
        EXPECT_NEAR(*result.spread, c.spread, 1e-4);
    }
    // Without a prototype there is no spread to speak of.
    EXPECT_FALSE(LookAlikes::find("Water", {pool[0]}, pool, 30, lib.cache).spread);

    // The installed model states the spread above which look-alikes are found poorly; an older
    // descriptor states none and the panel says nothing of it.
    test::TempFolder folder;
    // Unlike the cut-off, the limit has no default: when it is absent, unreadable or out of range,
    // as 1.5 is, the result is nothing.
    for (const auto& [text, limit] : std::vector<std::pair<QByteArray, std::optional<double>>>{
             {R"({"lookAlikes":{"cutoff":0.12,"spreadLimit":0.2}})", 0.2},
             {R"({"lookAlikes":{"cutoff":0.12}})", std::nullopt},
             {R"({"lookAlikes":{"spreadLimit":1.5}})", std::nullopt},
             {"not json", std::nullopt}}) {
        test::writeAll(folder.file("model.json"), text);
        EXPECT_EQ(LookAlikes::spreadLimitOf(folder.path()), limit) << text.toStdString();
    }
    // The warning needs both numbers. With no limit even a spread of 0.31 says nothing; with a
    // limit of 0.2 it is given for 0.31 and not for 0.12.
    CandidatesResult answer;
    EXPECT_FALSE(answer.tooUnlike());
    answer.spread = 0.31;
    EXPECT_FALSE(answer.tooUnlike());
    answer.spreadLimit = 0.2;
    EXPECT_TRUE(answer.tooUnlike());
    answer.spread = 0.12;
    EXPECT_FALSE(answer.tooUnlike());
}

TEST(TagPrototypesTest, TheFrameBarIsTheOneTheInstalledEmbedderWasCalibratedFor)
{
    // The built embedder pack states its bar and how it was chosen; a descriptor without one (the
    // model the 0.1 was made for) keeps 0.1.
    QString error;
    const QString packs = test::builtPacksFolder(&error);
    ASSERT_FALSE(packs.isEmpty()) << error.toStdString();
    const QString built = packs + "/models/embedder";
    const QJsonObject stated = test::readObject(built + "/model.json").value("tagPrototypes").toObject();
    EXPECT_FALSE(stated.value("calibration").toString().isEmpty()) << "the pack says how it was calibrated";
    const double calibrated = TagPrototypes::barOf(built);
    EXPECT_NE(calibrated, TagPrototypes::defaultBar);
    EXPECT_EQ(calibrated, stated.value("bar").toDouble());
    test::TempFolder folder;
    // The second case is out of range. The third has a cut-off for look-alikes but no bar for
    // frames, and the one does not stand in for the other.
    for (const auto& [text, bar] :
         std::vector<std::pair<QByteArray, double>>{{R"({"tagPrototypes":{"bar":0.03}})", 0.03},
                                                    {R"({"tagPrototypes":{"bar":3}})", 0.1},
                                                    {R"({"lookAlikes":{"cutoff":0.121}})", 0.1},
                                                    {"not json", 0.1}}) {
        test::writeAll(folder.file("model.json"), text);
        EXPECT_EQ(TagPrototypes::barOf(folder.path()), bar) << text.toStdString();
    }

    // A frame agrees once it reaches the bar it is given.
    Library lib;
    const auto a = lib.video("a", unit({1, 0.2f, 0}));
    const auto b = lib.video("b", unit({1, -0.2f, 0}));
    // These two belong to no tag. They are stored only to move the library mean away from the
    // Beach prototype, so that a direction is left between them.
    lib.video("c", unit({0, 1, 0}));
    lib.video("d", unit({0, 0, 1}));
    const auto prototypes = TagPrototypes::build(
        TagPrototypes::examples({{"Beach", {{a.first, a.second}, {b.first, b.second}}}}), lib.cache);
    const auto baseline = TagPrototypes::libraryMean(lib.cache.keys(), 3, lib.cache);
    ASSERT_EQ(prototypes.size(), 1u);
    // Repeats the scoring of candidates by hand, prototype minus library mean and then a dot
    // product with the frame, to learn the exact score at which the result has to flip.
    const std::vector<double> direction = LookAlikes::difference(prototypes[0].vector, *baseline);
    const std::vector<std::vector<float>> frames{unit({1, 0.05f, 0}), unit({1, 0, 0.08f})};
    // The lower score of the two frames is the highest bar that both still reach. At that bar two
    // frames agree and the tag is suggested, so reaching it is enough; 1e-6 higher the weaker
    // frame drops out and the required two are missed.
    const double score = std::min(LookAlikes::dot(direction, {frames[0].begin(), frames[0].end()}),
                                  LookAlikes::dot(direction, {frames[1].begin(), frames[1].end()}));
    ASSERT_GT(score, 0);
    EXPECT_EQ(TagPrototypes::candidates(frames, prototypes, baseline, 2, score).size(), 1u);
    EXPECT_TRUE(TagPrototypes::candidates(frames, prototypes, baseline, 2, score + 1e-6).empty());
}
