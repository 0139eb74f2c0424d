/*
 * Checks the name index a share carries: a JSON file that maps a file name to paths within the
 * share, with the time it was made. One test goes through writeNameIndex and back, while the
 * others store an index by hand to show what readNameIndex refuses. Times are passed in, so ages
 * are exact and do not depend on the clock.
 */
#include "duplicates/NameIndex.h"

#include "TestSupport.h"

#include <QJsonArray>

using namespace brc;
using namespace brc::test;

namespace {

constexpr double now = 1'700'000'000.0;
// Stored times count from this moment instead of from the epoch of now: 1700000000 is stored as
// 721692800.
constexpr double referenceDate = 978307200.0;

// Writes the file directly, so a test can store dates and paths of its own choosing. An undefined
// time leaves the key out.
void writeIndex(const QString& mountPoint, const QJsonValue& generated, const QJsonObject& files)
{
    QJsonObject object{{"files", files}};
    if (!generated.isUndefined())
        object.insert("generated", generated);
    writeAll(nameIndexPath(mountPoint), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(NameIndex, WrittenIndexReadsBackAsFullPaths)
{
    TempFolder folder;
    const ShareRoot media{"Media", folder.file("Media")};
    writeNameIndex(media, {{"clip.mov", {"Movies/clip.mov", "Old/Clip.MOV"}}}, now);
    const QJsonObject stored = readObject(nameIndexPath(media.mountPoint));
    EXPECT_DOUBLE_EQ(stored.value("generated").toDouble(), now - referenceDate);
    EXPECT_EQ(readNameIndex({media}, now + 10).value("clip.mov"),
              (QStringList{media.mountPoint + "/Movies/clip.mov", media.mountPoint + "/Old/Clip.MOV"}));
    EXPECT_TRUE(readNameIndex({}, now).isEmpty());
}

TEST(NameIndex, SharesAreMergedInOrderAndStaleOrBrokenIndexesIgnored)
{
    TempFolder folder;
    const ShareRoot a{"A", folder.file("A")}, b{"B", folder.file("B")}, stale{"C", folder.file("C")},
        broken{"D", folder.file("D")}, textDate{"E", folder.file("E")};
    // The age limit is 604800 seconds, or seven days, and is itself too old: 604799 is accepted
    // and 604800 is not. An index 50 seconds in the future still counts.
    writeIndex(a.mountPoint, now - referenceDate - 604799,
               QJsonObject{{"clip.mov", QJsonArray{"x/clip.mov"}}});
    writeIndex(b.mountPoint, now - referenceDate + 50, QJsonObject{{"clip.mov", QJsonArray{"y/clip.mov"}}});
    writeIndex(stale.mountPoint, now - referenceDate - 604800,
               QJsonObject{{"clip.mov", QJsonArray{"z/clip.mov"}}});
    writeAll(nameIndexPath(broken.mountPoint), R"({"generated": 1})");
    writeIndex(textDate.mountPoint, "yesterday", QJsonObject{{"clip.mov", QJsonArray{"w/clip.mov"}}});
    EXPECT_EQ(readNameIndex({a, b, stale, broken, textDate}, now).value("clip.mov"),
              (QStringList{a.mountPoint + "/x/clip.mov", b.mountPoint + "/y/clip.mov"}));
}

TEST(NameIndex, PathsFromAnotherComputerAreCheckedBeforeUse)
{
    TempFolder folder;
    const ShareRoot share{"Media", folder.file("Media")};
    // Only the Good entry survives. The others are absolute, climb out with "..", contain "." or
    // an empty part, end in another name, or are empty. The last part must equal the name, but its
    // case may differ.
    writeIndex(share.mountPoint, now - referenceDate,
               QJsonObject{{"clip.mov", QJsonArray{"/etc/clip.mov", "../Other/clip.mov", "a/../../clip.mov",
                                                   "a/./clip.mov", "a//clip.mov", "a/other.mov", "clip.mov/x",
                                                   "Good/CLIP.mov", ""}}});
    EXPECT_EQ(readNameIndex({share}, now).value("clip.mov"),
              QStringList{share.mountPoint + "/Good/CLIP.mov"});

    struct Case {
        const char* path;
        bool safe;
    };
    for (const Case c : {Case{"a/clip.mov", true}, Case{"/a/clip.mov", false}, Case{"..", false},
                         Case{"a/../clip.mov", false}, Case{"a/b.mov", false}})
        EXPECT_EQ(isSafeIndexPath(c.path, "clip.mov"), c.safe) << c.path;
}

TEST(NameIndex, AnOversizedIndexIsNotRead)
{
    TempFolder folder;
    const ShareRoot share{"Media", folder.file("Media")};
    QJsonObject files{{"clip.mov", QJsonArray{"a/clip.mov"}}};
    // Spaces after a JSON document are allowed, so the file stays well formed and recent, and its
    // size is the only reason to refuse it.
    QByteArray padding(NameIndex::maxBytes, ' ');
    writeAll(nameIndexPath(share.mountPoint),
             QJsonDocument(QJsonObject{{"generated", now - referenceDate}, {"files", files}}).toJson() +
                 padding);
    EXPECT_TRUE(readNameIndex({share}, now).isEmpty());
}
