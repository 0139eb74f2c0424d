// A copy that Find Duplicates sent to the Trash leaves the open playlist at once: its row, the
// window title's count and the footer's count.

#include "app/WindowHarness.h"
#include "duplicates/DuplicateFinder.h"
#include "duplicates/DuplicatesController.h"

using namespace brc;
using namespace brc::test;

namespace {

// Runs the player window and the duplicates window of one program together, with the Trash inside
// the test's own temporary folder.
class DiscardedCopyTest : public WindowHarness {
protected:
    void SetUp() override
    {
        // Set before the harness starts the program, so that the discarded copy goes below the
        // temporary folder and not into the real user's Trash.
        trash = std::make_unique<ScopedEnv>("XDG_DATA_HOME", files.file(".home-data"));
        WindowHarness::SetUp();
        ASSERT_TRUE(resizeWindow(window, {1280, 800}));
    }
    void TearDown() override
    {
        // The window goes down first, while XDG_DATA_HOME still points at the temporary folder.
        WindowHarness::TearDown();
        trash.reset();
    }
    QString path(const QString& name) const { return files.file(name); }
    DuplicateFinder& finder() { return *program->duplicates().finder(); }
    QString footer() { return item("footerCount")->property("text").toString(); }

    TempFolder files;
    std::unique_ptr<ScopedEnv> trash;
};

} // namespace

TEST_F(DiscardedCopyTest, ADiscardedCopyLeavesTheOpenPlaylistAtOnce)
{
    // a.mp4 and its copy are the one set the scan can find; c.mp4 has another length and only
    // makes the playlist three long.
    ASSERT_TRUE(makeClip(path("Tennis/a.mp4"), 2));
    ASSERT_TRUE(QFile::copy(path("Tennis/a.mp4"), path("Tennis/b copy.mp4")));
    ASSERT_TRUE(makeClip(path("Tennis/c.mp4"), 1));
    player().openFolder(path("Tennis"));
    ASSERT_TRUE(waitUntil([&] { return player().playlist().size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return footer() == "3 videos"; }));
    EXPECT_TRUE(window->title().contains("Tennis (3)")) << window->title().toStdString();

    // Find Duplicates over the folder, then Discard with its confirmation.
    program->openWindow("duplicates");
    QQuickWindow* dupes = program->duplicatesWindow();
    ASSERT_TRUE(dupes);
    activate(dupes);
    click(item("newScanButton", dupes), dupes);
    DialogRequests& questions = program->duplicateQuestions();
    ASSERT_TRUE(waitUntil([&] { return questions.kind() == "folder"; }));
    questions.chooseFolderUrl(questions.serial(), QUrl::fromLocalFile(path("Tennis")));
    ASSERT_TRUE(waitUntil([&] { return library().currentScan() && library().currentScan()->name == "Tennis"; }));
    click(item("startScanButton", dupes), dupes);
    // Not scanning is also true before the scan begins, so the wait asks for the set it finds as
    // well.
    ASSERT_TRUE(waitUntil([&] { return !finder().scanning() && finder().groups().size() == 1; }, 30000));
    const QString keeper = finder().groups().first().keeper;
    // Which of the two copies stays is the finder's choice, so the one to vanish is worked out
    // from the keeper: if a.mp4 is kept, "b copy.mp4" goes.
    const QString spare = keeper == path("Tennis/a.mp4") ? path("Tennis/b copy.mp4") : path("Tennis/a.mp4");
    click(item("discardButton", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return item("confirmDiscardButton", dupes)->isVisible(); }));
    click(item("confirmDiscardButton", dupes), dupes);
    // Once the file has left its folder, the checks below measure only how the player follows:
    // from 3 rows to 2.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(spare); }));

    // The player's playlist, title and footer follow without a click on the missing row.
    EXPECT_TRUE(waitUntil([&] { return player().playlist().size() == 2; }))
        << "the playlist still holds " << player().playlist().size();
    EXPECT_FALSE(player().playlist().contains(spare));
    EXPECT_TRUE(waitUntil([&] { return footer() == "2 videos"; })) << footer().toStdString();
    EXPECT_TRUE(waitUntil([&] { return window->title().contains("Tennis (2)"); })) << window->title().toStdString();
}
