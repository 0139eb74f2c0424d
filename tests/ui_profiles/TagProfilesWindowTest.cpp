// The Tag Profiles window driven as a user would: the profiles here and on a share, their actions,
// the tags pane and its actions, and what they leave on disk.

#include "BuildPaths.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "app/WindowHarness.h"
#include "library/ProfileBundle.h"
#include "library/Support.h"
#include "library/TagStore.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"
#include "people/FaceStore.h"
#include "people/PeopleController.h"
#include "sharing/Profiles.h"
#include "suggestions/SuggestionStore.h"
#include "suggestions/TrainedHeads.h"
#include "ui/profiles/TagProfilesModel.h"

using namespace brc;
using namespace brc::test;

namespace {

class TagProfilesWindowTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        // Started again with the profiles Anna (open), Garage and Kitchen here, the share Media
        // mounted as a network volume and Carla's tags published on it by one device.
        program.reset();
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Media", media.path(), true}}));
        writeAll(media.file(".Brindlecast/carla/tags-zeta.json"),
                 R"({"c.mp4": ["Snow", "Ski"], "d.mp4": ["Snow"]})");
        writeAll(support.file("state.json"),
                 QJsonDocument(QJsonObject{{"person", "Anna"},
                                           {"profiles", QJsonArray{"Anna", "Garage", "Kitchen"}},
                                           {"device", "studio"},
                                           {"favoritesMigrated", true},
                                           {"metadataSeparated", true}})
                     .toJson());
        writeAll(bundle("Garage") + "/tags.json", R"({"/nowhere/g.mp4": ["Tools"]})");
        writeAll(bundle("Kitchen") + "/tags.json", R"({"/nowhere/k.mp4": ["Pans"]})");
        program = std::make_unique<BrindlecastApp>(support.path());
        ASSERT_TRUE(program->showPlayerWindow());
        window = program->playerWindow();
        activate(window);
    }

    QString bundle(const QString& profile) const
    {
        return ProfileBundle::bundlePath(profile, support.path());
    }
    QString video(const QString& name) const { return files.file(name); }

    // Opens the window from the Tags menu item's action.
    void openWindow()
    {
        program->openWindow("profiles");
        profiles = program->profilesWindow();
        ASSERT_NE(profiles, nullptr);
        activate(profiles);
        model = profiles->findChild<TagProfilesModel*>();
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !model->loading() && !model->shared().isEmpty(); }));
    }
    QQuickItem* in(const char* name) { return item(name, profiles); }
    QString text(const char* name) { return in(name)->property("text").toString(); }
    QList<QQuickItem*> all(const char* name) { return allUnder(profiles->contentItem(), name); }
    QStringList texts(const char* name)
    {
        QStringList shown;
        for (QQuickItem* label : all(name))
            shown.append(label->property("text").toString());
        return shown;
    }
    void pickProfile(const QString& name)
    {
        for (QQuickItem* row : all("profileRow"))
            if (row->property("name").toString() == name) {
                click(row, profiles);
                return;
            }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    QQuickItem* tagRow(const QString& name)
    {
        for (QQuickItem* row : all("tagRow"))
            if (row->property("name").toString() == name)
                return row;
        ADD_FAILURE() << "no tag row " << name.toStdString();
        return nullptr;
    }
    void pickTags(const QStringList& names)
    {
        bool first = true;
        for (const QString& name : names) {
            QQuickItem* row = tagRow(name);
            if (!row)
                return;
            clickItem(profiles, row, Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier,
                      QPointF(20, row->height() / 2));
            first = false;
        }
        ASSERT_EQ(model->selectedTags().size(), names.size());
    }
    QStringList shownTags()
    {
        QStringList shown;
        for (QQuickItem* row : all("tagRow"))
            shown.append(row->property("name").toString());
        return shown;
    }

    // The window's question on show: what it asks, then the answer typed into its field (when
    // given) and confirmed, or cancelled.
    QObject* openQuestion()
    {
        for (QObject* alert : profiles->findChildren<QObject*>("shellAlert"))
            if (alert->property("opened").toBool())
                return alert;
        return nullptr;
    }
    Question answerQuestion(std::optional<QString> typed, bool yes = true)
    {
        EXPECT_TRUE(waitUntil([&] { return openQuestion() != nullptr; }));
        QObject* alert = openQuestion();
        if (!alert)
            return {};
        DialogRequests& asks = *model->dialogs();
        Question q{"alert",        asks.message(),  asks.informativeText(), asks.confirmTitle(),
                   asks.warning(), asks.hasField(), asks.fieldText(),       asks.fieldWidth(),
                   QString()};
        const int serial = asks.serial();
        auto* content = alert->property("contentItem").value<QQuickItem*>();
        if (typed)
            itemUnder(content, "shellAlertField")->setProperty("text", *typed);
        click(itemUnder(content, yes ? "shellAlertConfirm" : "shellAlertCancel"), profiles);
        // Answered: nothing is asked, or the next question is.
        EXPECT_TRUE(waitUntil([&] { return !asks.isAsking() || asks.serial() != serial; }));
        return q;
    }
    // The window's notice as "title | detail", dismissed with its OK button; empty when none came.
    QString awaitNotice()
    {
        if (!waitUntil([&] { return model->hasNotice() && in("profilesNoticeOk")->isVisible(); }))
            return QString();
        const QString shown = model->noticeTitle() + " | " + model->noticeDetail();
        click(in("profilesNoticeOk"), profiles);
        EXPECT_TRUE(waitUntil([&] { return !model->hasNotice(); }));
        QTest::qWait(50);
        return shown;
    }
    bool noQuestionFor(int ms)
    {
        QTest::qWait(ms);
        return !model->dialogs()->isAsking();
    }

    TempFolder media;
    TempFolder files;
    QQuickWindow* profiles = nullptr;
    TagProfilesModel* model = nullptr;
};

} // namespace

