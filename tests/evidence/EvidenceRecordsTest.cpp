// The evidence records: validation order, the error texts and their number form, the JSON form.

#include "evidence/TimedEvidence.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace brc;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A record that passes every rule, so a test can break one thing and know what caused the error.
// The fields not set here keep their defaults; the JSON test relies on the capability being tags
// by default.
TimedEvidence validRecord()
{
    TimedEvidence record;
    record.path = QStringLiteral("/videos/a.mp4");
    record.label = QStringLiteral("Beach");
    record.start = 1;
    record.end = 2;
    record.proposedAt = 1000;
    return record;
}

// Turns success into text as well, so valid and invalid cases fit in one table and a failure
// prints the message that did come.
std::string messageOf(const std::expected<void, EvidenceError>& result)
{
    return result ? std::string("(valid)") : result.error().message().toStdString();
}

} // namespace

TEST(EvidenceRecords, NumbersAreWrittenInTheirShortestForm)
{
    // Whole numbers keep one decimal and others get no more digits than they need. The validation
    // messages are built with this form, as in "(-2.0s)" and "(3.0…inf)", so a change here changes
    // what those messages say.
    EXPECT_EQ(evidenceNumberText(-2), "-2.0");
    EXPECT_EQ(evidenceNumberText(4), "4.0");
    EXPECT_EQ(evidenceNumberText(0.1), "0.1");
    EXPECT_EQ(evidenceNumberText(2.5), "2.5");
    EXPECT_EQ(evidenceNumberText(kNan), "nan");
    EXPECT_EQ(evidenceNumberText(kInf), "inf");
    EXPECT_EQ(evidenceNumberText(-kInf), "-inf");
}

TEST(EvidenceRecords, EvidenceValidationReportsTheFirstBrokenRule)
{
    struct Case {
        const char* name;
        std::function<void(TimedEvidence&)> change;
        const char* message;
    };
    // Where a row breaks two rules, the message shows which is checked first: with both path and
    // label empty, the path is reported. The label of one space passes because labels are not
    // trimmed, and -0.0 passes because it is not less than zero. An infinite end is reported as an
    // unreal time.
    const std::vector<Case> cases{
        {"valid", [](TimedEvidence&) {}, "(valid)"},
        {"zero span", [](TimedEvidence& r) { r.start = 0, r.end = 0; }, "(valid)"},
        {"negative zero start", [](TimedEvidence& r) { r.start = -0.0; }, "(valid)"},
        {"label of one space", [](TimedEvidence& r) { r.label = " "; }, "(valid)"},
        {"empty path and label", [](TimedEvidence& r) { r.path.clear(), r.label.clear(); },
         "Evidence without a video cannot be reviewed."},
        {"empty label", [](TimedEvidence& r) { r.label.clear(); },
         "Evidence with nothing to say is not evidence."},
        {"end infinite", [](TimedEvidence& r) { r.start = 3, r.end = kInf; },
         "Evidence needs a real time in the video, and (3.0…inf) is not one."},
        {"negative start", [](TimedEvidence& r) { r.start = -2; },
         "Evidence cannot start before the beginning of the video (-2.0s)."},
        {"end before start", [](TimedEvidence& r) { r.start = 5, r.end = 4; },
         "Evidence that ends (4.0s) before it starts (5.0s) would seek to the wrong frame."},
        {"confidence kNan", [](TimedEvidence& r) { r.confidence = kNan; },
         "A confidence that is not a number cannot be compared with a threshold."},
        {"bytes -1",
         [](TimedEvidence& r) {
             // The time of 5 is fine here, so the refusal comes from the negative size alone.
             r.sourceRevision = TimedEvidence::SourceRevision{-1, 5};
         },
         "The file revision this evidence came from is not a real one."},
        {"bytes 0",
         [](TimedEvidence& r) {
             // An empty file has a size of 0, so zero is still a real revision.
             r.sourceRevision = TimedEvidence::SourceRevision{0, 5};
         },
         "(valid)"},
        {"mtime kNan",
         [](TimedEvidence& r) {
             // The size is valid here, so only the time can cause the refusal.
             r.sourceRevision = TimedEvidence::SourceRevision{1, kNan};
         },
         "The file revision this evidence came from is not a real one."},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps one row's change from leaking into the next.
        TimedEvidence record = validRecord();
        c.change(record);
        EXPECT_EQ(messageOf(record.validate()), c.message) << c.name;
    }
}

