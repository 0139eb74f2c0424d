// The texts and orders of the Tag Profiles window, as tables.

#include "ui/profiles/TagProfilesRules.h"

#include "TestSupport.h"

using namespace brc;
using namespace brc::test;

// Checks the pure wording and ordering rules behind the Tag Profiles window by passing in literal
// lists, counts and outcomes and comparing the returned texts exactly. Nothing here opens a window
// or touches a disk, and no test depends on another. Most expected strings are complete, so a
// change of punctuation, plural or line break in a rule shows up here. Names are matched without
// regard to case in several rules, while the spelling shown stays as it was given.
TEST(TagProfilesRules, ProfileRowsSortWithoutRegardToCaseAndKeepTiesInOrder)
{
    // A case-sensitive sort would put "attic" last, because capitals come before small letters.
    EXPECT_EQ(profileListRows({"Garage", "attic", "Kitchen"}, {}),
              (QStringList{"attic", "Garage", "Kitchen"}));
    // Names that differ only in case tie and both stay; the one from the first list comes first.
    EXPECT_EQ(profileListRows({"Anna"}, {"anna", "ben"}), (QStringList{"Anna", "anna", "ben"}));
}

TEST(TagProfilesRules, TheSecondLineOfAProfileRow)
{
    // A fixed clock makes the relative age repeatable: a time of now - 3600 must read "1 hour
    // ago".
    const double now = 1'800'000'000;
    // The trailing 0 stands for no known time, so this person's row ends after the video count
    // with no age.
    SharePerson one{"kitchen", {"Media"}, 1, {"a", "b", "c"}, 0};
    SharePerson three{"garage", {"Media", "Nas"}, 3, {"a", "b"}, now - 3600};
    const QList<SharePerson> shared{one, three};
    struct Case {
        QString name;
        bool open;
        QString expected;
    };
    // The tag count of 7 is passed for every row but appears only in the open one. "Kitchen" and
    // "GARAGE" find their lower-case shared entries, and a blank name gets a prompt instead of a
    // place.
    const Case cases[] = {
        {"  ", false, "no name — name it or delete it"},
        {"Anna", true, "7 tags · this device"},
        {"Attic", false, "on this computer only"},
        {"Kitchen", false, "1 device · 3 videos"},
        {"GARAGE", false, "3 devices · 2 videos · 1 hour ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profileRowDetail(c.name, c.open, 7, shared, now), c.expected) << c.name.toStdString();
}

TEST(TagProfilesRules, QuestionsAndOutcomesSayWhatHappens)
{
    EXPECT_EQ(newProfileInformative(0, "Anna"),
              "Tags are kept per profile, so two people sharing this computer never write over each other. A "
              "new profile starts empty.");
    // With tags to leave behind, a sentence is appended to the text, so its leading space is part
    // of the result.
    EXPECT_TRUE(newProfileInformative(3, "Anna").endsWith(
        " Your 3 tags stay with “Anna” and come back when you choose it again."));

    const QList<SharePerson> shared{{"kitchen", {"Media", "Nas"}, 2, {}, 0}};
    // "Kitchen" matches the shared "kitchen", and its shares are joined with a comma; a profile on
    // no share names this computer alone.
    EXPECT_EQ(profilePlaceText("Kitchen", shared), "this computer and Media, Nas");
    EXPECT_EQ(profilePlaceText("Attic", shared), "this computer");

    EXPECT_EQ(profileDeletedNotice("Attic", {}),
              std::pair(QString("“Attic” deleted"), QString("It was only on this computer.")));
    // One refusal is enough to change the title, even though Media succeeded. The successes are
    // listed before the refusals, each refusal with its reason.
    const auto [title, detail] = profileDeletedNotice("Kitchen", {{"Media"}, {{"Nas", "permission denied"}}});
    EXPECT_EQ(title, "Deleted here, but a share refused");
    EXPECT_TRUE(detail.startsWith("✓ Media\n✗ Nas: permission denied\n\nA share that refused still holds"));

    EXPECT_EQ(publishNotice({}), std::pair(QString("Tags published"),
                                           QString("This profile has no tags on any mounted share, so there "
                                                   "was nothing to publish.")));
    // Unlike the deletion notice, this one puts a blank line between written and failed shares.
    EXPECT_EQ(publishNotice({{{"Media", 3}}, {{"Nas", "not mounted"}}}),
              std::pair(QString("Some shares were not written"),
                        QString("✓ Media: 3 videos\n\n✗ Nas: not mounted")));
}

TEST(TagProfilesRules, AMergeOffersTheMostUsedNameAndFoldsTheOthersIgnoringCase)
{
    const QHash<QString, int> counts{{"Beach", 5}, {"beach", 2}, {"Shore", 5}};
    // Counts belong to exact spellings: "Beach" has 5 and "beach" only 2. Beach and Shore tie at
    // 5, and Beach leads although Shore was passed first, so input order does not settle ties.
    const QStringList ordered = mergeOrder({"Shore", "beach", "Beach"}, counts);
    EXPECT_EQ(ordered, (QStringList{"Beach", "Shore", "beach"}));
    // The typed name matches "Shore" ignoring case, so that tag is the survivor and is not folded
    // into itself.
    EXPECT_EQ(mergeFolds(ordered, "shore"), (QStringList{"Beach", "beach"}));
    EXPECT_EQ(mergeFolds({"Beach", "beach"}, "BEACH"), QStringList());
    // The confirmation receives the folds, not everything picked: three picked tags with one
    // survivor ask about merging 2.
    const Confirmation merge = mergeConfirmation({"Beach", "beach"}, "shore");
    EXPECT_EQ(merge.message, "Merge 2 tags into “shore”?");
    EXPECT_EQ(merge.informative,
              "Beach, beach\n\nEvery video carrying those gets “shore” instead. A video that "
              "already has it keeps just the one. The videos themselves are untouched, and "
              "this can be undone.");
    EXPECT_EQ(merge.button, "Merge");
}

TEST(TagProfilesRules, TheDeleteConfirmationCountsTagsAndVideos)
{
    struct Case {
        QStringList names;
        int total;
        Confirmation expected;
    };
    // The wording follows two separate numbers: the names choose "It comes" or "They come", the
    // total chooses "video" or "videos". A single name goes into the question itself; several are
    // listed below it.
    const Case cases[] = {
        {{"Beach"},
         1,
         {"Delete the tag “Beach”?", "It comes off 1 video. The video itself is untouched.", "Delete Tag"}},
        {{"a", "b"},
         0,
         {"Delete 2 tags?", "a, b\n\nThey come off 0 videos. The videos themselves are untouched.",
          "Delete Tags"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deleteTagsConfirmation(c.names, c.total), c.expected);
    // With no orphaned tags the opening sentence that counts them is left out, leaving only the
    // general explanation.
    EXPECT_EQ(clearOrphansInformative(0),
              "Every entry whose file is missing is dropped. Nothing on disk is touched.");
    EXPECT_TRUE(clearOrphansInformative(2).startsWith("2 tags have nothing left behind them."));
    EXPECT_EQ(clearedDetail(0), "Every tagged video is still where it was.");
    EXPECT_EQ(clearedDetail(4), "Dropped 4 entries whose video has gone.");
}

TEST(TagProfilesRules, HeadingsAreProposedForUnfiledTagsByKindFewestVideosFirst)
{
    const QStringList tags{"party", "Wedding", "grandma", "Coach", "2019",
                           "Sunny", "Harbour", "Paris",   "Kyoto"};
    // The keys are lower case, yet they must match "Kyoto" and "Paris"; both already have a
    // heading and so get no proposal.
    const QHash<QString, QString> groups{{"kyoto", "Place"}, {"paris", "Trips"}};
    const QHash<QString, int> counts{
        {"party", 5}, {"Wedding", 2}, {"grandma", 1}, {"2019", 4}, {"Harbour", 3}};
    // The last argument holds known people, matched ignoring case, which is how "Coach" lands
    // under Person. "Sunny" fits no kind and is left out.
    const QList<GroupProposal> proposals = headingProposals(tags, groups, counts, {"grandma", "coach"});
    QStringList shown;
    for (const GroupProposal& p : proposals)
        shown.append(p.group + ": " + p.tag + " " + QString::number(p.count));
    // Within a heading the least used tag comes first: Wedding with 2 before party with 5. Coach
    // has no entry in the counts and is taken as 0.
    EXPECT_EQ(shown, (QStringList{"Date: 2019 4", "Event: Wedding 2", "Event: party 5", "Person: Coach 0",
                                  "Person: grandma 1", "Place: Harbour 3"}));
    EXPECT_EQ(filedDetail(1), "1 tag now has a heading.");
    EXPECT_EQ(filedDetail(4), "4 tags now have headings.");
}

TEST(TagProfilesRules, ReadinessMarksCountYesAndNoExamplesAndSayWhatIsMissing)
{
    // Each side needs four examples, so {1, 4} lacks 3 yes and {3, 3} lacks one of each. The flag
    // is true only when nothing is missing, and a surplus such as {12, 9} changes nothing.
    struct Case {
        TagHealth health;
        ReadinessMarks marks;
    } cases[] = {
        {{4, 3}, {"4✓ 3✗", "1 more no", false}},
        {{4, 4}, {"4✓ 4✗", "", true}},
        {{12, 9}, {"12✓ 9✗", "", true}},
        {{1, 4}, {"1✓ 4✗", "3 more yes", false}},
        {{0, 2}, {"0✓ 2✗", "4 more yes, 2 more no", false}},
        {{3, 3}, {"3✓ 3✗", "1 more yes, 1 more no", false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readinessMarks(c.health), c.marks) << c.marks.examples.toStdString();
}

TEST(TagProfilesRules, ReadinessTakesVideosAsYesAndRejectedSuggestionsAsNo)
{
    const QStringList plain{"Beach", "dog", "sunset"};
    const QHash<QString, int> counts{{"Beach", 5}, {"dog", 2}};
    // Verdicts in the store's order; spellings of one tag overwrite each other, the last stays;
    // accepted suggestions are not counted (the tag's videos already are); a verdict for a tag
    // that is no plain tag is left out.
    const std::vector<std::tuple<QString, int, int>> verdicts{
        {"beach", 7, 2}, {"DOG", 1, 6}, {"Dog", 0, 3}, {"cat", 2, 9}};
    // Beach keeps 5 yes from its videos, not the 7 accepted suggestions. For dog, the later "Dog"
    // verdict replaces the 6 of "DOG", giving 3 no rather than 9. Sunset has neither videos nor
    // verdicts but still gets an entry of zeros.
    const QHash<QString, TagHealth> expected{{"Beach", {5, 2}}, {"dog", {2, 3}}, {"sunset", {0, 0}}};
    EXPECT_EQ(readinessMap(plain, counts, verdicts), expected);
    // The plain tags decide which entries exist, so verdicts and counts alone produce none.
    EXPECT_TRUE(readinessMap({}, counts, verdicts).isEmpty());
}
