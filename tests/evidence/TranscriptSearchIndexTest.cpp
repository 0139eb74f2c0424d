// Searches answered from the transcripts held in memory give exactly what the database gives:
// the same lines, fields and order, whether the copy in memory was kept up with each write or read
// whole when the store was opened.

#include "EvidenceFixtures.h"

using namespace brc;
using namespace brc::test;

namespace {

std::shared_ptr<EvidenceStore> openWith(const QString& root, bool inMemory)
{
    EvidenceStore::Options options;
    options.searchInMemory = inMemory;
    auto store = EvidenceStore::open(root, QStringLiteral("anna"), options);
    EXPECT_TRUE(store) << (store ? "" : store.error().message().toStdString());
    return store ? *store : nullptr;
}

QList<TranscriptLine> lines(double start, const QStringList& texts, const QString& language = {})
{
    QList<TranscriptLine> out;
    for (const QString& text : texts) {
        out.append(line(start, start + 1, text, language));
        start += 1;
    }
    return out;
}

struct Query {
    Query(const char* text, qint64 limit = 1000, QStringList excluded = {})
        : text(QString::fromUtf8(text)), limit(limit), excluded(std::move(excluded))
    {
    }
    QString text;
    qint64 limit;
    QStringList excluded;
};

} // namespace

TEST(TranscriptSearchIndex, AnswersEveryQueryAsTheDatabaseDoes)
{
    TempFolder support;
    auto kept = openWith(support.path(), true); // follows each write
    ASSERT_TRUE(kept && kept->waitForSearchIndex());
    const QStringList varied{
        "the cat sat on the mat",     "concatenate these Cats",         "Un café crème brûlée",
        "cafe au lait, CAFÉ noir",    "don't stop — it's five o'clock", "dont stop now",
        "a quiet harbour at dusk",    "the harbour was quiet",          "quiet, the harbour",
        "New-York New York york new", "the lighthouse keeper's light",  "Straße und STRASSE über Uber",
        "Москва and Αθήνα",           "ﬁsh and fish 🙂 smile",      "100% sure, 1,000 times x--y",
        "she said \"hi\" twice"};
    ASSERT_TRUE(kept->writeTranscript(lines(0, varied), "/a.mp4", "en"));
    ASSERT_TRUE(kept->writeTranscript(lines(0, varied.mid(4), "fr"), "/b.mp4", "en"));
    ASSERT_TRUE(kept->writeTranscript(lines(3, {"gone cat", "gone harbour"}), "/gone.mp4", "en"));
    ASSERT_TRUE(kept->writeTranscript(lines(0, {"old cat line"}), "/c.mp4", "de"));
    ASSERT_TRUE(kept->deleteTranscript("/gone.mp4"));
    ASSERT_TRUE(
        kept->replaceTranscript(lines(2, {"new cat line", "the quiet harbour again"}), "/c.mp4", "de"));
    // A video replaced twice leaves more old lines than live ones: the copy drops them.
    QStringList many;
    for (int i = 0; i < 1500; ++i)
        many.append(QString("refrain %1 cat").arg(i % 7));
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(kept->replaceTranscript(lines(round, many), "/long.mp4", "en"));

    auto reopened = openWith(support.path(), true); // reads every line at opening
    ASSERT_TRUE(reopened && reopened->waitForSearchIndex());
    auto database = openWith(support.path(), false);
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->waitForSearchIndex());

    const std::vector<Query> queries{
        {"cat"},
        {"CAT"},
        {"cats"},
        {"cafe"},
        {"CAFÉ"},
        {"crème brûlée"},
        {"brulee creme"},
        {"don't"},
        {"dont"},
        {"t"},
        {"it's o'clock"},
        {"quiet harbour"},
        {"harbour quiet"},
        {"quiet,harbour"},
        {"new-york"},
        {"york-new"},
        {"light"},
        {"lighthouse keeper"},
        {"keeper's"},
        {"strasse"},
        {"uber"},
        {"москва"},
        {"fish"},
        {"ﬁsh"},
        {"🙂 smile"},
        {"— cat"},
        {"100"},
        {"1,000"},
        {"x--y"},
        {"\"hi\""},
        {"refrain 3"},
        {"cat", 5},
        {"cat", 1},
        {"cat", 1000, {"/a.mp4", "/long.mp4"}},
        {"harbour", 1000, {"/b.mp4", "/nowhere.mp4"}},
        {"nothing here"},
        {"cat nothing"},
    };
    for (const Query& query : queries) {
        const auto expected = database->searchTranscripts(query.text, query.limit, query.excluded);
        ASSERT_TRUE(expected) << query.text.toStdString();
        EXPECT_EQ(*kept->searchTranscripts(query.text, query.limit, query.excluded), *expected)
            << query.text.toStdString();
        EXPECT_EQ(*reopened->searchTranscripts(query.text, query.limit, query.excluded), *expected)
            << query.text.toStdString();
    }
    // The table above proves something only if its queries find lines.
    EXPECT_EQ(database->searchTranscripts("cat", 5000)->size(), 1500 + 1 + 1);
    EXPECT_EQ(texts(*database->searchTranscripts("quiet harbour", 50)).size(), 7);
}