TEST_F(TagProfilesWindowTest, ProfilesHereAndOnTheSharesWithTheirLinesAndActions)
{
    openWindow();
    EXPECT_EQ(texts("profileRowTitle"), (QStringList{"Anna", "carla", "Garage", "Kitchen"}));
    const QStringList details = texts("profileRowDetail");
    ASSERT_EQ(details.size(), 4);
    EXPECT_EQ(details[0], "0 tags · this device");
    EXPECT_TRUE(details[1].startsWith("1 device · 2 videos · ")) << details[1].toStdString();
    EXPECT_EQ(details[2], "on this computer only");
    // Nothing picked: the open profile's tags, with its controls.
    EXPECT_EQ(text("paneTitle"), "Your tags");
    EXPECT_FALSE(in("useProfileButton")->isEnabled());
    EXPECT_TRUE(in("publishAsRow")->isVisible());
    // "Publishes as" holds the device name from the first look.
    EXPECT_FALSE(library().device().isEmpty());
    EXPECT_EQ(in("deviceField")->property("text").toString(), library().device());
    EXPECT_EQ(text("emptyDetail"), "Tag a video with Ctrl+T and it will appear here.");

    // Carla's profile is hers: read-only, and not ours to delete.
    pickProfile("carla");
    ASSERT_TRUE(waitUntil([&] { return !model->loading() && shownTags().size() == 2; }));
    EXPECT_EQ(text("paneTitle"), "carla’s tags");
    EXPECT_EQ(shownTags(), (QStringList{"Ski", "Snow"}));
    EXPECT_TRUE(in("readOnlyLine")->isVisible());
    EXPECT_EQ(text("readOnlyText"), "Only carla’s own devices can change these tags.");
    EXPECT_FALSE(in("tagToolbar")->isVisible());
    EXPECT_FALSE(in("publishAsRow")->isVisible());
    EXPECT_TRUE(in("useProfileButton")->isEnabled());
    EXPECT_FALSE(in("deleteProfileButton")->isEnabled());
    model->deleteProfile();
    EXPECT_TRUE(noQuestionFor(200));
    EXPECT_TRUE(QFileInfo::exists(media.file(".Brindlecast/carla/tags-zeta.json")));

    // Kitchen is here and not open: deleting it asks for its name; a near miss deletes nothing.
    pickProfile("Kitchen");
    ASSERT_TRUE(waitUntil([&] { return shownTags() == QStringList{"Pans"}; }));
    ASSERT_TRUE(in("deleteProfileButton")->isEnabled());
    click(in("deleteProfileButton"), profiles);
    const Question q = answerQuestion("Kitchens");
    EXPECT_EQ(q.message, "Delete “Kitchen”?");
    EXPECT_TRUE(q.informativeText.startsWith("Its tags go from this computer — every device's"));
    EXPECT_TRUE(QFileInfo(bundle("Kitchen")).isDir());
    EXPECT_EQ(library().profiles(), (QStringList{"Anna", "Garage", "Kitchen"}));
    click(in("deleteProfileButton"), profiles);
    answerQuestion("  KITCHEN ");
    EXPECT_EQ(awaitNotice(), "“Kitchen” deleted | It was only on this computer.");
    EXPECT_FALSE(QFileInfo::exists(bundle("Kitchen")));
    EXPECT_EQ(library().profiles(), (QStringList{"Anna", "Garage"}));
    EXPECT_EQ(model->chosenRow(), -1);

    // The publish name is stored as its slug; a name with "/" is ignored.
    QQuickItem* field = in("deviceField");
    click(field, profiles);
    key(Qt::Key_A, Qt::ControlModifier, profiles);
    for (const char c : std::string("Studio Mac"))
        QTest::keyClick(profiles, c);
    click(in("setDeviceButton"), profiles);
    EXPECT_EQ(library().device(), "studio-mac");
    EXPECT_EQ(field->property("text").toString(), "studio-mac");
    model->setDeviceDraft("a/b");
    model->setDevice();
    EXPECT_EQ(field->property("text").toString(), "studio-mac");
}

