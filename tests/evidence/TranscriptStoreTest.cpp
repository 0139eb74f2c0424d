// Transcript storage and search: writing with the default language, all-or-nothing writes and
// replacements, whole-word full-text search against the escaped scan, limits and exclusions.

#include "EvidenceFixtures.h"

using namespace brc;
using namespace brc::test;

TEST(TranscriptStore, WritingUsesTheDefaultLanguageAndReadingOrdersByStart)
{
    TempFolder support;
    auto store = openStore(support.path());
    // Writing no lines is a success that stores 0 rows, not an error.
    EXPECT_EQ(*store->writeTranscript({}, "/v.mp4", "en"), 0);
    // Given in the order 5, 1, 3 and read back as 1, 3, 5. The line with its own "fr" keeps it;
    // the others take the default "en".
    EXPECT_EQ(*store->writeTranscript({line(5, 6, "second"), line(1, 2, "first"), line(3, 4, "own", "fr")},
                                      "/v.mp4", "en"),
              3);
    const auto lines = *store->readTranscript("/v.mp4");
    EXPECT_EQ(texts(lines), (QStringList{"first", "own", "second"}));
    EXPECT_EQ(lines[0].language, "en");
    EXPECT_EQ(lines[1].language, "fr");
    EXPECT_EQ(lines[0].path, "/v.mp4"); // the argument, not the line's own path
    // Lines read by path carry no id, unlike those found by a search.
    EXPECT_FALSE(lines[0].id);
    EXPECT_EQ(lines[0].source, "test-source");
    // An unknown video is no error: reading gives an empty list and deleting reports 0 lines.
    EXPECT_TRUE(store->readTranscript("/other.mp4")->isEmpty());
    EXPECT_EQ(*store->deleteTranscript("/other.mp4"), 0);
    EXPECT_EQ(*store->deleteTranscript("/v.mp4"), 3);
    // Deleting must also take the lines out of the search, not just out of the transcript.
    EXPECT_TRUE(store->searchTranscripts("first", 50)->isEmpty());
}

TEST(TranscriptStore, AnInvalidLineWritesNothing)
{
    TempFolder support;
    auto store = openStore(support.path());
    // Only the third line is bad, its text being empty, yet the two good ones before it must not
    // be stored either.
    auto written =
        store->writeTranscript({line(1, 2, "one"), line(2, 3, "two"), line(3, 4, "")}, "/v.mp4", "en");
    EXPECT_EQ(written.error(), EvidenceError::of(EvidenceError::Kind::emptyTranscriptLine));
    EXPECT_TRUE(store->readTranscript("/v.mp4")->isEmpty());
}

// The speech pass replaces a transcript: a save that fails half-way must keep the old lines.
TEST(TranscriptStore, AFailedReplacementKeepsTheOldTranscript)
{
    TempFolder support;
    auto store = openStore(support.path());
    ASSERT_TRUE(store->writeTranscript({line(1, 2, "old line")}, "/v.mp4", "en"));
    // The disk refuses the second new line.
    ASSERT_EQ(runSql(store->file(),
                     "CREATE TRIGGER refuse BEFORE INSERT ON transcript WHEN NEW.text = 'refused' "
                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END"),
              SQLITE_OK);
    // "new line" is accepted before "refused" aborts, so the failure has to undo both that insert
    // and the removal of the old line, in the transcript and in the search alike.
    auto replaced = store->replaceTranscript({line(1, 2, "new line"), line(2, 3, "refused")}, "/v.mp4", "en");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), EvidenceError::statementFailed("disk full"));
    EXPECT_EQ(texts(*store->readTranscript("/v.mp4")), QStringList{"old line"});
    EXPECT_EQ(texts(*store->searchTranscripts("old", 50)), QStringList{"old line"});

    // The trigger is still there but refuses only the text "refused", so this replacement goes
    // through.
    auto good = store->replaceTranscript({line(1, 2, "new line")}, "/v.mp4", "en");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 1);
    EXPECT_EQ(texts(*store->readTranscript("/v.mp4")), QStringList{"new line"});
    EXPECT_TRUE(store->searchTranscripts("old", 50)->isEmpty());
}

