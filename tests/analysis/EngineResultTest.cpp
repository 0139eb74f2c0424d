// What the engine's replies become: the strict "analyse" result and its prediction and frame
// scores, the lenient fits and command replies.

#include "analysis/EngineResult.h"

#include "TestSupport.h"

#include <QJsonDocument>

using namespace brc;

namespace {

QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// The closing brace is left off on purpose, so that a case can add keys such as margin_bias inside
// the object before closing it.
const QByteArray provenance =
    R"("provenance":{"embedding_model":"m","classifier_model":"c","classifier_version":"1",
    "sampling_strategy":"uniform","aggregation_strategy":"max","sample_interval_s":2,"embedding_dim":1280,
    "threshold":0.5)";

// Joins the given fields and the provenance into one reply. The default argument closes the
// provenance; a caller that passes its own must close it too.
QByteArray result(const QByteArray& fields, const QByteArray& prov = provenance + "}")
{
    return "{" + fields + "," + prov + "}";
}

// Only the middle frame has a hash, so the tests can see both a hash that was given and one that
// is filled in.
const QByteArray base =
    R"("video_path":"/v/a.mp4","nsfw_score":0.6,"classification":"nsfw","frames_analyzed":3,
    "frames_above_threshold":1,"frames":[{"at":1,"score":0.2},{"at":2,"score":0.8,"hash":"abc"},{"at":3,"score":0.5}])";

} // namespace

