// A profile's Safe/NSFW correction head read over the shared verdicts: the probability it gives a
// video's cached frame vectors, followed when the head is fitted anew, absent without a head, and
// never written into the record; what it remembered goes when the image model is replaced.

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
    NsfwCorrection correction(support.path(), [&] { return profile; });

    // The machine calls the first video safe; the profile's boundary says the first direction is NSFW.
    const VideoAnalysis first = analysed(0.1, {"aa01", "aa02"});
    const VideoAnalysis second = analysed(0.9, {"bb01"});
    EXPECT_FALSE(correction.probability(first)) << "no head fitted yet";
    saveHead(support.path(), profile, {{8.f, -8.f}, 0.f, 6});
    const auto p = correction.probability(first);
    ASSERT_TRUE(p);
    EXPECT_NEAR(*p, 0.5, 1e-6); // the unit mean (0.707, 0.707) lies on the boundary
    ASSERT_TRUE(correction.probability(second));
    EXPECT_LT(*correction.probability(second), 0.01);

    // Fitted anew, the head is read again.
    saveHead(support.path(), profile, {{8.f, -8.f}, 2.f, 6});
    EXPECT_NEAR(*correction.probability(first), 1 / (1 + std::exp(-2.0)), 1e-6);

    // Frames with no vector, a record with no verdict, and another profile have no correction.
    EXPECT_FALSE(correction.probability(analysed(0.1, {"cc01"})));
    VideoAnalysis queued = first;
    queued.phase = AnalysisPhase::queued;
    EXPECT_FALSE(correction.probability(queued));
    profile = "ben";
    EXPECT_FALSE(correction.probability(first));
    EXPECT_EQ(first, analysed(0.1, {"aa01", "aa02"}));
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
    NsfwCorrection correction(support.path(), [] { return QStringLiteral("anna"); });
    saveHead(support.path(), "anna", {{8.f, -8.f}, 0.f, 6});
    const VideoAnalysis video = analysed(0.1, {"aa01"});
    ASSERT_TRUE(correction.probability(video));
    EXPECT_GT(*correction.probability(video), 0.99);

    // Another model is installed; the heads file is not touched, but its boundary was drawn in
    // the old model's space and no longer speaks for the video.
    install(QString(64, 'b'));
    cache.store("aa01", {0.f, 1.f});
    EXPECT_FALSE(correction.probability(video));

    // Fitted again under the new model, it decides anew.
    saveHead(support.path(), "anna", {{8.f, -8.f}, 0.f, 6});
    ASSERT_TRUE(correction.probability(video));
    EXPECT_LT(*correction.probability(video), 0.01);
}
