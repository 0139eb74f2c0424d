// The "Tag from Metadata" sheet in the player window, driven as a user drives it: opened on a
// folder of clips made with ffmpeg, every rule ticked, the files read and the readings applied,
// undone and applied again; Stop while the files are read.

#include "TestSupport.h"
#include "app/WindowHarness.h"
#include "metadata/LimitedRun.h"
#include "metadata/MetadataTagger.h"
#include "ui/autotag/AutoTagSheetModel.h"
#include "ui/player/LibrarySidebarModel.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimeZone>
#include <sys/stat.h>

using namespace brc;
using namespace brc::test;

namespace {

void setModified(const QString& path, int year, int month)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(year, month, 10), QTime(12, 0), QTimeZone::systemTimeZone()),
                                 QFileDevice::FileModificationTime));
}

// A clip as a phone makes it: a tenth of a second, with the container metadata given.
bool makePhoneClip(const QString& path, const QStringList& metadata, const QString& size, int rate)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList arguments{"-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          QString("testsrc=size=%1:rate=%2:duration=0.1").arg(size).arg(rate),
                          "-c:v",
                          "mpeg4",
                          "-movflags",
                          "use_metadata_tags"};
    for (const QString& entry : metadata)
        arguments << "-metadata" << entry;
    arguments << path;
    return QProcess::execute("ffmpeg", arguments) == 0;
}

class AutoTagSheetWindowTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        // The readings the library wrote before: undo must give back exactly this file.
        library().setFacts(MetadataFacts({{"/elsewhere/old.mp4", {"Old"}}}));
        library().saveReadings();
    }

    QString readingsFile() { return library().bundle() + "/readings.json"; }
    QHash<QString, QStringList> storedReadings()
    {
        const auto facts = MetadataFacts::fromJson(readObject(readingsFile()));
        return facts ? facts->byKey : QHash<QString, QStringList>();
    }

    QObject* sheet() { return window->findChild<QObject*>("autoTagSheet"); }
    AutoTagSheetModel* model() { return window->findChild<AutoTagSheetModel*>("autoTagSheetModel"); }
    QQuickItem* inSheet(const char* name)
    {
        return itemUnder(sheet() ? sheet()->property("contentItem").value<QQuickItem*>() : nullptr, name);
    }
    bool sheetShows(const QString& view)
    {
        const bool shown = waitUntil(
            [&] { return model() && sheet()->property("opened").toBool() && model()->view() == view; });
        if (!shown)
            ADD_FAILURE() << "the sheet shows " << (model() ? model()->view().toStdString() : "nothing")
                          << ", not " << view.toStdString();
        return shown;
    }
    // Lets the window lay out and draw what changed, so that every item stands where it shows.
    void settle()
    {
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        drawn.wait(2000);
    }
    void press(QQuickItem* target)
    {
        settle();
        click(target);
    }
    // The topmost visible item under a point of the scene (for failure messages).
    static QQuickItem* itemAt(QQuickItem* root, QPointF scene)
    {
        const auto children = root->childItems();
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            QQuickItem* child = *it;
            if (!child->isVisible())
                continue;
            if (QQuickItem* hit = itemAt(child, scene))
                return hit;
        }
        return root->contains(root->mapFromScene(scene)) ? root : nullptr;
    }
    void tickEveryRule()
    {
        for (const char* rule : {"month", "camera", "quality", "country", "city"}) {
            const QByteArray name = QByteArray("autoTagRule:") + rule;
            QQuickItem* toggle = inSheet(name.constData());
            ASSERT_NE(toggle, nullptr);
            if (!toggle->property("checked").toBool()) {
                scrollTo(toggle);
                press(toggle);
            }
            const QPointF centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
            QQuickItem* hit = itemAt(window->contentItem(), centre);
            EXPECT_TRUE(toggle->property("checked").toBool())
                << rule << " at " << centre.x() << "," << centre.y() << " under "
                << (hit ? hit->metaObject()->className() + std::string(" ") + hit->objectName().toStdString()
                        : std::string("nothing"));
        }
    }
    // Scrolls the list of rules until the item is in sight, as the user would.
    void scrollTo(QQuickItem* target)
    {
        QQuickItem* flickable = target->parentItem();
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        ASSERT_NE(flickable, nullptr);
        const double y =
            target->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
        const double room = flickable->height() - target->height();
        const double maxY =
            std::max(0.0, flickable->property("contentHeight").toDouble() - flickable->height());
        flickable->setProperty("contentY", std::clamp(y - room / 2, 0.0, maxY));
    }
    QString text(const char* name) { return inSheet(name)->property("text").toString(); }
};

