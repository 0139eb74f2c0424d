// The training set: typed tags as positives, rejections and the orientation pair as negatives,
// hidden videos contributing no label, and the frame hashes of each labelled video.

#include "suggestions/TrainingSet.h"

#include "TestSupport.h"

using namespace brc;

TEST(TrainingSetTest, LabelsFromTagsRejectionsAndThePair)
{
    const QHash<QString, QStringList> tags{{"a", {"Beach", "Gay"}},
                                           {"b", {"beach"}},
                                           {"c", {"Forest"}},
                                           {"h", {"Beach", "Straight"}},
                                           {"e", {}}};
    const QSet<QString> hidden{"h"};
    const std::vector<std::tuple<QString, QString, SuggestionVerdict>> decided{
        {"b", "Beach", SuggestionVerdict::rejected}, // b carries beach: not a negative
        {"c", "Beach", SuggestionVerdict::rejected},  {"h", "Forest", SuggestionVerdict::rejected}, // hidden
        {"c", "Sky", SuggestionVerdict::rejected}, // not trainable
        {"e", "Forest", SuggestionVerdict::accepted},
    };
    const auto hashesOf = [](const QString& key) {
        return key == "a" ? std::vector<QString>{"h1", "h2"} : std::vector<QString>{};
    };
    const TrainingSet set = buildTrainingSet(std::nullopt, tags, hidden, decided, hashesOf);
    const std::map<QString, std::map<QString, bool>> expected{
        {"Beach", {{"a", true}, {"c", false}}},
        {"beach", {{"b", true}}},
        {"Forest", {{"c", true}}},
        {"Gay", {{"a", true}}},
        {"Straight", {{"a", false}}},
    };
    EXPECT_EQ(set.labels, expected);
    for (const auto& [tag, videos] : set.labels)
        EXPECT_FALSE(videos.contains("h")) << tag.toStdString(); // hidden: no label at all
    EXPECT_EQ(set.frameHashes.at("a"), (std::vector<QString>{"h1", "h2"}));
    QStringList missing = set.missing;
    missing.sort();
    EXPECT_EQ(missing, (QStringList{"b", "c"}));
    EXPECT_EQ(set.inScope, 0);

    const TrainingSet scoped =
        buildTrainingSet(QSet<QString>{"c", "h", "e"}, tags, hidden, decided, hashesOf);
    EXPECT_EQ(scoped.inScope, 1);
    EXPECT_EQ(scoped.labels.size(), 1u);
    EXPECT_TRUE(buildTrainingSet(QSet<QString>{}, tags, hidden, decided, hashesOf).labels.empty());
}