TEST_F(TagProfilesWindowTest, NewDuplicateUseAndRenameProfiles)
{
    library().setTags({"Beach"}, video("a.mp4"));
    library().saveTags();
    openWindow();

    // A taken name is refused with a reason, and nothing changes: no pick, the same profile.
    click(in("newProfileButton"), profiles);
    Question q = answerQuestion("anna");
    EXPECT_EQ(q.message, "New tag profile");
    EXPECT_TRUE(
        q.informativeText.endsWith(" Your 1 tags stay with “Anna” and come back when you choose it again."));
    EXPECT_EQ(awaitNotice(), "That name is taken | A profile is already called “anna”. Choose another name.");
    EXPECT_EQ(model->chosenRow(), -1);
    EXPECT_EQ(library().person(), "Anna");

    // A free one opens empty and is picked.
    click(in("newProfileButton"), profiles);
    answerQuestion("Ben");
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Ben"; }));
    EXPECT_EQ(model->shownProfile(), "Ben");
    EXPECT_TRUE(library().tags().isEmpty());

    // Anna again, from her row.
    pickProfile("Anna");
    click(in("useProfileButton"), profiles);
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Anna"; }));
    ASSERT_TRUE(waitUntil([&] { return shownTags() == QStringList{"Beach"}; }));

    // Duplicate offers "<name> copy", and the copy opens with the tags.
    click(in("duplicateProfileButton"), profiles);
    q = answerQuestion(std::nullopt);
    EXPECT_EQ(q.message, "Duplicate “Anna”");
    EXPECT_EQ(q.fieldText, "Anna copy");
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Anna copy"; }));
    EXPECT_EQ(model->shownProfile(), "Anna copy");
    EXPECT_EQ(library().getTags(video("a.mp4")), QStringList{"Beach"});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(media.file(".Brindlecast/anna-copy")).isDir(); }));

    // Rename the open copy; a taken name is refused.
    click(in("renameProfileButton"), profiles);
    answerQuestion("garage");
    EXPECT_EQ(awaitNotice(), "That name is taken | Another profile is already called that. Renaming into it "
                             "would publish these tags over theirs.");
    click(in("renameProfileButton"), profiles);
    q = answerQuestion("Beach Days");
    EXPECT_EQ(q.message, "Rename “Anna copy”");
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Beach Days"; }));
    EXPECT_EQ(model->shownProfile(), "Beach Days");
    // tags.json moved with the folder: it is there at once, before the writer saves it again.
    EXPECT_TRUE(QFileInfo::exists(bundle("Beach Days") + "/tags.json"));
    library().waitForSaves();
    EXPECT_TRUE(readAll(bundle("Beach Days") + "/tags.json").contains("\"Beach\""));
    EXPECT_FALSE(QFileInfo::exists(bundle("Anna copy")));
    // The folder moved on the share: the notice says where.
    EXPECT_EQ(awaitNotice().section(" | ", 0, 0), "Renamed to “Beach Days”");
}

// Picking one profile and then another before the first has been read shows the second one's
// tags, whichever answer comes last.
TEST_F(TagProfilesWindowTest, TheLatestReloadWinsOverAnEarlierOneAnsweringLate)
{
    openWindow();
    std::vector<std::pair<QString, std::function<void(const TagStore&)>>> waiting;
    model->setTagReader([&](const QString& profile, std::function<void(const TagStore&)> done) {
        waiting.emplace_back(profile, std::move(done));
    });
    pickProfile("Garage");
    pickProfile("Kitchen");
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_TRUE(model->loading());
    waiting[1].second(TagStore{{"/nowhere/k.mp4", {"Pans"}}});
    waiting[0].second(TagStore{{"/nowhere/g.mp4", {"Tools"}}});
    QTest::qWait(50);
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(text("paneTitle"), "Kitchen’s tags");
    EXPECT_EQ(shownTags(), QStringList{"Pans"});

    // An empty answer for a superseded read does not stand in for the later one either.
    waiting.clear();
    pickProfile("Garage");
    pickProfile("carla");
    ASSERT_EQ(waiting.size(), 2u);
    waiting[1].second(TagStore{{"Media/c.mp4", {"Snow"}}});
    waiting[0].second(TagStore{});
    QTest::qWait(50);
    EXPECT_EQ(text("paneTitle"), "carla’s tags");
    EXPECT_EQ(shownTags(), QStringList{"Snow"});
    EXPECT_FALSE(in("tagsEmpty")->isVisible());
}