TEST(EvidenceRecords, TranscriptLineValidation)
{
    // The two empty strings at the end are language and source, and a line without them is valid.
    TranscriptLine line{std::nullopt, "/v.mp4", 1, 2, "hello", "", ""};
    EXPECT_TRUE(line.validate());
    TranscriptLine noText = line;
    noText.text.clear();
    EXPECT_EQ(messageOf(noText.validate()), "An empty transcript line is not stored.");
    // Copied from the line without text, so it breaks two rules at once, and the missing video
    // must be the one reported.
    TranscriptLine noPath = noText;
    noPath.path.clear();
    EXPECT_EQ(messageOf(noPath.validate()), "Evidence without a video cannot be reviewed.");
    TranscriptLine backwards = line;
    backwards.start = 3;
    // Start is now 3 and the end is still 2; the error carries them in that order, start first.
    EXPECT_EQ(backwards.validate().error(), EvidenceError::endBeforeStart(3, 2));
}

TEST(EvidenceRecords, ErrorTextsNameTheirPayloads)
{
    EXPECT_EQ(
        EvidenceError::proposalMustBePending(decisionName(TimedEvidence::Decision::accepted)).message(),
        "A proposal is unanswered by definition, so a row already marked accepted is not one, and nothing "
        "was replaced.");
    // The first number is the schema found in the file, the second the one this build knows.
    // Swapped, the text would claim the opposite.
    EXPECT_EQ(EvidenceError::newerSchema(2, 1).message(),
              "The analysis evidence store was written by a newer version of this app (schema 2; this build "
              "understands 1). It has been left untouched.");
    EXPECT_EQ(EvidenceError::noSuchEvidence(7).message(), "There is no evidence 7 in this profile's store.");
    EXPECT_EQ(EvidenceError::storeUnreadable("x"), EvidenceError::storeUnreadable("x"));
    // The detail text is the same in both, so the kind has to take part in the comparison.
    EXPECT_NE(EvidenceError::storeUnreadable("x"), EvidenceError::statementFailed("x"));
}

TEST(EvidenceRecords, NaNRecordsAreNeverEqual)
{
    TimedEvidence a = validRecord();
    a.confidence = kNan;
    // A value that is not a number differs even from itself, and the record's comparison goes
    // field by field. Code that looks for changes by comparing records would see one here each
    // time.
    EXPECT_NE(a, a);
    EXPECT_EQ(validRecord(), validRecord());
}

TEST(EvidenceRecords, JsonRoundTripAndStrictReading)
{
    // Both fractions, 0.5 and .25, are exact in binary, so the comparison after the round trip
    // does not hang on rounding.
    TimedEvidence record = validRecord();
    record.id = 12;
    record.confidence = 0.5;
    record.sourceRevision = TimedEvidence::SourceRevision{100, 1700000000.25};
    record.decision = TimedEvidence::Decision::rejected;
    const QJsonObject json = *record.toJson();
    EXPECT_EQ(json.value("capability").toString(), "tags");
    EXPECT_EQ(json.value("decision").toString(), "rejected");
    EXPECT_EQ(TimedEvidence::fromJson(json), record);

    // A missing confidence is a legal state and reads back as unset, not as an error.
    QJsonObject withoutConfidence = json;
    withoutConfidence.remove("confidence");
    ASSERT_TRUE(TimedEvidence::fromJson(withoutConfidence));
    EXPECT_FALSE(TimedEvidence::fromJson(withoutConfidence)->confidence);

    // The job id must be present even though it is an empty string in this record: a missing key
    // is refused, not replaced by a default.
    QJsonObject withoutJob = json;
    withoutJob.remove("jobID");
    EXPECT_FALSE(TimedEvidence::fromJson(withoutJob));
    // A capability with an unknown name is refused, not mapped to some known one.
    QJsonObject unknownCapability = json;
    unknownCapability["capability"] = "smells";
    EXPECT_FALSE(TimedEvidence::fromJson(unknownCapability));

    TimedEvidence infinite = validRecord();
    // JSON has no way to write infinity, so the conversion must report failure.
    infinite.end = kInf;
    EXPECT_FALSE(infinite.toJson());

    TranscriptLine line{std::nullopt, "/v.mp4", 1, 2, "hello", "en", "sphinx"};
    // An unset id is left out of the object altogether, and reading must accept that and give back
    // an equal line.
    EXPECT_FALSE(line.toJson()->contains("id"));
    EXPECT_EQ(TranscriptLine::fromJson(*line.toJson()), line);
}