// A store without FTS5 searches the database alone.
TEST(TranscriptSearchIndex, IsNotKeptWithoutFullText)
{
    TempFolder support;
    auto store = openStore(support.path(), "anna", false);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->waitForSearchIndex());
}

// Opening a store with many lines reads them in slices while searches and writes go on: until
// the copy is whole the database answers, and what was written meanwhile is in the copy.
TEST(TranscriptSearchIndex, SearchesAndWritesWhileTheCopyIsReadLoseNothing)
{
    TempFolder support;
    {
        auto writer = openWith(support.path(), false);
        ASSERT_TRUE(writer);
        QStringList many;
        for (int i = 0; i < 1000; ++i)
            many.append(i % 97 == 0 ? QString("the beacon %1 shines").arg(i)
                                    : QString("plain line %1").arg(i));
        // More lines than one slice of reading holds, under paths, languages and sources that change
        // from row to row.
        for (int video = 0; video < 45; ++video) {
            QList<TranscriptLine> batch = lines(video, many, video % 2 ? "fr" : QString());
            for (qsizetype i = 0; i < batch.size(); i += 3)
                batch[i].source = QString("speech %1").arg(i % 2);
            ASSERT_TRUE(writer->writeTranscript(batch, QString("/v%1.mp4").arg(video), "en"));
        }
    }
    auto reading = openWith(support.path(), true);
    auto database = openWith(support.path(), false);
    ASSERT_TRUE(reading && database);
    const auto sameAnswers = [&] {
        for (const Query& query : std::vector<Query>{{"beacon", 100000}, {"beacon shines", 7}, {"fresh"}})
            EXPECT_EQ(*reading->searchTranscripts(query.text, query.limit, query.excluded),
                      *database->searchTranscripts(query.text, query.limit, query.excluded))
                << query.text.toStdString();
    };
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(reading->replaceTranscript(lines(round, {"a fresh beacon", "fresh again"}),
                                               QString("/v%1.mp4").arg(round * 7), "de"));
        ASSERT_TRUE(reading->writeTranscript(lines(0, {QString("fresh line %1").arg(round)}),
                                             QString("/new%1.mp4").arg(round), "en"));
        sameAnswers();
    }
    ASSERT_TRUE(reading->waitForSearchIndex());
    sameAnswers();
    EXPECT_EQ(reading->searchTranscripts("fresh", 1000)->size(), 15);
    EXPECT_EQ(reading->searchTranscripts("beacon", 100000)->size(), 40 * 11 + 5);
}

// Lines written to a video that already has some are added to them, in the copy as in the
// database.
TEST(TranscriptSearchIndex, LinesAddedToAVideoKeepItsEarlierOnes)
{
    TempFolder support;
    auto kept = openWith(support.path(), true);
    ASSERT_TRUE(kept && kept->waitForSearchIndex());
    ASSERT_TRUE(
        kept->writeTranscript(lines(0, {"first part of the talk", "the talk goes on"}), "/a.mp4", "en"));
    ASSERT_TRUE(kept->writeTranscript(lines(10, {"second part of the talk"}), "/a.mp4", "en"));
    auto database = openWith(support.path(), false);
    ASSERT_TRUE(database);
    for (const char* query : {"talk", "part", "first"})
        EXPECT_EQ(*kept->searchTranscripts(query, 100), *database->searchTranscripts(query, 100)) << query;
    EXPECT_EQ(kept->searchTranscripts("talk", 100)->size(), 3);
}