TEST_F(TagProfilesWindowTest, RenameMergeFileDeleteAndUndoTheOpenProfilesTags)
{
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        writeAll(video(name), "v");
    library().setTags({"Beach", "Dog"}, video("a.mp4"));
    library().setTags({"Shore", "Sand"}, video("b.mp4"));
    library().setTags({"Shore", "Cat", "party"}, video("c.mp4"));
    library().saveTags();
    openWindow();
    EXPECT_EQ(shownTags(), (QStringList{"Beach", "Cat", "Dog", "party", "Sand", "Shore"}));
    EXPECT_EQ(text("tagCountLabel"), "6 tags");
    EXPECT_FALSE(in("mergeTagsButton")->isEnabled());

    // Rename one tag.
    pickTags({"Dog"});
    EXPECT_TRUE(in("renameTagButton")->isEnabled());
    click(in("renameTagButton"), profiles);
    Question q = answerQuestion("Hound");
    EXPECT_EQ(q.message, "Rename tag");
    EXPECT_EQ(q.informativeText, "What should “Dog” be called?");
    EXPECT_EQ(library().getTags(video("a.mp4")), (QStringList{"Beach", "Hound"}));
    EXPECT_EQ(model->selectedTags(), QStringList{"Hound"});
    EXPECT_EQ(text("undoButton"), "Undo renaming “Dog”");

    // Merge: the most used name is offered; typed in other letters it survives itself and the
    // others fold into it. Undo brings tags.json back byte for byte.
    const QByteArray beforeMerge = storedTagBytes();
    pickTags({"Beach", "Sand", "Shore"});
    EXPECT_TRUE(in("mergeTagsButton")->isEnabled());
    click(in("mergeTagsButton"), profiles);
    q = answerQuestion("shore");
    EXPECT_EQ(q.message, "Merge tags");
    EXPECT_EQ(q.informativeText, "3 tags become one. Which name survives?");
    EXPECT_EQ(q.fieldText, "Shore");
    q = answerQuestion(std::nullopt);
    EXPECT_EQ(q.message, "Merge 2 tags into “shore”?");
    EXPECT_EQ(q.confirmTitle, "Merge");
    EXPECT_EQ(awaitNotice(), "Merged | 2 videos now carry “shore”.");
    EXPECT_EQ(library().getTags(video("a.mp4")), (QStringList{"Hound", "shore"}));
    EXPECT_EQ(library().getTags(video("b.mp4")), QStringList{"Shore"});
    EXPECT_EQ(model->selectedTags(), QStringList{"shore"});
    click(in("undoButton"), profiles);
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_EQ(storedTagBytes(), beforeMerge);
    EXPECT_TRUE(model->selectedTags().isEmpty());

    // File two tags under a new heading, then under it from the menu, then out of it.
    pickTags({"Cat", "Hound"});
    click(in("fileUnderButton"), profiles);
    click(in("newHeadingItem"), profiles);
    q = answerQuestion("Animals");
    EXPECT_EQ(q.message, "New heading");
    EXPECT_EQ(readObject(library().bundle() + "/headings.json"),
              (QJsonObject{{"cat", "Animals"}, {"hound", "Animals"}}));
    in("groupedToggle")->setProperty("checked", true);
    QMetaObject::invokeMethod(in("groupedToggle"), "toggled");
    ASSERT_TRUE(waitUntil([&] {
        return texts("tagSectionHeader") == QStringList{"Animals", "Not filed yet"};
    }));
    pickTags({"Cat"});
    click(in("fileUnderButton"), profiles);
    click(in("removeFromHeadingItem"), profiles);
    EXPECT_EQ(readObject(library().bundle() + "/headings.json"), (QJsonObject{{"hound", "Animals"}}));

    // Deleting two tags is one action, and one Undo brings both back.
    pickTags({"Cat", "party"});
    click(in("deleteTagsButton"), profiles);
    q = answerQuestion(std::nullopt);
    EXPECT_EQ(q.message, "Delete 2 tags?");
    EXPECT_EQ(q.informativeText,
              "Cat, party\n\nThey come off 2 videos. The videos themselves are untouched.");
    EXPECT_EQ(q.confirmTitle, "Delete Tags");
    EXPECT_EQ(library().getTags(video("c.mp4")), QStringList{"Shore"});
    EXPECT_TRUE(model->selectedTags().isEmpty());
    EXPECT_EQ(text("undoButton"), "Undo deleting 2 tags");
    click(in("undoButton"), profiles);
    EXPECT_EQ(library().getTags(video("c.mp4")), (QStringList{"Shore", "Cat", "party"}));
    EXPECT_EQ(storedTags().value(video("c.mp4")).toArray(), (QJsonArray{"Shore", "Cat", "party"}));
    EXPECT_EQ(awaitNotice(), QString());

    // Undo with nothing on record says so.
    model->undo();
    EXPECT_EQ(awaitNotice(), "Nothing to undo | No destructive change is on record.");
}

TEST_F(TagProfilesWindowTest, ClearingOrphansWithNothingGoneKeepsTheUndoOfTheChangeBefore)
{
    writeAll(video("here.mp4"), "v");
    library().setTags({"Dog", "Cat"}, video("here.mp4"));
    library().setTags({"Gone"}, video("gone.mp4"));
    library().saveTags();
    openWindow();
    ASSERT_TRUE(waitUntil([&] { return texts("orphanNote").size() == 1; }));

    // The orphan goes, and Undo brings it back.
    click(in("clearOrphansButton"), profiles);
    Question q = answerQuestion(std::nullopt);
    EXPECT_EQ(q.message, "Clear tags whose videos have gone?");
    EXPECT_TRUE(q.informativeText.startsWith("1 tags have nothing left behind them."));
    EXPECT_EQ(awaitNotice(), "Cleaned up | Dropped 1 entries whose video has gone.");
    EXPECT_FALSE(library().tags().contains(video("gone.mp4")));

    // A mistake, then a clean-up that finds nothing: the mistake can still be undone.
    pickTags({"Cat"});
    click(in("deleteTagsButton"), profiles);
    answerQuestion(std::nullopt);
    EXPECT_EQ(library().getTags(video("here.mp4")), QStringList{"Dog"});
    click(in("clearOrphansButton"), profiles);
    q = answerQuestion(std::nullopt);
    EXPECT_EQ(q.informativeText, "Every entry whose file is missing is dropped. Nothing on disk is touched.");
    EXPECT_EQ(awaitNotice(), "Cleaned up | Every tagged video is still where it was.");
    EXPECT_EQ(text("undoButton"), "Undo deleting “Cat”");
    click(in("undoButton"), profiles);
    EXPECT_EQ(library().getTags(video("here.mp4")), (QStringList{"Dog", "Cat"}));
}