TEST_F(AutoTagSheetWindowTest, everyRuleAppliedUndoneAndAppliedAgain)
{
    TempFolder videos;
    const QString trips = videos.file("Trips");
    const QString kyoto = trips + "/2024/Kyoto/kyoto.mp4";
    ASSERT_TRUE(makePhoneClip(kyoto, {"make=Apple", "model=iPhone 15 Pro", "location=+35.0116+135.7681/"},
                              "1920x1080", 120));
    // Files that are no good videos: each is passed over, none stops the batch.
    ASSERT_TRUE(makePhoneClip(trips + "/2024/Lost/lost.mp4", {"location=+3500.70+13545.61/"}, "320x180", 25));
    writeAll(trips + "/bad/empty.mp4", {});
    writeAll(trips + "/bad/text.mp4", "a note, not a video\n");
    writeAll(trips + "/bad/locked.mp4", "locked away");
    for (const QString& path : {kyoto, trips + "/2024/Lost/lost.mp4", trips + "/bad/empty.mp4",
                                trips + "/bad/text.mp4", trips + "/bad/locked.mp4"})
        setModified(path, 2024, 5);
    ASSERT_EQ(::chmod(QFile::encodeName(trips + "/bad/locked.mp4").constData(), 0), 0);
    const QByteArray before = readAll(readingsFile());

    app().openAutoTag(trips);
    ASSERT_TRUE(sheetShows("plan"));
    EXPECT_EQ(text("autoTagCountLine"), "No videos here."); // all of them lie in subfolders

    // The subfolders, then every rule.
    press(inSheet("autoTagSubfolders"));
    ASSERT_TRUE(waitUntil([&] { return text("autoTagCountLine") == "5 videos — pick the tags you want:"; }));
    tickEveryRule();
    EXPECT_EQ(model()->applyTitle(), "Read Files & Apply");
    press(inSheet("autoTagApply"));
    ASSERT_TRUE(sheetShows("result"));
    EXPECT_EQ(text("autoTagResultText"), "Added 19 tags to 5 videos");

    // The readings the rules give, in the order the rules run; the city is the folder's "Kyoto" already.
    const QHash<QString, QStringList> readings = storedReadings();
    EXPECT_EQ(readings.value(kyoto),
              (QStringList{"Kyoto", "2024", "May 2024", "iPhone 15 Pro", "1080p", "Slow-mo", "Japan"}));
    EXPECT_EQ(readings.value(trips + "/2024/Lost/lost.mp4"), (QStringList{"Lost", "2024", "May 2024"}));
    for (const char* name : {"/bad/empty.mp4", "/bad/text.mp4", "/bad/locked.mp4"})
        EXPECT_EQ(readings.value(trips + name), (QStringList{"bad", "2024", "May 2024"})) << name;
    EXPECT_EQ(readings.value("/elsewhere/old.mp4"), QStringList{"Old"});
    EXPECT_FALSE(inSheet("autoTagSubfolders")->isEnabled());

    // Undo gives back the file byte for byte, and the plan to apply again.
    press(inSheet("autoTagUndo"));
    ASSERT_TRUE(sheetShows("plan"));
    EXPECT_EQ(readAll(readingsFile()), before);

    // The rows give the folder's own values as examples, and each "show" unfolds its values in
    // sight, the last row's (City) too.
    EXPECT_TRUE(text("autoTagDescription:year").startsWith("the capture year — 2024 · "))
        << text("autoTagDescription:year").toStdString();
    EXPECT_TRUE(text("autoTagDescription:folder").startsWith("the folders a video sits in — 2024, Kyoto · "))
        << text("autoTagDescription:folder").toStdString();
    for (const auto& [rule, values] : {std::pair{"country", "Japan"}, std::pair{"city", "Kyoto"}}) {
        QQuickItem* link = inSheet((QByteArray("autoTagShowNames:") + rule).constData());
        ASSERT_NE(link, nullptr) << rule;
        scrollTo(link);
        press(link);
        QQuickItem* names = inSheet((QByteArray("autoTagNames:") + rule).constData());
        ASSERT_NE(names, nullptr) << rule;
        QQuickItem* flickable = names->parentItem();
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        ASSERT_NE(flickable, nullptr);
        double top = 0;
        EXPECT_TRUE(waitUntil([&] {
            top = names->mapToItem(flickable, QPointF(0, 0)).y();
            return names->isVisible() && names->height() > 0 && top >= 0 &&
                   top + names->height() <= flickable->height();
        })) << rule
            << "'s values are not in sight: at " << top << " of " << flickable->height() << ", shown "
            << names->isVisible();
        EXPECT_EQ(names->property("text").toString(), values) << rule;
    }
    press(inSheet("autoTagApply"));
    ASSERT_TRUE(sheetShows("result"));
    EXPECT_EQ(text("autoTagResultText"), "Added 19 tags to 5 videos");
    const QByteArray applied = readAll(readingsFile());

    // Done (Return) closes the sheet; opened again, the same rules add nothing.
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !app().showAutoTag() && !sheet(); }));
    app().openAutoTag(trips);
    ASSERT_TRUE(sheetShows("plan"));
    press(inSheet("autoTagSubfolders"));
    ASSERT_TRUE(waitUntil([&] { return text("autoTagCountLine") == "5 videos — pick the tags you want:"; }));
    tickEveryRule();
    press(inSheet("autoTagApply"));
    ASSERT_TRUE(sheetShows("result"));
    EXPECT_EQ(text("autoTagResultText"), "Added 0 tags to 0 videos");
    EXPECT_EQ(storedReadings(), MetadataFacts::fromJson(QJsonDocument::fromJson(applied).object())->byKey);
}