// Videos deleted and replaced among many others, so that the copy packs some of its storage again
// and frees some, while later writes go on: every search still gives what the database gives.
TEST(TranscriptSearchIndex, DeletingAndReplacingAmongManyVideosKeepsEveryOtherLine)
{
    TempFolder support;
    auto kept = openWith(support.path(), true);
    ASSERT_TRUE(kept && kept->waitForSearchIndex());
    auto database = openWith(support.path(), false);
    ASSERT_TRUE(database);
    // Long lines, so that forty videos take several megabytes of the copy.
    const QString filler = QString("and so the story went on and on ").repeated(3);
    const auto video = [&](int number, int count, const QString& word) {
        QStringList texts;
        for (int i = 0; i < count; ++i)
            texts.append(
                QString("%1 line %2 %3%4").arg(word).arg(i).arg(filler).arg(i % 53 == 0 ? " beacon" : ""));
        return lines(number, texts);
    };
    const auto path = [](int number) { return QString("/v%1.mp4").arg(number); };
    for (int number = 0; number < 40; ++number)
        ASSERT_TRUE(kept->writeTranscript(video(number, 1000, "older"), path(number), "en"));

    const auto sameAnswers = [&](const char* step) {
        for (const Query& query : std::vector<Query>{{"beacon", 100000},
                                                     {"older", 100000},
                                                     {"newer beacon", 100000},
                                                     {"line 7", 300},
                                                     {"story went", 50, {path(30), path(2)}},
                                                     {"older", 5}})
            EXPECT_EQ(*kept->searchTranscripts(query.text, query.limit, query.excluded),
                      *database->searchTranscripts(query.text, query.limit, query.excluded))
                << step << ": " << query.text.toStdString();
    };
    // The first videos go entirely, some in the middle are replaced by shorter transcripts, the
    // last is replaced, and new videos come and go between the steps.
    for (int number = 0; number < 15; ++number)
        ASSERT_TRUE(kept->deleteTranscript(path(number)));
    sameAnswers("first videos deleted");
    for (int number = 18; number < 28; ++number)
        ASSERT_TRUE(kept->replaceTranscript(video(number, 200, "newer"), path(number), "en"));
    sameAnswers("middle videos replaced");
    ASSERT_TRUE(kept->writeTranscript(video(40, 700, "newer"), path(40), "en"));
    ASSERT_TRUE(kept->replaceTranscript(video(39, 10, "newer"), path(39), "en"));
    ASSERT_TRUE(kept->deleteTranscript(path(40)));
    ASSERT_TRUE(kept->writeTranscript(video(41, 300, "newer"), path(41), "en"));
    ASSERT_TRUE(kept->writeTranscript(video(100, 50, "newer"), path(18), "en"));
    sameAnswers("last videos replaced");
    for (int number = 15; number < 42; number += 2)
        ASSERT_TRUE(kept->deleteTranscript(path(number)));
    ASSERT_TRUE(kept->writeTranscript(video(0, 100, "older"), path(0), "en"));
    sameAnswers("every other video deleted");
    EXPECT_EQ(database->searchTranscripts("older", 100000)->size(), 100 + 7 * 1000);
}

// The lines a search gives are the caller's: changing one changes no other, and they stay whole
// after the store that found them is gone.
TEST(TranscriptSearchIndex, FoundLinesStayTheCallersAfterTheStoreIsGone)
{
    TempFolder support;
    QList<TranscriptLine> found;
    {
        auto kept = openWith(support.path(), true);
        ASSERT_TRUE(kept && kept->waitForSearchIndex());
        ASSERT_TRUE(
            kept->writeTranscript(lines(0, {"one harbour", "two harbours", "three harbour"}), "/a.mp4", ""));
        ASSERT_TRUE(kept->writeTranscript(lines(5, {"four harbour"}, "fr"), "/b.mp4", "en"));
        found = *kept->searchTranscripts("harbour", 10);
        ASSERT_EQ(texts(found), QStringList({"one harbour", "three harbour", "four harbour"}));
        ASSERT_TRUE(kept->deleteTranscript("/a.mp4"));
    }
    // Read up to its terminating null, as a caller handing it to a C interface would.
    EXPECT_EQ(QString(reinterpret_cast<const QChar*>(found[1].text.utf16())), "three harbour");
    found[0].text += " and more";
    found[2].path.append(".old");
    EXPECT_EQ(texts(found), QStringList({"one harbour and more", "three harbour", "four harbour"}));
    EXPECT_EQ(QStringList({found[0].path, found[1].path, found[2].path}),
              QStringList({"/a.mp4", "/a.mp4", "/b.mp4.old"}));
    EXPECT_EQ(QStringList({found[0].language, found[2].language}), QStringList({"", "fr"}));
    // The last of the lines, changed where it lies.
    found.removeFirst();
    found.removeLast();
    found[0].text += " and the rest";
    EXPECT_EQ(found[0].text, "three harbour and the rest");
}