TEST_F(TagProfilesWindowTest, HeadingProposalsAreTickedFiledAndRefusedWithoutAProfile)
{
    library().setTags({"party", "Wedding", "Harbour", "2019", "Sunny"}, video("a.mp4"));
    library().setTags({"party"}, video("b.mp4"));
    library().saveTags();
    openWindow();

    click(in("sortAllButton"), profiles);
    ASSERT_TRUE(waitUntil([&] { return in("proposalsApply")->isVisible(); }));
    EXPECT_EQ(text("proposalsTitle"), "Headings for 4 tags");
    EXPECT_EQ(text("tickedText"), "4 of 4 ticked");
    // Untick the place: its section offers "All" again.
    QList<QQuickItem*> checks = all("proposalCheck");
    ASSERT_EQ(checks.size(), 4);
    EXPECT_EQ(texts("sectionToggle"), (QStringList{"None", "None", "None"}));
    click(checks.last(), profiles);
    EXPECT_EQ(texts("sectionToggle"), (QStringList{"None", "None", "All"}));
    EXPECT_EQ(text("tickedText"), "3 of 4 ticked");
    click(in("proposalsApply"), profiles);
    EXPECT_EQ(awaitNotice(), "Filed | 3 tags now have headings.");
    EXPECT_EQ(readObject(library().bundle() + "/headings.json"),
              (QJsonObject{{"2019", "Date"}, {"wedding", "Event"}, {"party", "Event"}}));
    EXPECT_TRUE(model->grouped());
    EXPECT_EQ(texts("tagSectionHeader"), (QStringList{"Date", "Event", "Not filed yet"}));

    // Every recognised tag is filed but one: sorting again proposes it alone; with the profile
    // closed meanwhile, Apply files nothing and says why.
    click(in("sortAllButton"), profiles);
    ASSERT_TRUE(waitUntil([&] { return in("proposalsApply")->isVisible(); }));
    EXPECT_EQ(text("proposalsTitle"), "Headings for 1 tags");
    const QByteArray headings = readAll(library().bundle() + "/headings.json");
    const QString bundleBefore = library().bundle();
    program->profiles().closeProfile();
    ASSERT_FALSE(library().profileOpen());
    click(in("proposalsApply"), profiles);
    EXPECT_EQ(awaitNotice(),
              "No profile is open | Nothing was filed. Open a profile to file its tags under headings.");
    EXPECT_EQ(readAll(bundleBefore + "/headings.json"), headings);
}

TEST_F(TagProfilesWindowTest, HeadingProposalsFileTheKnownPeopleUnderPerson)
{
    library().setTags({"grandma", "Coach", "party"}, video("a.mp4"));
    library().saveTags();
    writeAll(library().bundle() + "/faces.json",
             QJsonDocument(QJsonObject{{"Grandma", QJsonArray{"ab" + QString(62, u'0')}},
                                       {"coach", QJsonArray{"cd" + QString(62, u'1')}}})
                 .toJson());
    FaceStore* faces = program->people().faceStore();
    bool reloaded = false;
    faces->reload([&] { reloaded = true; });
    ASSERT_TRUE(waitUntil([&] { return reloaded && faces->names().size() == 2; }));
    openWindow();

    click(in("sortAllButton"), profiles);
    ASSERT_TRUE(waitUntil([&] { return in("proposalsApply")->isVisible(); }));
    QStringList shown;
    for (const GroupProposal& p : model->proposals())
        shown.append(p.group + ": " + p.tag);
    EXPECT_EQ(shown, (QStringList{"Event: party", "Person: Coach", "Person: grandma"}));
}

