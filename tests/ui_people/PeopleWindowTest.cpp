// The People window driven as a user would: face recognition turned on, renaming with its
// refusals, pictures from files that are no picture or hold no face, removing with and without
// the tag, and with the real faces pack a person added from a clip of the astronaut.

#include "app/WindowHarness.h"
#include "library/ProfileBundle.h"
#include "modelpacks/BuiltPacks.h"
#include "people/FaceDetector.h"
#include "people/FaceRegistry.h"
#include "people/FaceStore.h"
#include "ui/people/PeopleWindowModel.h"
#include "people/PeopleController.h"

#include <QQuickItem>

using namespace brc;
using namespace brc::test;

namespace {

const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

class PeopleWindowTest : public WindowHarness {
protected:
    void openWindow()
    {
        program->openWindow("people");
        people = program->peopleWindow();
        ASSERT_NE(people, nullptr);
        activate(people);
        model = people->findChild<PeopleWindowModel*>();
        ASSERT_NE(model, nullptr);
    }
    FaceStore& store() { return *program->people().faceStore(); }
    QString alert() { return model->alertTitle() + " | " + model->alertText(); }
    void waitIdle()
    {
        ASSERT_TRUE(waitUntil([&] { return !store().busy() && !store().loading(); }, 300000));
    }
    void installModels()
    {
        const auto installed = installBuiltModels(
            support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
        ASSERT_TRUE(installed) << installed.error().toStdString();
    }

    QQuickWindow* people = nullptr;
    PeopleWindowModel* model = nullptr;
    TempFolder files;
};

// Escape and Ctrl+W close the window, as they close every other window of the program.
TEST_F(PeopleWindowTest, EscapeAndCtrlWCloseTheWindow)
{
    library().setFacesEnabled(true);
    for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Escape, {}}, {Qt::Key_W, Qt::ControlModifier}}) {
        openWindow();
        pressKey(people, key, modifiers);
        EXPECT_TRUE(waitUntil([&] { return !people->isVisible(); }))
            << QKeySequence(key | modifiers).toString().toStdString() << " left the window open";
    }
}

TEST_F(PeopleWindowTest, RenamingPicturesAndRemovingSayWhatHappened)
{
    library().setFacesEnabled(false);
    openWindow();
    click(item("turnFacesOnButton", people), people);
    EXPECT_TRUE(library().facesEnabled());
    ASSERT_TRUE(waitUntil([&] { return item("noPeopleTitle", people)->isVisible(); }));

    // Anna and Ben, bound to faces with thumbnails; two videos carry Anna's tag.
    FaceRegistry registry(support.path(), "Anna");
    writeAll(FaceRegistry::thumbnailPath(support.path(), "aa11"), "not decodable");
    ASSERT_TRUE(registry.bind("Anna", {"aa11"}));
    ASSERT_TRUE(registry.bind("Ben", {"bb22"}));
    const QString a = files.file("a.mp4"), b = files.file("b.mp4");
    library().setTags({"Anna"}, a);
    library().setTags({"Anna", "Ben"}, b);
    library().saveTags();
    click(item("refreshPeopleButton", people), people);
    waitIdle();
    ASSERT_EQ(model->people().size(), 2);
    EXPECT_EQ(model->people()[0].toMap().value("caption").toString(), "2 videos · 1 face");
    EXPECT_EQ(model->removeTitle("Ben"), "Remove Person and Tag (1 video)");

    // Renaming: only the letter case, to a list of names, then for real.
    struct Case {
        QString to;
        QString alert;
    };
    const Case cases[] = {
        {"anna", "Could not rename “Anna” | That is already their name."},
        {"Anna, Cleo",
         "Could not rename “Anna” | A name cannot contain a comma — that would become two tags."},
        {"Annie", " | "},
    };
    for (const Case& c : cases) {
        click(item("renamePersonButton", people), people);
        QQuickItem* field = item("renameField", people);
        ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
        field->setProperty("text", c.to);
        key(Qt::Key_Return, {}, people);
        waitIdle();
        EXPECT_TRUE(waitUntil([&] { return alert() == c.alert; })) << alert().toStdString();
        model->dismissAlert();
    }
    EXPECT_EQ(library().getTags(b), (QStringList{"Annie", "Ben"}));

    // Pictures: a text file named like a picture, and no profile.
    const QString notes = files.file("notes.jpg");
    writeAll(notes, "just words");
    model->setPhotoFromFile("Annie", QUrl::fromLocalFile(notes));
    waitIdle();
    EXPECT_TRUE(waitUntil([&] { return !model->alertText().isEmpty(); }));
    EXPECT_EQ(alert(),
              "Could not change the photo | Could not use that picture (could not read the image at " +
                  notes + "). Choose a jpg, png or other image file.");
    model->dismissAlert();

    // Removing Ben with his tag, Annie without hers.
    click(item("removePersonButton", people), people); // the first row: Annie
    click(item("removeKeepTagButton", people), people);
    waitIdle();
    ASSERT_TRUE(waitUntil([&] { return model->people().size() == 1; }));
    EXPECT_EQ(library().getTags(a), QStringList{"Annie"});
    click(item("removePersonButton", people), people);
    click(item("removeWithTagButton", people), people);
    ASSERT_TRUE(waitUntil([&] { return model->people().isEmpty(); }));
    EXPECT_EQ(library().getTags(b), QStringList{"Annie"});

    // With no profile open a rename says so.
    store().openProfile("");
    model->rename("Annie", "Anna");
    EXPECT_TRUE(waitUntil([&] { return alert() == "Could not rename “Annie” | Open a profile first."; }));
}