TEST(TranscriptStore, FullTextMatchesWholeWordsWhileTheScanMatchesSubstrings)
{
    for (bool fullText : {true, false}) {
        TempFolder support;
        auto store = openStore(support.path(), "anna", fullText);
        ASSERT_TRUE(store->writeTranscript(
            {line(1, 2, "the cat sat"), line(2, 3, "concatenate these"), line(3, 4, "Un café crème"),
             line(4, 5, "cafe au lait"), line(5, 6, "100% sure"), line(6, 7, "100 percent"),
             line(7, 8, "a_b joined"), line(8, 9, "axb crossed"), line(9, 10, "she said \"hi\" twice")},
            "/v.mp4", "en"));
        const auto search = [&](const QString& query) { return texts(*store->searchTranscripts(query, 50)); };
        if (fullText) {
            // "concatenate" holds the letters but is another word. The searches below also ignore
            // accents, case and word order.
            EXPECT_EQ(search("cat"), QStringList{"the cat sat"});
            EXPECT_EQ(search("café"), (QStringList{"Un café crème", "cafe au lait"}));
            EXPECT_EQ(search("SAT THE"), QStringList{"the cat sat"});
        } else {
            // The scan compares letters, so "cat" is found inside "concatenate", while "café" no
            // longer finds "cafe".
            EXPECT_EQ(search("cat"), (QStringList{"the cat sat", "concatenate these"}));
            EXPECT_EQ(search("café"), QStringList{"Un café crème"});
            // Unescaped, % would also let in "100 percent", and the _ below would let in "axb
            // crossed".
            EXPECT_EQ(search("100%"), QStringList{"100% sure"});
            EXPECT_EQ(search("a_b"), QStringList{"a_b joined"});
        }
        // Non-ASCII letters alone, and punctuation, take the scan in either mode.
        EXPECT_EQ(search("é"), QStringList{"Un café crème"});
        EXPECT_EQ(search("\"hi\""), QStringList{"she said \"hi\" twice"});
        EXPECT_TRUE(search(" \n ").isEmpty());
        EXPECT_TRUE(store->searchTranscripts("cat", 0)->isEmpty());
        // SQLite reads a negative LIMIT as no limit at all, so passing -5 through would return
        // each match.
        EXPECT_TRUE(store->searchTranscripts("cat", -5)->isEmpty());
    }
}

TEST(TranscriptStore, QueriesAreQuotedAndPatternsEscaped)
{
    // White space of any kind and length separates words. Each is quoted so that FTS5 takes it as
    // text, never as an operator such as OR or NOT.
    EXPECT_EQ(EvidenceStore::matchExpression(u"to be  or\tnot"), "\"to\" \"be\" \"or\" \"not\"");
    // A quote inside a word is doubled, as FTS5 strings require; otherwise it would end the string
    // early.
    EXPECT_EQ(EvidenceStore::matchExpression(u"say \"hi"), "\"say\" \"\"\"hi\"");
    // The outer % signs are wildcards that allow a match anywhere. Those from the query are
    // escaped with a backslash, and so is a backslash itself.
    EXPECT_EQ(EvidenceStore::likePattern(u"a\\b%c_d"), "%a\\\\b\\%c\\_d%");
    // The plain letters of "café" are enough; accented letters alone or punctuation alone are not.
    EXPECT_TRUE(EvidenceStore::hasSearchableCharacter(u"café"));
    EXPECT_FALSE(EvidenceStore::hasSearchableCharacter(u"é ü"));
    EXPECT_FALSE(EvidenceStore::hasSearchableCharacter(u"?!"));
}

TEST(TranscriptStore, SearchReturnsTheEarliestMatchesOfEveryVideoUpToTheLimit)
{
    TempFolder support;
    auto store = openStore(support.path());
    for (int video = 0; video < 3; ++video) {
        QList<TranscriptLine> lines;
        // Starts interleave across the videos: 0, 3, 6 in the first, 1, 4, 7 in the second, 2, 5,
        // 8 in the third. Together they cover 0 to 59 once each.
        for (int i = 0; i < 20; ++i)
            lines.append(line(i * 3 + video, i * 3 + video + 1, QString("garden line %1").arg(i)));
        ASSERT_TRUE(store->writeTranscript(lines, QString("/v%1.mp4").arg(video), "en"));
    }
    const auto hits = *store->searchTranscripts("garden", 50);
    ASSERT_EQ(hits.size(), 50);
    EXPECT_EQ(hits.first().start, 0);
    // The 50 earliest of 60 lines start at 0 to 49. Taking one video after another would give a
    // different end.
    EXPECT_EQ(hits.last().start, 49);
    EXPECT_TRUE(hits.first().id);
    EXPECT_EQ(hits[1].path, "/v1.mp4");

    // Excluding two videos removes 40 of the 60 lines, and the 20 left are below the limit.
    const auto visible = *store->searchTranscripts("garden", 100, {"/v0.mp4", "/v2.mp4"});
    EXPECT_EQ(visible.size(), 20);
    for (const TranscriptLine& hit : visible)
        EXPECT_EQ(hit.path, "/v1.mp4");
}