// What a video may not hold is left out and the result says so: a camera name longer than anyone
// types, and a value that would be a video's 1,001st.
TEST_F(AutoTagSheetWindowTest, theResultTellsWhatWasLeftOutBeyondWhatAVideoMayHold)
{
    TempFolder videos;
    const QString folder = videos.file("Shed");
    const QString longName = folder + "/long.mp4";
    const QString full = folder + "/full.mp4";
    ASSERT_TRUE(makePhoneClip(longName, {"make=Acme", "model=" + QString(300, u'x')}, "320x180", 25));
    ASSERT_TRUE(makePhoneClip(full, {"make=GoPro"}, "320x180", 25));
    QStringList thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.append(QStringLiteral("r%1").arg(i));
    library().setFacts(MetadataFacts({{full, thousand}}));
    library().saveReadings();

    app().openAutoTag(folder);
    ASSERT_TRUE(sheetShows("plan"));
    for (const char* rule : {"folder", "year", "month", "camera", "quality", "country", "city"}) {
        QQuickItem* toggle = inSheet((QByteArray("autoTagRule:") + rule).constData());
        ASSERT_NE(toggle, nullptr) << rule;
        if (toggle->property("checked").toBool() != (QByteArray(rule) == "camera")) {
            scrollTo(toggle);
            press(toggle);
        }
    }
    press(inSheet("autoTagApply"));
    ASSERT_TRUE(sheetShows("result"));
    EXPECT_EQ(text("autoTagResultText"),
              "Added 0 tags to 0 videos; 2 tags were longer than 255 characters or "
              "beyond 1,000 on one video and were left out");
    const QHash<QString, QStringList> readings = storedReadings();
    EXPECT_FALSE(readings.contains(longName));
    EXPECT_EQ(readings.value(full), thousand);
}

TEST_F(AutoTagSheetWindowTest, stopWhileReadingLeavesTheReadingsAlone)
{
    TempFolder videos;
    const QString folder = videos.file("Garden");
    ASSERT_TRUE(makePhoneClip(folder + "/a.mp4", {"make=GoPro"}, "320x180", 25));
    for (int i = 0; i < 20; ++i)
        QFile::copy(folder + "/a.mp4", folder + QString("/copy-%1.mp4").arg(i));
    const QByteArray before = readAll(readingsFile());

    app().openAutoTag(folder);
    ASSERT_TRUE(sheetShows("plan"));
    press(inSheet("autoTagRule:camera"));

    // Every reader is held up until Stop has been pressed (and let go however the test ends).
    struct HeldReaders {
        QSemaphore gate;
        HeldReaders()
        {
            for (int i = 0; i < 6; ++i)
                fileWorkPool().start([this] { gate.acquire(); });
        }
        ~HeldReaders()
        {
            gate.release(6);
            fileWorkPool().waitForDone();
        }
    } held;
    press(inSheet("autoTagApply"));
    ASSERT_TRUE(sheetShows("reading"));
    EXPECT_EQ(text("autoTagReading"), "Reading metadata 0 of 21…");
    press(inSheet("autoTagStop"));
    ASSERT_TRUE(sheetShows("idle"));
    held.gate.release(6);
    fileWorkPool().waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(model()->view(), "idle");
    EXPECT_FALSE(model()->hasResult());
    EXPECT_FALSE(model()->tagger()->plan()->readDetails);
    EXPECT_EQ(readAll(readingsFile()), before);
    EXPECT_FALSE(library().undoable());
}

TEST_F(AutoTagSheetWindowTest, theTagsMenuAndTheFolderMenuOpenTheSheet)
{
    TempFolder videos;
    ASSERT_TRUE(makeClip(videos.file("Trips/a.mp4"), 1));
    makeMenus(window);
    QObject* item = window->findChild<QObject*>("autoTagMenuItem");
    ASSERT_NE(item, nullptr);
    QObject* action = item->property("action").value<QObject*>();
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->property("enabled").toBool()); // no folder plays yet
    player().openFolder(videos.file("Trips"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return action->property("enabled").toBool(); }));
    QMetaObject::invokeMethod(action, "trigger");
    ASSERT_TRUE(sheetShows("plan"));
    EXPECT_EQ(app().autoTagRoot(), videos.file("Trips"));
    // Cancel closes it.
    press(inSheet("autoTagCancel"));
    ASSERT_TRUE(waitUntil([&] { return !app().showAutoTag(); }));

    // The folder's menu in the library sidebar opens it too; Escape closes it.
    auto* sidebar = window->findChild<LibrarySidebarModel*>();
    ASSERT_NE(sidebar, nullptr);
    sidebar->trigger("autoTag", videos.file("Trips"), {});
    ASSERT_TRUE(sheetShows("plan"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !app().showAutoTag() && !sheet(); }));

    // Without a profile the sheet does not open, and the user is told why.
    library().setProfileOpen(false);
    app().openAutoTag(videos.file("Trips"));
    EXPECT_FALSE(app().showAutoTag());
    EXPECT_EQ(notice(), "No profile is open | Choose File → Open Profile before tagging from metadata.");
}

} // namespace