TEST_F(PeopleWindowTest, WithoutTheFacesPackTheWindowSaysSoUpFrontAndHowToInstallIt)
{
    library().setFacesEnabled(true);
    openWindow();
    QQuickItem* banner = item("modelsMissingBanner", people);
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && banner->height() > 0; }))
        << "nothing is said before a picture is chosen";
    EXPECT_EQ(item("modelsMissingText", people)->property("text").toString(),
              "The face models are not installed: the BlazeFace face detector (" +
                  support.file("tags/yunet.mlmodelc") + ") and the FaceRes face recogniser (" +
                  support.file("tags/sface.mlmodelc") +
                  ") are missing. Install “Face recognition” in Settings ▸ AI to find people in your "
                  "videos and photos.");
    if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
        people->grabWindow().save(folder + "/people-no-faces-pack.png");

    // Once the pack is installed the window no longer says it is missing.
    installModels();
    click(item("refreshPeopleButton", people), people);
    ASSERT_TRUE(waitUntil([&] { return !banner->isVisible(); }));
}

TEST_F(PeopleWindowTest, APersonAddedFromAClipIsTaggedAndPicturedFromPhotos)
{
    installModels();
    const QString clip = files.file("astronaut.mp4");
    ASSERT_EQ(
        QProcess::execute("ffmpeg", {"-v", "error", "-loop", "1", "-i", skimageData + "astronaut.png", "-t",
                                     "2", "-r", "5", "-pix_fmt", "yuv420p", "-vf", "scale=384:384", clip}),
        0);
    openWindow();
    waitIdle(); // the people are read first (on the Python engine's route that takes a while)
    click(item("addPersonHeaderButton", people), people);
    QObject* sheet = people->findChild<QObject*>("addPersonSheet");
    ASSERT_NE(sheet, nullptr);
    // The file the user chose in the sheet's file chooser.
    sheet->setProperty("source", QUrl::fromLocalFile(clip));
    model->detectFaces(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(waitUntil([&] { return !model->detecting(); }, 300000));
    ASSERT_EQ(model->foundFaces().size(), 1) << model->detectProblem().toStdString();
    click(item("faceTile", people), people);
    item("personNameField", people)->setProperty("text", "  Eileen ");
    click(item("addPersonButton", people), people);
    waitIdle();
    ASSERT_TRUE(waitUntil([&] { return model->people().size() == 1; }));
    EXPECT_EQ(library().getTags(clip), QStringList{"Eileen"});
    EXPECT_EQ(model->people()[0].toMap().value("caption").toString(), "1 video · 1 face");

    // A picture without a face, then the astronaut's photo.
    QImage plain(80, 80, QImage::Format_RGB32);
    plain.fill(Qt::darkGray);
    ASSERT_TRUE(plain.save(files.file("wall.png")));
    model->setPhotoFromFile("Eileen", QUrl::fromLocalFile(files.file("wall.png")));
    ASSERT_TRUE(waitUntil([&] { return !model->alertText().isEmpty(); }, 300000));
    EXPECT_EQ(
        alert(),
        "Could not change the photo | No face found in that picture — Eileen's thumbnail was not changed.");
    model->dismissAlert();
    model->setPhotoFromFile("Eileen", QUrl::fromLocalFile(skimageData + "astronaut.png"));
    ASSERT_TRUE(
        waitUntil([&] { return store().people().size() == 1 && store().people()[0].faces == 2; }, 300000));
    EXPECT_TRUE(model->alertText().isEmpty());
}

} // namespace