// A store an earlier version wrote (schema 1, its lines and full-text rows written by hand as that
// version wrote them) holds none of its lines in memory until a
// search asks: that first search is answered by the database, later ones from memory, and all
// give the same lines.
TEST(TranscriptSearchIndex, AStoreWrittenEarlierIsSearchedAlikeBeforeAndAfterItsLinesAreRead)
{
    TempFolder support;
    const QString file = storeFile(support.path(), "anna");
    runSql(
        file,
        versionOneTables() +
            "INSERT INTO meta VALUES('schema_version', '1'), ('transcript_search', 'fts5');"
            "CREATE VIRTUAL TABLE transcript_fts USING fts5(text, tokenize='unicode61 remove_diacritics 2');"
            "INSERT INTO transcript(profile, path, start_s, end_s, text, language, source) VALUES"
            " ('anna', '/a.mp4', 4, 5, 'the harbour at dusk', 'en', 'speech'),"
            " ('anna', '/a.mp4', 1, 2, 'Un café au port', 'fr', ''),"
            " ('anna', '/c.mp4', 2, 3, 'quiet harbour, cafe', '', 'speech');"
            "INSERT INTO transcript_fts(rowid, text) SELECT id, text FROM transcript;");
    auto database = openWith(support.path(), false);
    ASSERT_TRUE(database);
    const std::vector<Query> queries{{"harbour"},       {"cafe"},       {"harbour dusk"},
                                     {"quiet harbour"}, {"harbour", 1}, {"harbour", 10, {"/c.mp4"}}};
    std::vector<QList<TranscriptLine>> expected;
    for (const Query& query : queries)
        expected.push_back(*database->searchTranscripts(query.text, query.limit, query.excluded));
    EXPECT_EQ(texts(expected[0]), QStringList({"quiet harbour, cafe", "the harbour at dusk"}));
    EXPECT_EQ(texts(expected[1]), QStringList({"Un café au port", "quiet harbour, cafe"}));
    database.reset();

    auto store = openWith(support.path(), true);
    ASSERT_TRUE(store);
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(*store->searchTranscripts(queries[i].text, queries[i].limit, queries[i].excluded),
                  expected[i])
            << "first searches: " << queries[i].text.toStdString();
    ASSERT_TRUE(store->waitForSearchIndex());
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(*store->searchTranscripts(queries[i].text, queries[i].limit, queries[i].excluded),
                  expected[i])
            << "from memory: " << queries[i].text.toStdString();
}

// The file changed through another connection after the lines were read into memory (another
// copy of the program on the same profile, a tool): searches give what the file now holds, and
// the copy is read again.
TEST(TranscriptSearchIndex, LinesChangedThroughAnotherConnectionAreFound)
{
    TempFolder support;
    auto kept = openWith(support.path(), true);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->writeTranscript(lines(0, {"an old harbour", "a lighthouse"}), "/a.mp4", "en"));
    ASSERT_TRUE(kept->writeTranscript(lines(0, {"the harbour wall"}), "/b.mp4", "en"));
    ASSERT_TRUE(kept->waitForSearchIndex());
    ASSERT_EQ(kept->searchTranscripts("harbour", 10)->size(), 2);

    auto other = openWith(support.path(), false);
    ASSERT_TRUE(other);
    const auto sameAnswers = [&](const char* step) {
        for (const Query& query :
             std::vector<Query>{{"harbour"}, {"lighthouse"}, {"new harbour"}, {"beacon"}})
            EXPECT_EQ(*kept->searchTranscripts(query.text, query.limit, query.excluded),
                      *other->searchTranscripts(query.text, query.limit, query.excluded))
                << step << ": " << query.text.toStdString();
    };
    ASSERT_TRUE(other->writeTranscript(lines(5, {"a new harbour", "a beacon"}), "/c.mp4", "en"));
    sameAnswers("written elsewhere");
    ASSERT_TRUE(kept->waitForSearchIndex()) << "the copy is read again";
    sameAnswers("read again");
    EXPECT_EQ(kept->searchTranscripts("harbour", 10)->size(), 3);

    ASSERT_TRUE(other->deleteTranscript("/a.mp4"));
    ASSERT_TRUE(other->replaceTranscript(lines(1, {"no wall any more"}), "/b.mp4", "en"));
    sameAnswers("deleted and replaced elsewhere");
    EXPECT_EQ(texts(*kept->searchTranscripts("harbour", 10)), QStringList({"a new harbour"}));
    // A write of its own afterwards is kept up with as before.
    ASSERT_TRUE(kept->waitForSearchIndex());
    ASSERT_TRUE(kept->writeTranscript(lines(9, {"harbour lights"}), "/d.mp4", "en"));
    sameAnswers("written here");
    EXPECT_EQ(kept->searchTranscripts("harbour", 10)->size(), 2);
}