namespace {

// The training buttons against an engine that records what it was sent: its requests land in
// "requests.jsonl" of the support folder, its answers come from "replies.json".
class TrainingWindowTest : public TagProfilesWindowTest {
protected:
    void SetUp() override
    {
        TagProfilesWindowTest::SetUp();
        // The program installs its engine script only when its own copy is newer: the stand-in
        // placed in the support folder with a later time stays.
        const QString script = support.file("engine/engine.py");
        QDir().mkpath(QFileInfo(script).absolutePath());
        QFile::copy(QStringLiteral(BRC_SOURCE_DIR "/tests/ui_profiles/training_engine.py"), script);
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime);
    }
    void reply(const QJsonObject& replies)
    {
        writeAll(support.file("replies.json"), QJsonDocument(replies).toJson());
    }
    QList<QJsonObject> sent(const QString& cmd)
    {
        QList<QJsonObject> found;
        for (const QByteArray& line : readAll(support.file("requests.jsonl")).split('\n'))
            if (const QJsonObject o = QJsonDocument::fromJson(line).object();
                o.value("cmd").toString() == cmd)
                found.append(o);
        return found;
    }
    // A verdict with frames for the video, as an analysis leaves it.
    void analysed(const QString& path, const QStringList& hashes)
    {
        writeAll(path, "clip");
        std::vector<FrameScore> frames;
        for (const QString& hash : hashes)
            frames.push_back({double(frames.size()), 0.1, hash});
        NsfwPrediction prediction;
        prediction.frames = std::int64_t(frames.size());
        prediction.threshold = 0.5;
        ASSERT_TRUE(ai().analysisStore()->recordResult(path, prediction, frames, std::nullopt));
    }

    ScopedEnv python{"BRC_ENGINE", "python"};
    ScopedEnv log{"TRAINING_LOG", support.file("requests.jsonl")};
    ScopedEnv replies{"TRAINING_REPLIES", support.file("replies.json")};
};

} // namespace

TEST_F(TrainingWindowTest, TrainTagsFromMeSendsTheProfilesExamplesAndReportsEachTag)
{
    // Nothing tagged yet: the notice says what to do and nothing reaches the engine.
    openWindow();
    click(in("trainTagsButton"), profiles);
    EXPECT_EQ(awaitNotice().section(" | ", 0, 0), "Nothing to train on yet");
    EXPECT_TRUE(sent("train").isEmpty());

    // Beach: two analysed videos carry it, a rejected suggestion on a third (analysed) and on a
    // fourth that was never analysed. Snow: one tagged video, never analysed.
    analysed(video("a.mp4"), {"ha1", "ha2"});
    analysed(video("b.mp4"), {"hb1"});
    analysed(video("c.mp4"), {"hc1"});
    writeAll(video("d.mp4"), "clip");
    writeAll(video("e.mp4"), "clip");
    library().setTags({"Beach"}, video("a.mp4"));
    library().setTags({"Beach"}, video("b.mp4"));
    library().setTags({"Snow"}, video("e.mp4"));
    ai().suggestionStore()->setVerdict(video("c.mp4"), "Beach", SuggestionVerdict::rejected);
    ai().suggestionStore()->setVerdict(video("d.mp4"), "Beach", SuggestionVerdict::rejected);
    reply({{"train",
            QJsonObject{{"fits", QJsonArray{QJsonObject{{"tag", "Beach"},
                                                        {"fitted", true},
                                                        {"videos", 3},
                                                        {"held_out", 1},
                                                        {"precision", 0.75},
                                                        {"recall", 1.0}},
                                            QJsonObject{{"tag", "Snow"},
                                                        {"fitted", false},
                                                        {"reason", "need 4+ accepted and 4+ "
                                                                   "rejected videos (have 1/0)"}}}}}}});

    click(in("trainTagsButton"), profiles);
    EXPECT_TRUE(model->training());
    EXPECT_EQ(text("trainTagsButton"), "Training…");
    EXPECT_FALSE(in("trainTagsButton")->isEnabled());
    EXPECT_TRUE(in("trainNsfwButton")->isEnabled()) << "the other training stays available";
    EXPECT_EQ(awaitNotice(),
              "Trained | ✓ Beach: fitted on 3 videos, precision 0.75 and recall 1.0 on 1 held-out video\n"
              "– Snow: need 4+ accepted and 4+ rejected videos (have 1/0)\n"
              "⏳ Beach: 1 tagged video needs Analyse first\n"
              "⏳ Snow: 1 tagged video needs Analyse first");
    EXPECT_FALSE(model->training());
    EXPECT_EQ(text("trainTagsButton"), "Train Tags from Me");

    // What the engine was sent: the labels by video key, and the frames of the analysed ones.
    const QList<QJsonObject> requests = sent("train");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value("labels").toObject(),
              (QJsonObject{{"Beach", QJsonObject{{video("a.mp4"), true},
                                                 {video("b.mp4"), true},
                                                 {video("c.mp4"), false},
                                                 {video("d.mp4"), false}}},
                           {"Snow", QJsonObject{{video("e.mp4"), true}}}}));
    EXPECT_EQ(requests[0].value("frameHashes").toObject(),
              (QJsonObject{{video("a.mp4"), QJsonArray{"ha1", "ha2"}},
                           {video("b.mp4"), QJsonArray{"hb1"}},
                           {video("c.mp4"), QJsonArray{"hc1"}}}));

    // An engine that refuses: "Training failed" with its reason, and the button is back.
    reply({{"train", QJsonObject{{"message", "the Python engine cannot train yet"}}}});
    click(in("trainTagsButton"), profiles);
    EXPECT_EQ(awaitNotice(), "Training failed | the Python engine cannot train yet");
    EXPECT_FALSE(model->training());
}

