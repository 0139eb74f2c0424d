/*
 * Checks the wording that sentences() gives an explanation, depending on its source and on which
 * optional details are filled in. A helper sets the fields that the variants share, each variant
 * adds the detail its row is about, and one loop compares the results with the expected text.
 */
#include "suggestions/SuggestionExplanation.h"

#include <gtest/gtest.h>

using namespace brc;

TEST(SuggestionExplanation, SentencesBySource)
{
    struct Case {
        const char* name;
        SuggestionExplanation explanation;
        const char* expected;
    };
    // The counts differ from the 7 set for the head below, so a sentence that took the wrong
    // counter would read 5 of 40 there.
    const auto make = [](QString source) {
        SuggestionExplanation e;
        e.tag = "beach";
        e.source = std::move(source);
        e.framesSeen = 40;
        e.framesAgreed = 5;
        return e;
    };
    auto learned = make("library");
    learned.learnedFrom = {"/a.mp4", "/b.mp4"};
    auto head = make("trained");
    head.headAgreed = 7;
    auto named = make("face");
    // The name contains a placeholder, so building the sentence with chained arg() calls would
    // alter it.
    named.person = "Grandma %1";
    auto onlyTag = make("zeroshot");
    // Cleared tags come first, then the total: 1 gives the "only tag" ending, 3 gives "3 of 30".
    onlyTag.vocabulary = SuggestionExplanation::Vocabulary{1, 30};
    auto threeTags = make("zeroshot");
    threeTags.vocabulary = SuggestionExplanation::Vocabulary{3, 30};
    const Case cases[] = {
        {"library, nothing learned", make("library"), "Looks like your other videos for this tag."},
        {"library", learned, "Learned from 2 of your videos tagged \u201cbeach\u201d."},
        {"head", head, "Your own trained head for \u201cbeach\u201d: 7 of 40 frames."},
        {"head, no count", make("trained"), "From the head you trained for \u201cbeach\u201d."},
        {"face", named, "The face you named \u201cGrandma %1\u201d appears in this video."},
        {"face, nobody", make("face"), "A face you named appears in this video."},
        {"wording, no vocabulary", make("zeroshot"),
         "5 of 40 frames cleared the bar for \u201cbeach\u201d \u2014 a wording match, not a detection."},
        {"wording, only tag", onlyTag,
         "5 of 40 frames cleared the bar for \u201cbeach\u201d \u2014 a wording match, not a detection. It "
         "was "
         "the only tag above the bar here."},
        {"wording, three tags", threeTags,
         "5 of 40 frames cleared the bar for \u201cbeach\u201d \u2014 a wording match, not a detection. 3 of "
         "30 "
         "tags cleared the same bar here."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.explanation.sentences(), QString::fromUtf8(c.expected)) << c.name;
}
