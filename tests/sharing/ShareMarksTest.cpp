// share-marks.json: marks of the right form are taken in; a file with a mark of the wrong form
// is kept aside and the marks start empty, which makes the next collect from each share careful.

#include "sharing/ShareMarks.h"

#include "TestSupport.h"
#include "library/JsonFile.h"

#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;

namespace {

QByteArray marksWith(const QByteArray& mark)
{
    return R"({"formerDevices":[],"profiles":{"home":{"holding":["Media"],"merged":{"Media":{"tags-a.json":)" +
           mark + "}}}}}";
}

struct WrongMark {
    const char* what;
    QByteArray mark;
};

void PrintTo(const WrongMark& mark, std::ostream* out)
{
    *out << mark.what;
}

class ShareMarksWrongForm : public testing::TestWithParam<WrongMark> {};

} // namespace

TEST(ShareMarks, MarksOfTheRightFormAreTakenIn)
{
    TempFolder temp;
    writeAll(temp.file(ShareMarks::fileName),
             marksWith(R"({"modified":1700000000.5,"size":9007199254740992})"));
    const ShareMarks marks(temp.path());
    const ShareMarks::FileMark expected{1700000000.5, qint64(1) << 53};
    EXPECT_EQ(marks.merged("home").value("Media").value("tags-a.json"), expected);
    EXPECT_TRUE(keptAsideCopies(temp.file(ShareMarks::fileName)).isEmpty());
}

TEST_P(ShareMarksWrongForm, IsKeptAsideAndTheMarksStartEmpty)
{
    TempFolder temp;
    writeAll(temp.file(ShareMarks::fileName), marksWith(GetParam().mark));
    const ShareMarks marks(temp.path());
    EXPECT_TRUE(marks.merged("home").isEmpty()) << GetParam().what;
    EXPECT_TRUE(marks.holding("home").isEmpty()) << GetParam().what;
    EXPECT_EQ(keptAsideCopies(temp.file(ShareMarks::fileName)).size(), 1) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Marks, ShareMarksWrongForm,
    testing::Values(WrongMark{"a size beyond any count", R"({"modified":1,"size":1e300})"},
                    WrongMark{"a size of no byte count", R"({"modified":1,"size":-5})"},
                    WrongMark{"a size in part", R"({"modified":1,"size":2.5})"},
                    WrongMark{"a size past exact numbers", R"({"modified":1,"size":9007199254740994})"},
                    WrongMark{"a time that is text", R"({"modified":"x","size":3})"},
                    WrongMark{"a mark that is no object", R"(7)"}));

// Marks whose parts have the wrong type, or a file far too large, were replaced without a copy
// and without a word: now they are kept aside like any unreadable marks, and told once.
TEST(ShareMarks, AFileOfTheWrongShapeOrSizeIsKeptAsideAndToldOnce)
{
    const std::vector<std::pair<const char*, QByteArray>> cases{
        {"profiles that are no object", R"({"formerDevices":[],"profiles":5})"},
        {"merged marks that are no object", R"({"profiles":{"home":{"holding":[],"merged":[1]}}})"},
        {"a file of 20 MB", "{\"formerDevices\":[" + QByteArray(20 << 20, ' ') + "]}"}};
    for (const auto& [what, content] : cases) {
        TempFolder temp;
        writeAll(temp.file(ShareMarks::fileName), content);
        ShareMarks marks(temp.path());
        EXPECT_EQ(keptAsideCopies(temp.file(ShareMarks::fileName)).size(), 1) << what;
        const QString problem = marks.takeProblem();
        EXPECT_TRUE(problem.startsWith(
            "share-marks.json could not be read and was kept as share-marks.json.unreadable-"))
            << what << ": " << problem.toStdString();
        EXPECT_TRUE(marks.takeProblem().isEmpty()) << what;
        // Found again at the next start before the file was written: told already.
        ShareMarks again(temp.path());
        EXPECT_TRUE(again.takeProblem().isEmpty()) << what;
        EXPECT_EQ(keptAsideCopies(temp.file(ShareMarks::fileName)).size(), 1) << what;
    }
}