TEST_F(TrainingWindowTest, TrainSafeNsfwBoundarySendsTheMarkedVideosWithFrames)
{
    openWindow();
    click(in("trainNsfwButton"), profiles);
    EXPECT_EQ(awaitNotice().section(" | ", 0, 0), "Nothing to train on");
    EXPECT_TRUE(sent("train_nsfw").isEmpty());

    analysed(video("a.mp4"), {"ha1"});
    analysed(video("b.mp4"), {"hb1", "hb2"});
    writeAll(video("c.mp4"), "clip");
    ai().analysisStore()->mark(NsfwLabel::nsfw, {video("a.mp4")});
    ai().analysisStore()->mark(NsfwLabel::safe, {video("b.mp4"), video("c.mp4")});
    reply(
        {{"train_nsfw",
          QJsonObject{
              {"fit", QJsonObject{{"fitted", true}, {"videos", 2}, {"held_out", 1}, {"precision", 1.0}}}}}});
    click(in("trainNsfwButton"), profiles);
    EXPECT_EQ(text("trainNsfwButton"), "Training…");
    EXPECT_EQ(
        awaitNotice(),
        "Trained Safe/NSFW boundary | ✓ fitted on 2 marks, precision 1.0 and recall – on 1 held-out mark\n"
        "⏳ 1 marked video not classified yet — run Classify, then Train again");
    const QList<QJsonObject> requests = sent("train_nsfw");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value("labels").toObject(),
              (QJsonObject{{video("a.mp4"), true}, {video("b.mp4"), false}}));
    EXPECT_EQ(requests[0].value("frameHashes").toObject(),
              (QJsonObject{{video("a.mp4"), QJsonArray{"ha1"}}, {video("b.mp4"), QJsonArray{"hb1", "hb2"}}}));

    // A reply without its fit: the run failed.
    reply({{"train_nsfw", QJsonObject{}}});
    click(in("trainNsfwButton"), profiles);
    EXPECT_EQ(awaitNotice(), "Training failed | engine returned no fit");
}

namespace {

// Training on the built-in route, with the project's models: eight short clips analysed, a tag
// carried by four and rejected on four, four marked NSFW and four Safe.
class BuiltInTrainingTest : public TagProfilesWindowTest {
protected:
    void installModels()
    {
        QString error;
        const QString packs = builtPacksFolder(&error);
        ASSERT_FALSE(packs.isEmpty()) << "the packs could not be built:\n" << error.toStdString();
        for (const auto& [from, to] :
             {std::pair{"embedder", modelpaths::visionModel}, std::pair{"nsfw", modelpaths::nsfwModel}}) {
            const QString folder = support.file(to);
            QDir().mkpath(folder);
            for (const char* file : {"model.pt", "model.json"})
                ASSERT_TRUE(QFile::copy(packs + "/models/" + from + "/" + file, folder + "/" + file));
        }
    }
    QString clip(const QString& name, const QString& source)
    {
        const QString path = video(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_EQ(QProcess::execute("ffmpeg",
                                    {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     source + (source.contains(u'=') ? ":" : "=") + "size=160x120:rate=10",
                                     "-t", "1", "-pix_fmt", "yuv420p", path}),
                  0);
        return path;
    }
};

} // namespace

TEST_F(BuiltInTrainingTest, HeadsAreFittedFromTheProfileAndWrittenToItsHeadsFile)
{
    installModels();
    QStringList yes, no;
    for (const char* source : {"testsrc", "testsrc2", "smptebars", "rgbtestsrc"})
        yes << clip(QString("yes-%1.mp4").arg(source), source);
    for (const char* source : {"mandelbrot", "life", "cellauto", "color=c=navy"})
        no << clip(QString("no-%1.mp4").arg(QString(source).section('=', 0, 0)), source);
    for (const QString& path : yes)
        library().setTags({"Pattern"}, path);
    for (const QString& path : no)
        ai().suggestionStore()->setVerdict(path, "Pattern", SuggestionVerdict::rejected);

    // The clips are analysed (their frames embedded) on the built-in route.
    ai().classify(yes + no);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& records = ai().analysisStore()->records();
            return std::all_of(yes.cbegin(), yes.cend(),
                               [&](const QString& p) { return !records.value(p).frameScores.empty(); }) &&
                   std::all_of(no.cbegin(), no.cend(),
                               [&](const QString& p) { return !records.value(p).frameScores.empty(); }) &&
                   !ai().analysisEngine()->isBusy();
        },
        300000));

    // Marked once analysed: an analysis leaves a video the user marked alone.
    ai().analysisStore()->mark(NsfwLabel::nsfw, yes);
    ai().analysisStore()->mark(NsfwLabel::safe, no);
    openWindow();
    click(in("trainTagsButton"), profiles);
    ASSERT_TRUE(waitUntil([&] { return !model->training() && model->hasNotice(); }, 120000));
    const QString notice = awaitNotice();
    EXPECT_TRUE(notice.startsWith("Trained | ✓ Pattern: fitted on 8 videos, precision "))
        << notice.toStdString();
    const QString heads = TrainedHeads::path(support.path(), "siglip2_base", library().person());
    const QJsonObject stored = readObject(heads);
    EXPECT_TRUE(stored.value("tags").toObject().contains("Pattern")) << readAll(heads).toStdString();

    click(in("trainNsfwButton"), profiles);
    ASSERT_TRUE(waitUntil([&] { return !model->nsfwTraining() && model->hasNotice(); }, 120000));
    const QString nsfw = awaitNotice();
    EXPECT_TRUE(nsfw.startsWith("Trained Safe/NSFW boundary | ✓ fitted on 8 marks, precision "))
        << nsfw.toStdString();
    EXPECT_TRUE(readObject(heads).contains("nsfw")) << readAll(heads).toStdString();
}