TEST(EngineResult, DecodesStrictlyInEitherSpelling)
{
    struct Case {
        const char* name;
        QByteArray json;
        bool decodes;
    };
    // Most cases change one thing in a good reply. A required key that is missing or of the wrong
    // type spoils the whole result: a score in quotes, a dimension of 768.5, or a single frame
    // without its score. A null list of frames is refused, while an empty one is fine. The camel
    // case reply keeps its provenance in snake case, so the two spellings may be mixed.
    const Case cases[] = {
        {"snake case", result(base), true},
        {"camel case", result(R"("videoPath":"/v","nsfwScore":1,"classification":"safe","framesAnalyzed":0,
                   "framesAboveThreshold":0,"frames":[])"),
         true},
        {"dominant label null", result(base + R"(,"dominant_label":null)"), true},
        {"dominant label text", result(base + R"(,"dominant_label":"porn")"), true},
        {"no classification", result(R"("video_path":"/v","nsfw_score":0.6,"frames_analyzed":3,
                   "frames_above_threshold":1,"frames":[])"),
         false},
        {"no provenance", "{" + base + "}", false},
        {"fractional dim", result(base, QByteArray(provenance).replace("1280", "768.5") + "}"), false},
        {"margin and temperature", result(base, provenance + R"(,"margin_bias":0.1,"temperature":2})"), true},
        {"score as text", result(QByteArray(base).replace("0.6", "\"0.6\"")), false},
        {"frame without score", result(QByteArray(base).replace(R"("score":0.5)", R"("x":0.5)")), false},
        {"frames null", result(QByteArray(base).replace(R"("frames":[)", R"("frames":null,"x":[)")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineResult::fromJson(object(c.json)).has_value(), c.decodes) << c.name;
}

TEST(EngineResult, BecomesAPredictionAndFrameScores)
{
    const auto decoded = EngineResult::fromJson(object(result(base)));
    ASSERT_TRUE(decoded);
    // The reply holds no time of its own here, so the caller passes it in and it becomes
    // classifiedAt.
    const NsfwPrediction p = decoded->prediction(1.7e9);
    // The score is the engine's own 0.6 and is not worked out again from the frames, whose highest
    // is 0.8.
    EXPECT_EQ(p.score, 0.6);
    EXPECT_EQ(p.maxFrame, 0.8);
    // (0.2 + 0.8 + 0.5) / 3 = 0.5, compared with room for rounding in the sum.
    EXPECT_DOUBLE_EQ(p.meanFrame, 0.5);
    EXPECT_EQ(p.frames, 3);
    EXPECT_EQ(p.framesAbove, 1);
    EXPECT_EQ(p.threshold, 0.5);
    EXPECT_EQ(p.aggregation, "max");
    EXPECT_EQ(p.modelID, "m");
    EXPECT_EQ(p.classifier, "c");
    EXPECT_EQ(p.classifiedAt, 1.7e9);
    const auto frames = decoded->frameScores();
    ASSERT_EQ(frames.size(), 3u);
    // A frame without a hash is named "f" and its place in the list. The place counts all frames,
    // so the third is f2 even though only one nameless frame comes before it.
    EXPECT_EQ(frames[0].hash, "f0");
    EXPECT_EQ(frames[1].hash, "abc");
    EXPECT_EQ(frames[2].hash, "f2");
    EXPECT_EQ(frames[1].at, 2.0);

    const auto empty = EngineResult::fromJson(object(result(R"("video_path":"/v","nsfw_score":0.3,
        "classification":"safe","frames_analyzed":12,"frames_above_threshold":0,"frames":[])")));
    ASSERT_TRUE(empty);
    // With no frames there is no highest value to take, so the overall score of 0.3 is used, while
    // the mean is 0 and not a division by zero.
    EXPECT_EQ(empty->prediction(0).maxFrame, 0.3);
    EXPECT_EQ(empty->prediction(0).meanFrame, 0.0);
    EXPECT_TRUE(empty->frameScores().empty());
}

TEST(EngineResult, FitsAreReadKeyByKey)
{
    const auto fits = trainedHeadFitsFromReply(object(R"({"fits":[{"tag":"a","fitted":true,"held_out":4},
        {"fitted":true},{"tag":"b"},{"tag":"c","fitted":true,"reason":"ok","videos":9,"held_out":3,"precision":1,
        "recall":0.5}]})"));
    // Four entries went in. The one without a tag is dropped, as nothing says what it belongs to;
    // "b", which has only a tag, stays and counts as not fitted.
    ASSERT_EQ(fits.size(), 3u);
    EXPECT_EQ(fits[0],
              (TrainedHeadFit{"a", {true, std::nullopt, std::nullopt, 4, std::nullopt, std::nullopt}}));
    EXPECT_FALSE(fits[1].outcome.fitted);
    EXPECT_EQ(fits[2], (TrainedHeadFit{"c", {true, "ok", 9, 3, 1.0, 0.5}}));
    EXPECT_TRUE(trainedHeadFitsFromReply(object("{}")).empty());

    // A reply without a fit still gives a value, marked as not fitted and with a fixed reason to
    // show.
    EXPECT_EQ(nsfwCorrectionFitFromReply(object("{}")),
              (NsfwCorrectionFit{false, "engine returned no fit", {}, {}, {}, {}}));
    // The count given as the text "3" is treated as absent, without spoiling the rest of the fit.
    EXPECT_EQ(nsfwCorrectionFitFromReply(object(R"({"fit":{"fitted":true,"videos":"3"}})")),
              (NsfwCorrectionFit{true, {}, {}, {}, {}, {}}));
}

TEST(EngineResult, CommandRepliesKeepGoodElementsAndTakeDefaults)
{
    // No reply is returned when the list is missing or holds something that is not an object. An
    // empty list is a real answer that simply has nothing to suggest.
    EXPECT_FALSE(suggestionsFromReply(object(R"({"model":"m","frames_seen":3})")));
    EXPECT_FALSE(suggestionsFromReply(object(R"({"suggestions":[1]})")));
    const auto empty = suggestionsFromReply(object(R"({"suggestions":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->suggestions.empty());
    const auto s = suggestionsFromReply(object(R"({"suggestions":[{"tag":"a","confidence":1,"frames":2},
        {"tag":"b","confidence":0.5},{"tag":"c","confidence":0.5,"frames":1,"source":"head"}],"model":"m",
        "frames_seen":8,"faces":["Ann",3]})"));
    ASSERT_TRUE(s);
    // "b" is an object but has no frame count, so it alone is dropped.
    ASSERT_EQ(s->suggestions.size(), 2u);
    EXPECT_EQ(s->suggestions[0], (TagSuggestion{"a", 1.0, 2, std::nullopt}));
    EXPECT_EQ(s->suggestions[1].source, "head");
    EXPECT_EQ(s->model, "m");
    EXPECT_EQ(s->framesSeen, 8);
    // The key is absent and defaults to false, even though a face is named; the two are read
    // apart. The 3 among the names is passed over.
    EXPECT_FALSE(s->facesDetected);
    EXPECT_EQ(s->faces, QStringList{"Ann"});

    const auto people = peopleFromReply(object(R"({"people":[{"name":"Ann","faces":3,"representative":"h"},
        {"name":"Bo"},{"name":"Cy","faces":1}]})"));
    // Bo has no face count and is left out; Cy lacks only the representative, which is optional.
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[1], (FacePerson{"Cy", 1, std::nullopt}));

    const auto candidates =
        candidatesFromReply(object(R"({"candidates":[{"key":"a","score":0.9},{"key":"b"}]})"));
    EXPECT_EQ(candidates.candidates.size(), 1u);
    EXPECT_EQ(candidates.unseenPool, 0);
    EXPECT_TRUE(candidates.unseen.isEmpty());
    EXPECT_TRUE(textsFromReply(object("{}"), "faces").isEmpty());
}

TEST(EngineResult, SnakeKeysBecomeCamelCase)
{
    // Each underscore goes and the letter after it becomes a capital. A key already in camel case
    // comes back unchanged, so either spelling ends up as the same key.
    EXPECT_EQ(camelCaseKey("frames_above_threshold"), "framesAboveThreshold");
    EXPECT_EQ(camelCaseKey("videoPath"), "videoPath");
    EXPECT_EQ(camelCaseKey("at"), "at");
}
