// A profile's Safe/NSFW correction head read over the shared verdicts: the probability it gives a
// video's cached frame vectors, followed when the head is fitted anew, absent without a head, and
// never written into the record; what it remembered goes when the image model is replaced. Its
// files are read on a worker: a video is pending until its answer is in.

#include "suggestions/NsfwCorrection.h"

#include "TestSupport.h"
#include "modelpacks/ModelSpace.h"
#include "suggestions/EmbeddingCache.h"
#include "suggestions/TrainedHeads.h"

#include <QJsonDocument>
#include <cmath>

using namespace brc;

namespace {

constexpr auto slug = "siglip2_base";

VideoAnalysis analysed(double score, const std::vector<QString>& hashes)
{
    VideoAnalysis record;
    record.phase = AnalysisPhase::done;
    record.prediction = NsfwPrediction{score, score, score, 2, 0, 0.5, "max-prob-v1", "m", "c", 1};
    for (const QString& hash : hashes)
        record.frameScores.push_back({0, score, hash});
    return record;
}

// A correction whose answers are counted as they come in.
struct Counted {
    int answers = 0;
    NsfwCorrection correction;
    Counted(const QString& root, std::function<QString()> profile)
        : correction(root, std::move(profile), [this] { ++answers; })
    {
    }
    // The probability once it is in: asked again each time answers come in.
    std::optional<double> settled(const VideoAnalysis& record)
    {
        for (;;) {
            const NsfwCorrection::Score score = correction.probability(record);
            if (!score.pending)
                return score.probability;
            const int before = answers;
            if (!test::waitUntil([&] { return answers > before; })) {
                ADD_FAILURE() << "the correction never answered";
                return std::nullopt;
            }
        }
    }
};

void saveHead(const QString& root, const QString& profile, const LogisticHead& head)
{
    TrainedHeads heads;
    heads.slug = slug;
    heads.dim = 2;
    heads.nsfw = head;
    ASSERT_TRUE(TrainedHeads::save(heads, root, profile, true));
}

} // namespace

TEST(NsfwCorrectionTest, TheProfilesHeadDecidesOverTheSharedVerdictWhereItHasOne)
{
    test::TempFolder support;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 2);
    cache.store("aa01", {1.f, 0.f});
    cache.store("aa02", {0.f, 1.f});
    cache.store("bb01", {0.f, 1.f});
    QString profile = "anna";
    Counted counted(support.path(), [&] { return profile; });
    auto settled = [&](const VideoAnalysis& record) { return counted.settled(record); };

    // The machine calls the first video safe; the profile's boundary says the first direction is NSFW.
    const VideoAnalysis first = analysed(0.1, {"aa01", "aa02"});
    const VideoAnalysis second = analysed(0.9, {"bb01"});
    EXPECT_EQ(counted.correction.probability(first), NsfwCorrection::Score{}) << "no head fitted yet";
    saveHead(support.path(), profile, {{8.f, -8.f}, 0.f, 6});
    const auto p = settled(first);
    ASSERT_TRUE(p);
    EXPECT_NEAR(*p, 0.5, 1e-6); // the unit mean (0.707, 0.707) lies on the boundary
    ASSERT_TRUE(settled(second));
    EXPECT_LT(*settled(second), 0.01);

    // Fitted anew, the head is read again.
    saveHead(support.path(), profile, {{8.f, -8.f}, 2.f, 6});
    EXPECT_NEAR(*settled(first), 1 / (1 + std::exp(-2.0)), 1e-6);

    // Frames with no vector, a record with no verdict, and another profile have no correction.
    EXPECT_FALSE(settled(analysed(0.1, {"cc01"})));
    VideoAnalysis queued = first;
    queued.phase = AnalysisPhase::queued;
    EXPECT_EQ(counted.correction.probability(queued), NsfwCorrection::Score{});
    profile = "ben";
    EXPECT_EQ(counted.correction.probability(first), NsfwCorrection::Score{});
    EXPECT_EQ(first, analysed(0.1, {"aa01", "aa02"}));
}

TEST(NsfwCorrectionTest, ItsFilesAreReadOffTheGuiThreadAndTheVideoIsPendingUntilTheAnswerIsIn)
{
    test::TempFolder support;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 2);
    cache.store("aa01", {1.f, 0.f});
    cache.store("bb01", {0.f, 1.f});
    saveHead(support.path(), "anna", {{8.f, -8.f}, 0.f, 6});
    Counted counted(support.path(), [] { return QStringLiteral("anna"); });
    const VideoAnalysis first = analysed(0.1, {"aa01"});
    const VideoAnalysis second = analysed(0.9, {"bb01"});

    // Asked on this thread, neither the head nor the vectors are read before the answer: the
    // machine's verdict is not given meanwhile, only that the correction is pending.
    EXPECT_EQ(counted.correction.probability(first), (NsfwCorrection::Score{true, std::nullopt}));
    EXPECT_EQ(counted.correction.probability(second), (NsfwCorrection::Score{true, std::nullopt}));
    EXPECT_EQ(counted.answers, 0);
    ASSERT_TRUE(test::waitUntil([&] { return !counted.correction.probability(second).pending; }));
    EXPECT_GT(*counted.correction.probability(first).probability, 0.99);
    EXPECT_LT(*counted.correction.probability(second).probability, 0.01);

    // Fitted anew while a read runs: what that read brings is never given for the new head.
    EXPECT_TRUE(counted.correction.probability(analysed(0.1, {"aa01", "bb01"})).pending);
    saveHead(support.path(), "anna", {{-8.f, 8.f}, 0.f, 6});
    EXPECT_LT(*counted.settled(first), 0.01);
    EXPECT_GT(*counted.settled(second), 0.99);
}

TEST(NsfwCorrectionTest, AReplacedImageModelIsReadAfreshThoughTheHeadsFileStaysTheSame)
{
    test::TempFolder support;
    const auto install = [&](const QString& digest) {
        const ModelSpace space{ModelSpace::tagAdapter(), digest, 2, ModelSpace::tagPreprocess()};
        test::writeAll(support.file(ModelSpace::markerPath), QJsonDocument(space.toJson()).toJson());
    };
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 2);
    install(QString(64, 'a'));
    cache.store("aa01", {1.f, 0.f});
    Counted counted(support.path(), [] { return QStringLiteral("anna"); });
    saveHead(support.path(), "anna", {{8.f, -8.f}, 0.f, 6});
    const VideoAnalysis video = analysed(0.1, {"aa01"});
    ASSERT_TRUE(counted.settled(video));
    EXPECT_GT(*counted.settled(video), 0.99);

    // Another model is installed; the heads file is not touched, but its boundary was drawn in
    // the old model's space and no longer speaks for the video.
    install(QString(64, 'b'));
    cache.store("aa01", {0.f, 1.f});
    EXPECT_FALSE(counted.settled(video));

    // Fitted again under the new model, it decides anew.
    saveHead(support.path(), "anna", {{8.f, -8.f}, 0.f, 6});
    ASSERT_TRUE(counted.settled(video));
    EXPECT_LT(*counted.settled(video), 0.01);
}