namespace {

// Where each of the toolbar's buttons stands in the window.
QList<QPointF> toolbarPlaces(QQuickItem* toolbar)
{
    QList<QPointF> places;
    for (QQuickItem* button : toolbar->childItems())
        if (button->isVisible())
            places.append(button->mapToScene(QPointF(0, 0)));
    return places;
}

} // namespace

// A rating is no tag: the profile list, the tags pane and the close question count the same tags.
TEST_F(TagProfilesWindowTest, EveryPlaceCountsTheSameTags)
{
    writeAll(video("a.mp4"), "v");
    library().setTags({"beach", starLabel(5)}, video("a.mp4"));
    library().saveTags();
    openWindow();
    EXPECT_EQ(texts("profileRowTitle").value(0), "Anna");
    EXPECT_EQ(texts("profileRowDetail").value(0), "1 tag · this device");
    EXPECT_EQ(text("tagCountLabel"), "1 tag");
}

// With no tags the empty state stands in the middle of its pane; the toolbar's buttons keep their
// places whatever the Undo button says; Escape and Ctrl+W close the window.
// Tab comes first to the profile list, which shows a ring while it holds the keys; Down then
// chooses a profile.
TEST_F(TagProfilesWindowTest, TheProfileListShowsWhenItHoldsTheKeys)
{
    openWindow();
    QQuickItem* list = in("profileList");
    EXPECT_EQ(shownUnder(list, "profileListFocusRing"), nullptr) << "a ring before the list has the keys";
    pressKey(profiles, Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return list->hasActiveFocus(); }));
    QQuickItem* ring = shownUnder(list, "profileListFocusRing");
    ASSERT_NE(ring, nullptr) << "the list holds the keys and shows it nowhere";
    EXPECT_EQ(ring->mapToScene(QPointF(0, 0)), list->mapToScene(QPointF(0, 0)));
    EXPECT_EQ(ring->size(), list->size());
    const int chosen = model->chosenRow();
    pressKey(profiles, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return model->chosenRow() == chosen + 1; }));
    QQuickTest::qWaitForPolish(profiles, 1000);
    if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
        profiles->grabWindow().save(folder + "/tag-profiles-keyboard-focus.png");
}

TEST_F(TagProfilesWindowTest, TheEmptyStateIsCentredTheToolbarStandsStillAndKeysClose)
{
    openWindow();
    QQuickItem* title = in("emptyTitle");
    ASSERT_TRUE(waitUntil([&] { return title->isVisible() && text("emptyTitle") == "No tags yet"; }));
    QQuickTest::qWaitForPolish(profiles, 1000);
    QQuickItem* count = in("tagCountLabel");
    const double paneLeft = in("paneTitle")->mapToScene(QPointF(0, 0)).x() - 10;
    const double paneRight = count->mapToScene(QPointF(count->width(), 0)).x() + 10;
    const auto middleOf = [](QQuickItem* label) {
        const double painted = label->property("contentWidth").toDouble();
        const double left = label->property("horizontalAlignment").toInt() == Qt::AlignHCenter
                                ? (label->width() - painted) / 2
                                : 0;
        return label->mapToScene(QPointF(left + painted / 2, 0)).x();
    };
    for (const char* name : {"emptyTitle", "emptyDetail"})
        EXPECT_NEAR(middleOf(in(name)), (paneLeft + paneRight) / 2, 12)
            << name << " is not centred in the pane from " << paneLeft << " to " << paneRight;
    if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
        profiles->grabWindow().save(folder + "/tag-profiles-empty.png");

    QQuickItem* toolbar = in("tagToolbar");
    QQuickTest::qWaitForPolish(profiles, 1000);
    const QList<QPointF> before = toolbarPlaces(toolbar);
    library().recordUndo("renaming “Holidays in the mountains with the whole family, 2019”");
    library().finishUndoRecord();
    ASSERT_TRUE(waitUntil([&] { return text("undoButton").startsWith("Undo renaming"); }));
    QQuickTest::qWaitForPolish(profiles, 1000);
    EXPECT_EQ(toolbarPlaces(toolbar), before) << "a longer Undo label moved the buttons";

    activate(profiles);
    pressKey(profiles, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !profiles->isVisible(); })) << "Escape left the window open";
    openWindow();
    pressKey(profiles, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !profiles->isVisible(); })) << "Ctrl+W left the window open";
}
