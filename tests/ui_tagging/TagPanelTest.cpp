// The tag panel in the player window: Ctrl+T, the transport bar's Tags button, typed tags on
// the playing video and on picked videos, the profile's tags as chips, said-not tags, the AI's
// suggestions with their moments and Why, checked in tags.json and suggestions.json; a look-alike
// suggested by the real image model, with its moment and evidence; and Add Face…, with the real
// faces pack, naming the person in the playing video.

#include "app/WindowHarness.h"
#include "evidence/EvidenceJournal.h"
#include "library/Notifications.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"
#include "modelpacks/ModelSpace.h"
#include "people/FaceDetector.h"
#include "people/FaceRegistry.h"
#include "people/FaceStore.h"
#include "suggestions/SuggestionStore.h"
#include "ui/tagging/TagPanelModel.h"
#include "ui/tagging/TagPanelRules.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStyleHints>

using namespace brc;
using namespace brc::test;

namespace {

class TagPanelTest : public WindowHarness {
protected:
    QQuickItem* shown(const char* name) { return shownUnder(window->contentItem(), name); }
    bool waitForThePanel(bool in)
    {
        return waitUntil([&] {
            QQuickItem* slot = shown("tagSlot");
            return in ? slot && slot->property("shown").toDouble() == 1.0 : slot == nullptr;
        });
    }
    QObject* panelModel() { return shown("tagPanel")->parentItem()->property("model").value<QObject*>(); }
    void settle()
    {
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        drawn.wait(2000);
    }
    QJsonObject storedTags()
    {
        library().waitForSaves();
        QFile file(tagsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QStringList chipTexts()
    {
        QStringList texts;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String("tagChip") && node->isVisible() &&
                !node->property("gone").toBool())
                texts.append(node->property("tag").toString());
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(shown("yourTagsList"));
        return texts;
    }
    // The chip of that kind and tag under the named section (the whole section when no part is named).
    QQuickItem* chipIn(const char* section, const char* kind, const QString& tag, const char* part = nullptr)
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String(kind) && node->property("tag").toString() == tag &&
                !node->property("gone").toBool())
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        if (QQuickItem* root = shown(section))
            visit(root);
        if (found && part)
            return itemUnder(found, part);
        return found;
    }
    QQuickItem* chip(const QString& tag, const char* part = "tagChipBody")
    {
        return chipIn("yourTagsList", "tagChip", tag, part);
    }
    QQuickItem* suggestion(const QString& tag, const char* part = "suggestionChipBody")
    {
        return chipIn("suggestionChips", "suggestionChip", tag, part);
    }
    QStringList suggestionTags()
    {
        QStringList tags;
        for (const QVariant& entry : panelModel()->property("suggestions").toList())
            tags.append(entry.toMap().value("tag").toString());
        return tags;
    }
    void altClick(QQuickItem* target) { clickItem(window, target, Qt::LeftButton, Qt::AltModifier); }
    // The pointer leaves the tag chips, as it does on its way to the rest of the panel.
    void leaveTheChips()
    {
        QTest::mouseMove(window, QPoint(window->width() / 2, 4));
        ASSERT_TRUE(waitUntil([&] { return !panelModel()->property("holdChips").toBool(); }));
        settle();
    }
    SuggestionStore& suggestions() { return *ai().suggestionStore(); }
    // The verdicts as written in suggestions.json for the video.
    QJsonObject storedVerdicts(const QString& path)
    {
        suggestions().flush();
        QFile file(library().bundle() + "/suggestions.json");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll())
            .object()
            .value(videoKey(path))
            .toObject()
            .value("verdicts")
            .toObject();
    }
    void typeInto(const QString& text)
    {
        QQuickItem* entry = shown("tagEntry");
        entry->forceActiveFocus();
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
};

} // namespace

TEST_F(TagPanelTest, CtrlTOpensThePanelOnThePlayingVideoAndTypedTagsLandOnceEach)
{
    const QString clip = support.file("videos/beach day.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    library().setTags({"beach"}, clip);
    library().saveTags();
    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));

    key(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitForThePanel(true));
    EXPECT_TRUE(player().tagPanelOpen());
    EXPECT_EQ(shown("tagPanelTitle")->property("text").toString(), "beach day.mp4");
    settle();

    // Only separators: nothing changes and the text stays for the user to mend.
    typeInto(",,; ;");
    key(Qt::Key_Return);
    EXPECT_EQ(library().getTags(clip), QStringList({"beach"}));
    EXPECT_EQ(panelModel()->property("typed").toString(), ",,; ;");

    // Longer than anyone types: refused with a notice, nothing changes, the text stays.
    const QString tooLong = QString(256, QChar('x'));
    panelModel()->setProperty("typed", tooLong + ", Sunset");
    QMetaObject::invokeMethod(panelModel(), "applyTyped");
    EXPECT_EQ(library().getTags(clip), QStringList({"beach"}));
    EXPECT_EQ(notice(), "That tag is too long | A tag can have at most 255 characters; this one has 256.");
    EXPECT_EQ(panelModel()->property("typed").toString(), tooLong + ", Sunset");
    app().dismissNotice();

    panelModel()->setProperty("typed", QString());
    typeInto("Beach; beach , Sunset");
    key(Qt::Key_Return);
    EXPECT_EQ(library().getTags(clip), QStringList({"beach", "Sunset"}));
    EXPECT_EQ(storedTags().value(videoKey(clip)).toArray(), QJsonArray({"beach", "Sunset"}));
    EXPECT_EQ(panelModel()->property("typed").toString(), QString());

    // Both now show as tagged chips; a click on one takes it off.
    settle();
    EXPECT_EQ(chipTexts(), QStringList({"beach", "Sunset"}));
    EXPECT_EQ(shown("yourTagsCount")->property("text").toString(), "2 on this video");
    click(chip("Sunset"));
    EXPECT_EQ(library().getTags(clip), QStringList({"beach"}));
    EXPECT_EQ(storedTags().value(videoKey(clip)).toArray(), QJsonArray({"beach"}));

    // Escape closes the panel and lets the player move on again.
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitForThePanel(false));
    EXPECT_FALSE(app().showTagPanel());
    EXPECT_FALSE(player().tagPanelOpen());
}

// A click on a tag chip of a paused video tags it and leaves the video paused where it was: the
// click does not reach the video under the panel.
TEST_F(TagPanelTest, AClickOnAChipLeavesAPausedVideoPaused)
{
    const QString one = support.file("videos/one.mp4"), two = support.file("videos/two.mp4");
    ASSERT_TRUE(makeClip(one, 20));
    ASSERT_TRUE(makeClip(two, 20));
    library().setTags({"beach", "dog"}, two);
    library().saveTags();
    player().openPaths({one, two});
    ASSERT_TRUE(waitUntil(
        [&] { return player().currentPathText() == one && player().head()->position() > 0.5; }, 20000));
    player().togglePlayPause();
    ASSERT_TRUE(waitUntil([&] { return !player().head()->playing(); }));
    const double pausedAt = player().head()->position();

    key(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    click(chip("beach"));
    ASSERT_TRUE(waitUntil([&] { return library().getTags(one) == QStringList({"beach"}); }));
    click(chip("dog"));
    ASSERT_TRUE(waitUntil([&] { return library().getTags(one) == QStringList({"beach", "dog"}); }));
    // A click on the video would take effect once no second click can follow.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
    EXPECT_FALSE(player().head()->playing());
    EXPECT_EQ(player().currentPathText(), one);
    EXPECT_EQ(player().head()->position(), pausedAt);
    EXPECT_FALSE(app().fullScreen());
}

// What Tag from Metadata read (the video's readings, kept apart from its tags) shows as the
// "From the file" row, for the one video on show only.
TEST_F(TagPanelTest, TheReadingsOfThePlayingVideoShowAsFromTheFile)
{
    const QString clip = support.file("videos/harbour.mp4");
    const QString other = support.file("videos/other.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    ASSERT_TRUE(makeClip(other, 1));
    const QStringList readings{"2024", "May 2024", "Lisbon", "Portugal", "1080p"};
    MetadataFacts facts = library().facts();
    facts.set(readings, videoKey(clip));
    library().setFacts(facts);
    library().setTags({"boats"}, clip);
    player().openPaths({clip, other});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));

    key(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    QQuickItem* section = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (section = shown("fileTagsSection")) && section->height() > 0; }))
        << "no From the file row for a video with " << readings.size() << " readings";
    EXPECT_EQ(panelModel()->property("fileTags").toStringList(), readings);
    EXPECT_EQ(library().getTags(clip), QStringList{"boats"}) << "readings are not tags";
    if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
        window->grabWindow().save(folder + "/tag-panel-readings.png");

    // Two picked videos have no row of their own.
    app().setSelection({clip, other});
    ASSERT_TRUE(waitUntil([&] { return shown("fileTagsSection") == nullptr; }));
}

TEST_F(TagPanelTest, PickedVideosAreTaggedTogetherFromTheTransportBarsButton)
{
    const QString a = support.file("videos/a.mp4");
    const QString b = support.file("videos/b.mp4");
    const QString c = support.file("videos/c.mp4");
    for (const QString& clip : {a, b, c})
        ASSERT_TRUE(makeClip(clip, 1));
    library().setTags({"Alps", "city"}, a);
    library().setTags({"city"}, b);
    library().saveTags();
    player().openPaths({a, b, c});
    ASSERT_TRUE(waitUntil([&] { return !player().currentPathText().isEmpty(); }));
    app().setShowTranscriptPanel(true);

    click(item("tagsToggle"));
    EXPECT_FALSE(app().showTranscriptPanel());
    ASSERT_TRUE(waitForThePanel(true));
    app().setSelection({a, b});
    settle();
    EXPECT_EQ(shown("tagPanelTitle")->property("text").toString(), "Tagging 2 videos");
    EXPECT_EQ(panelModel()->property("sharedTags").toStringList(), QStringList({"city"}));
    EXPECT_EQ(chipTexts(), QStringList({"city", "Alps"}));

    // A candidate chip goes to every picked video that lacks it, and nowhere else.
    click(chip("Alps"));
    EXPECT_EQ(library().getTags(b), QStringList({"city", "Alps"}));
    EXPECT_TRUE(library().getTags(c).isEmpty());

    panelModel()->setProperty("typed", "Snow");
    click(shown("tagApply"));
    EXPECT_EQ(library().getTags(a), QStringList({"Alps", "city", "Snow"}));
    EXPECT_EQ(library().getTags(b), QStringList({"city", "Alps", "Snow"}));
    EXPECT_TRUE(storedTags().value(videoKey(c)).isUndefined());

    click(item("tagsToggle"));
    ASSERT_TRUE(waitForThePanel(false));
}

// A video with thousands of tags lays out a bounded number of chips; "+N more" opens a list of
// all of them whose rows are made only as they come into sight, and a click there acts as on a chip.
TEST_F(TagPanelTest, AVideoWithThousandsOfTagsShowsABoundedNumberOfChipsAndTheRestOnDemand)
{
    const QString clip = support.file("videos/crowded.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many.append(QStringLiteral("tag%1").arg(i, 4, 10, QChar('0')));
    library().setTags(many, clip);
    library().saveTags();
    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));

    key(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    const QStringList laidOut = chipTexts();
    EXPECT_EQ(laidOut.size(), shownChipLimit);
    EXPECT_EQ(laidOut.value(0), many.first());
    QQuickItem* more = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (more = shown("moreChips")) != nullptr; }));
    EXPECT_EQ(itemUnder(more, "moreChipsText")->property("text").toString(),
              QStringLiteral("+%1 more").arg(5000 - shownChipLimit));

    const QString shots = qEnvironmentVariable("BRC_TEST_SHOTS");
    if (!shots.isEmpty())
        window->grabWindow().save(shots + "/tag-panel-many-tags.png");
    click(more);
    QQuickItem* list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = shown("allTagsList")) && list->height() > 0; }));
    if (!shots.isEmpty()) {
        settle();
        window->grabWindow().save(shots + "/tag-panel-all-tags.png");
    }
    EXPECT_EQ(list->property("count").toInt(), 5000);
    // The list makes its rows once it is laid out, a frame after it has its height.
    QList<QQuickItem*> rows;
    ASSERT_TRUE(waitUntil([&] { return !(rows = allUnder(list, "listedTag", false)).isEmpty(); }));
    const qsizetype made = rows.size();
    QQuickItem* first = nullptr;
    for (QQuickItem* row : rows)
        if (!first && row->property("text").toString() == many.first())
            first = row;
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 200) << "the list made a row for every tag";
    ASSERT_NE(first, nullptr);
    click(first);
    ASSERT_TRUE(waitUntil([&] { return library().getTags(clip).size() == 4999; }));
    EXPECT_FALSE(library().getTags(clip).contains(many.first()));
}

TEST_F(TagPanelTest, WithoutAProfileTheBannerStandsInThePanelsPlace)
{
    library().setProfileOpen(false);
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    EXPECT_NE(shown("noProfileBanner"), nullptr);
    EXPECT_EQ(shown("tagPanel"), nullptr);
}

TEST_F(TagPanelTest, SuggestionsAreAnsweredFromTheirChipsAndTheirMomentsJumpThePlayer)
{
    const QString clip = support.file("videos/harbour.mp4");
    const QString other = support.file("videos/other.mp4");
    ASSERT_TRUE(makeClip(clip, 4));
    ASSERT_TRUE(makeClip(other, 1));
    library().setTags({"dog"}, other);
    library().saveTags();
    VideoSuggestions record;
    record.suggestions = {{"beach", 0.9, 5, QString("library")},
                          {"dog", 0.8, 4, QString("trained")},
                          {"sun", 0.7, 3, std::nullopt},
                          {"sea", 0.6, 2, std::nullopt}};
    record.framesSeen = 40;
    suggestions().putRecord(clip, record);
    // Five separate sightings of "beach": far apart, with frames between that saw nothing.
    QList<double> times;
    for (int t = 0; t <= 40; ++t)
        times.append(t);
    EvidenceProposal::TagSighting beach{0.01, {}};
    for (double at : {2.0, 10.0, 18.0, 26.0, 34.0})
        beach.hits.append({at, 0.05});
    program->journal().recordEvidence(clip, TimedEvidence::Capability::tags, "test", "space", times,
                                      {{"beach", beach}});
    const auto spans = program->journal().spansLabelled(clip, "beach", TimedEvidence::Capability::tags);
    ASSERT_GE(spans.size(), 4);

    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    key(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    EXPECT_EQ(suggestionTags(), QStringList({"beach", "dog", "sun", "sea"}));
    EXPECT_EQ(shown("suggestionTitle")->property("text").toString(),
              "4 suggested \u2014 click to add, \u2715 to say it is not");

    // The three earliest moments and the count of the rest; a click moves the playhead only.
    QQuickItem* moments = suggestion("beach", "evidenceMoments");
    QStringList clocks;
    for (QQuickItem* child : moments->childItems()) {
        if (child->objectName() == QLatin1String("moment") && child->isVisible())
            clocks.append(child->property("text").toString());
    }
    EXPECT_EQ(clocks.size(), 3);
    EXPECT_EQ(clocks.first(), formatClock(spans.first().peak));
    EXPECT_EQ(itemUnder(moments, "momentsMore")->property("text").toString(),
              "+" + QString::number(spans.size() - 3));
    const bool wasPlaying = player().head()->playing();
    QQuickItem* second = nullptr;
    for (QQuickItem* child : moments->childItems()) {
        if (child->objectName() == QLatin1String("moment") && child->property("text") == clocks.at(1))
            second = child;
    }
    click(second);
    EXPECT_DOUBLE_EQ(player().head()->position(), spans.at(1).peak);
    EXPECT_EQ(player().head()->playing(), wasPlaying);
    EXPECT_EQ(player().currentPathText(), clip);

    // A click adds the tag and records accepted.
    click(suggestion("beach"));
    EXPECT_EQ(library().getTags(clip), QStringList({"beach"}));
    EXPECT_EQ(storedTags().value(videoKey(clip)).toArray(), QJsonArray({"beach"}));
    EXPECT_EQ(storedVerdicts(clip).value("beach").toString(), "accepted");
    // The answer is mirrored onto the video's evidence rows of that tag.
    for (const auto& span : program->journal().spansLabelled(clip, "beach", TimedEvidence::Capability::tags))
        EXPECT_EQ(span.decision, TimedEvidence::Decision::accepted) << span.start;

    // The ✕ records rejected and leaves the tags alone; a tag the profile uses shows under Said not.
    settle();
    click(suggestion("dog", "suggestionReject"));
    EXPECT_EQ(storedVerdicts(clip).value("dog").toString(), "rejected");
    EXPECT_EQ(library().getTags(clip), QStringList({"beach"}));
    settle();
    EXPECT_NE(chipIn("saidNotList", "tagChip", "dog"), nullptr);
    EXPECT_EQ(shown("yourTagsCount")->property("text").toString(), "1 on this video \u00b7 1 rejected");

    // Alt-click rejects without adding.
    altClick(suggestion("sun"));
    EXPECT_EQ(storedVerdicts(clip).value("sun").toString(), "rejected");
    EXPECT_EQ(library().getTags(clip), QStringList({"beach"}));

    // Dismiss All gives the rest the verdict ignored, and the section leaves the panel.
    settle();
    EXPECT_EQ(suggestionTags(), QStringList({"sea"}));
    EXPECT_EQ(shown("suggestionTitle")->property("text").toString(),
              "Suggested \u2014 click to add, \u2715 to say it is not");
    // Look Again and Transcribe ask the player window about this video.
    // (No real transcription here: the app's own listener is let go first.)
    QObject::disconnect(&Notifications::instance(), &Notifications::transcribeRequested, nullptr, nullptr);
    QSignalSpy lookAgain(&Notifications::instance(), &Notifications::suggestTagsRequested);
    QSignalSpy transcribe(&Notifications::instance(), &Notifications::transcribeRequested);
    click(shown("lookAgain"));
    ASSERT_EQ(lookAgain.size(), 1);
    EXPECT_EQ(lookAgain.at(0).at(0).toString(), clip);
    // Without its model the look is refused in a notice, which the user closes.
    EXPECT_EQ(app().noticeTitle(), "Tag suggestions and look-alikes is not ready");
    app().dismissNotice();
    settle();
    click(shown("transcribe"));
    ASSERT_EQ(transcribe.size(), 1);
    EXPECT_EQ(transcribe.at(0).at(0).toString(), clip);
    click(shown("dismissAll"));
    EXPECT_EQ(storedVerdicts(clip).value("sea").toString(), "ignored");
    settle();
    EXPECT_EQ(shown("suggestionSection"), nullptr);

    // Taking the said-not back clears the verdict, so the suggestion comes back.
    click(chipIn("saidNotList", "tagChip", "dog", "tagChipBody"));
    EXPECT_FALSE(storedVerdicts(clip).contains("dog"));
    settle();
    EXPECT_EQ(suggestionTags(), QStringList({"dog"}));
}

TEST_F(TagPanelTest, LookAgainStandsWhileTheAICanSuggestAlsoWithNoSuggestions)
{
    const QString clip = support.file("videos/quiet.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    // Nothing can suggest tags yet: no suggestion area at all.
    EXPECT_EQ(shown("suggestionSection"), nullptr);

    // The image embedder is installed: with no suggestion, Look Again stands, with why the
    // wording source is silent, said once.
    QString error;
    const QString packs = builtPacksFolder(&error);
    ASSERT_FALSE(packs.isEmpty()) << error.toStdString();
    QDir().mkpath(support.file(modelpaths::visionModel));
    for (const char* file : {"model.pt", "model.json"})
        ASSERT_TRUE(QFile::copy(packs + "/models/embedder/" + file,
                                support.file(modelpaths::visionModel) + "/" + file));
    QObject::disconnect(&Notifications::instance(), &Notifications::suggestTagsRequested, nullptr, nullptr);
    ai().assessAI();
    ASSERT_TRUE(waitUntil([&] { return shown("lookAgain") != nullptr; }));
    EXPECT_TRUE(suggestionTags().isEmpty());
    EXPECT_EQ(shown("dismissAll"), nullptr);
    EXPECT_EQ(shown("suggestionTitle")->property("text").toString(),
              "No tag ideas for this video yet \u2014 Look Again asks the AI");
    ASSERT_NE(shown("zeroShotNote"), nullptr);
    EXPECT_EQ(
        shown("zeroShotNote")->property("text").toString(),
        "No zero-shot prompt table is installed \u2014 ideas come from your own tags, trained heads and "
        "look-alikes.");
    ASSERT_TRUE(waitUntil([&] { return shown("lookAgain")->isEnabled(); }));
    QSignalSpy lookAgain(&Notifications::instance(), &Notifications::suggestTagsRequested);
    click(shown("lookAgain"));
    ASSERT_EQ(lookAgain.size(), 1);
    EXPECT_EQ(lookAgain.at(0).at(0).toString(), clip);
}

TEST_F(TagPanelTest, ChipsStayUnderAStillPointerWhileOneAfterAnotherIsSaidNot)
{
    const QString clip = support.file("videos/a.mp4");
    const QString other = support.file("videos/b.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    ASSERT_TRUE(makeClip(other, 1));
    library().setTags({"alpha", "bravo", "charlie", "delta", "echo"}, other);
    library().saveTags();
    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    ASSERT_EQ(chipTexts(), QStringList({"alpha", "bravo", "charlie", "delta", "echo"}));
    ASSERT_EQ(shown("saidNotSection"), nullptr);

    QQuickItem* next = chip("charlie", "tagChipReject");
    ASSERT_TRUE(next);
    const QPointF nextAt = next->mapToScene(QPointF(0, 0));
    const auto where = [](QPointF p) { return QString("%1,%2").arg(p.x()).arg(p.y()).toStdString(); };
    // The first ✕: the tag leaves the list and Said not comes, while the pointer rests there.
    click(chip("bravo", "tagChipReject"));
    EXPECT_EQ(storedVerdicts(clip).value("bravo").toString(), "rejected");
    ASSERT_TRUE(waitUntil([&] { return chipTexts() == QStringList({"alpha", "charlie", "delta", "echo"}); }));
    settle();
    QQuickTest::qWaitForPolish(window, 1000);
    EXPECT_EQ(where(next->mapToScene(QPointF(0, 0))), where(nextAt))
        << "the next ✕ moved under the still pointer";

    // The next ✕ is where it was, and a click there rejects its own tag.
    click(next);
    EXPECT_EQ(storedVerdicts(clip).value("charlie").toString(), "rejected");
    EXPECT_FALSE(storedVerdicts(clip).contains("delta"));

    // Once the pointer leaves the chips, the list closes up and Said not shows in full.
    leaveTheChips();
    EXPECT_EQ(chipTexts(), QStringList({"alpha", "delta", "echo"}));
    QQuickItem* saidNot = shown("saidNotSection");
    ASSERT_TRUE(saidNot);
    QQuickItem* slot = shown("tagSlot");
    ASSERT_TRUE(waitUntil([&] {
        return saidNot->mapToScene(QPointF(0, saidNot->height())).y() <=
               slot->mapToScene(QPointF(0, slot->height())).y();
    })) << "Said not stays cut off below the panel";
}

// A click on a chip tags the video with it, and the chip stays under the pointer: a second click
// at the same place takes that tag off again instead of adding the tag that came in its place.
TEST_F(TagPanelTest, AClickedChipStaysUnderAStillPointerInItsNewState)
{
    const QString clip = support.file("videos/a.mp4");
    const QString other = support.file("videos/b.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    ASSERT_TRUE(makeClip(other, 1));
    library().setTags({"alpha", "bravo", "charlie", "delta", "echo"}, other);
    library().saveTags();
    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    ASSERT_EQ(chipTexts(), QStringList({"alpha", "bravo", "charlie", "delta", "echo"}));

    const auto where = [](QQuickItem* item) {
        const QPointF p = item->mapToScene(QPointF(0, 0));
        return QString("%1,%2 %3 wide").arg(p.x()).arg(p.y()).arg(item->width()).toStdString();
    };
    const auto chipBodies = [&] {
        std::vector<std::string> places;
        for (const char* tag : {"alpha", "bravo", "charlie", "delta", "echo"})
            places.push_back(std::string(tag) + " at " + (chip(tag) ? where(chip(tag)) : "none"));
        return places;
    };
    const std::vector<std::string> before = chipBodies();
    QQuickItem* charlie = chip("charlie");
    ASSERT_TRUE(charlie);
    const auto point = clickablePoint(window, charlie);
    ASSERT_TRUE(point);
    QTest::mouseMove(window, *point);
    QTest::mouseClick(window, Qt::LeftButton, {}, *point);
    ASSERT_TRUE(waitUntil([&] { return library().getTags(clip) == QStringList({"charlie"}); }));
    settle();
    QQuickTest::qWaitForPolish(window, 1000);
    // Every chip where it was, charlie tagged in its own place.
    EXPECT_EQ(chipBodies(), before) << "chips moved under the still pointer";
    EXPECT_TRUE(chip("charlie")->contains(chip("charlie")->mapFromScene(*point)));
    EXPECT_TRUE(chipIn("yourTagsList", "tagChip", "charlie")->property("tagged").toBool());

    // The same place again: charlie comes off, and nothing else goes on.
    QTest::mouseClick(window, Qt::LeftButton, {}, *point);
    ASSERT_TRUE(waitUntil([&] { return library().getTags(clip).isEmpty(); }))
        << library().getTags(clip).join(", ").toStdString();
    settle();
    EXPECT_EQ(chipBodies(), before);

    // Tagged once more and left: the tagged chip leads the list.
    QTest::mouseClick(window, Qt::LeftButton, {}, *point);
    ASSERT_TRUE(waitUntil([&] { return library().getTags(clip) == QStringList({"charlie"}); }));
    leaveTheChips();
    EXPECT_EQ(chipTexts(), QStringList({"charlie", "alpha", "bravo", "delta", "echo"}));
    EXPECT_TRUE(chipIn("yourTagsList", "tagChip", "charlie")->property("tagged").toBool());
}

TEST_F(TagPanelTest, SaidNotTakesTheTagOffThePickedVideosAndTakingItBackPutsItBack)
{
    const QString a = support.file("videos/a.mp4");
    const QString b = support.file("videos/b.mp4");
    const QString c = support.file("videos/c.mp4");
    const QString d = support.file("videos/d.mp4");
    for (const QString& clip : {a, b, c, d})
        ASSERT_TRUE(makeClip(clip, 1));
    library().setTags({"city"}, a);
    library().setTags({"city", "night"}, b);
    library().setTags({"city"}, d); // not picked: keeps the tag in the profile
    library().saveTags();
    player().openPaths({a, b, c, d});
    ASSERT_TRUE(waitUntil([&] { return !player().currentPathText().isEmpty(); }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    app().setSelection({a, b, c});
    settle();

    // The ✕ of a candidate chip: off the two that carry it, rejected on all three.
    click(chip("city", "tagChipReject"));
    EXPECT_TRUE(library().getTags(a).isEmpty());
    EXPECT_EQ(library().getTags(b), QStringList({"night"}));
    for (const QString& path : {a, b, c})
        EXPECT_EQ(storedVerdicts(path).value("city").toString(), "rejected") << path.toStdString();
    settle();
    EXPECT_EQ(shown("saidNotText")->property("text").toString(), "click one to take it back");
    panelModel()->setProperty("rejectsOpen", false);
    settle();
    EXPECT_EQ(shown("saidNotText")->property("text").toString(),
              "1 \u2014 the half of training that is always short");
    EXPECT_EQ(shown("saidNotList"), nullptr);
    panelModel()->setProperty("rejectsOpen", true);
    leaveTheChips();

    // Taking it back clears the verdicts and puts the tag back on the same two videos.
    click(chipIn("saidNotList", "tagChip", "city", "tagChipBody"));
    EXPECT_EQ(library().getTags(a), QStringList({"city"}));
    EXPECT_EQ(library().getTags(b), QStringList({"night", "city"}));
    EXPECT_TRUE(library().getTags(c).isEmpty());
    for (const QString& path : {a, b, c})
        EXPECT_FALSE(storedVerdicts(path).contains("city")) << path.toStdString();

    // Alt-click on a candidate says not, exactly as its ✕.
    settle();
    altClick(chip("night"));
    EXPECT_EQ(library().getTags(b), QStringList({"city"}));
    EXPECT_EQ(storedVerdicts(c).value("night").toString(), "rejected");
}

TEST_F(TagPanelTest, WhyShowsTheExplanationForTheTagStillAsked)
{
    const QString clip = support.file("videos/harbour.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    VideoSuggestions record;
    record.suggestions = {{"beach", 0.9, 5, QString("trained")}, {"sun", 0.7, 3, std::nullopt}};
    record.framesSeen = 40;
    suggestions().putRecord(clip, record);
    // Answers wait until the test lets them go, so that a later question can overtake one.
    std::vector<std::function<void()>> pending;
    TagPanelModel::setExplainer(
        [&](const QString& path, const QString& tag, const QString& source, auto reply) {
            EXPECT_EQ(path, clip);
            SuggestionExplanation e;
            e.tag = tag;
            e.source = source;
            e.framesSeen = 40;
            e.framesAgreed = 5;
            e.headAgreed = 9;
            e.hits = {{"h1", 3, 0.91}, {"h2", 61, 0.8}};
            pending.push_back([reply, e] { reply(e); });
        });
    qputenv("BRC_ENGINE", "builtin");
    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    settle();

    click(suggestion("beach", "suggestionWhy"));
    ASSERT_TRUE(waitUntil([&] { return shown("whyTitle") != nullptr; }));
    EXPECT_TRUE(panelModel()->property("whyLoading").toBool());
    EXPECT_EQ(shown("whyTitle")->property("text").toString(), "beach");
    // "sun" asked before "beach" answers: beach's answer is dropped, sun's shown.
    panelModel()->metaObject()->invokeMethod(panelModel(), "showExplanation", Q_ARG(QString, "sun"));
    ASSERT_EQ(pending.size(), 2u);
    pending.at(0)();
    EXPECT_TRUE(panelModel()->property("whyLoading").toBool());
    pending.at(1)();
    settle();
    EXPECT_FALSE(panelModel()->property("whyLoading").toBool());
    EXPECT_EQ(shown("whyTitle")->property("text").toString(), "sun");
    EXPECT_EQ(shown("whySentences")->property("text").toString(),
              "5 of 40 frames cleared the bar for \u201csun\u201d \u2014 a wording match, not a detection.");
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return panelModel()->property("whyTag").toString().isEmpty(); }));
    EXPECT_TRUE(app().showTagPanel()); // Escape closed the popover, not the panel

    // With the Python engine nothing is asked and the popover says so.
    qputenv("BRC_ENGINE", "python");
    click(suggestion("beach", "suggestionWhy"));
    ASSERT_TRUE(waitUntil([&] { return !panelModel()->property("whyLoading").toBool(); }));
    EXPECT_EQ(pending.size(), 2u);
    EXPECT_EQ(shown("whyMessage")->property("text").toString(),
              "The Python engine cannot explain a suggestion yet; switch to the built-in engine to see the "
              "evidence.");
    qunsetenv("BRC_ENGINE");
    TagPanelModel::setExplainer({});
}

TEST_F(TagPanelTest, PeopleChipsAddTakeOffAndRejectANameWithTheFaceBeside)
{
    const QString clip = support.file("videos/party.mp4");
    ASSERT_TRUE(makeClip(clip, 1));
    library().setTags({"grandma", "cake"}, clip);
    library().saveTags();
    library().setFacesEnabled(true);
    // Two named people: Grandma with a face picture, Bob without one; the AI suggested "bob".
    const QString face = "3fa0c0ffee";
    writeAll(library().bundle() + "/faces.json",
             QJsonDocument(QJsonObject{{"Grandma", QJsonArray{face}}, {"Bob", QJsonArray{"77aa"}}}).toJson());
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QDir().mkpath(support.file("faces/3f"));
    ASSERT_TRUE(picture.save(support.file("faces/3f/" + face + ".jpg")));
    FaceStore faces(support.path(), currentProfileSlug());
    VideoSuggestions record;
    record.suggestions = {{"bob", 0.7, 3, QString("face")}};
    suggestions().putRecord(clip, record);

    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    panelModel()->setProperty("faces", QVariant::fromValue<QObject*>(&faces));
    settle();
    const auto people = [&] {
        QStringList shown;
        for (const QVariant& entry : panelModel()->property("people").toList())
            shown.append(entry.toMap().value("name").toString() +
                         (entry.toMap().value("tagged").toBool() ? "+" : "?"));
        return shown;
    };
    EXPECT_EQ(people(), QStringList({"Bob?", "Grandma+"}));
    // Grandma's face file is shown; Bob has none, so his chip shows the placeholder.
    const QVariantList rows = panelModel()->property("people").toList();
    EXPECT_TRUE(rows.at(0).toMap().value("thumbnail").toUrl().isEmpty());
    EXPECT_TRUE(rows.at(1).toMap().value("thumbnail").toUrl().isLocalFile());

    // Suggested Bob: a click adds the name as written for the person.
    QQuickItem* bob = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* node) {
        if (node->objectName() == QLatin1String("personChip") && node->property("name").toString() == "Bob")
            bob = node;
        for (QQuickItem* child : node->childItems())
            find(child);
    };
    find(shown("peopleChips"));
    ASSERT_NE(bob, nullptr);
    click(itemUnder(bob, "personChipBody"));
    EXPECT_EQ(library().getTags(clip), QStringList({"grandma", "cake", "Bob"}));
    EXPECT_EQ(storedTags().value(videoKey(clip)).toArray(), QJsonArray({"grandma", "cake", "Bob"}));
    settle();
    EXPECT_EQ(people(), QStringList({"Bob+", "Grandma+"}));

    // The ✕ on tagged Bob: the name comes off and the AI's "bob" is rejected, so Bob leaves.
    bob = nullptr;
    find(shown("peopleChips"));
    ASSERT_NE(bob, nullptr);
    click(itemUnder(bob, "personReject"));
    EXPECT_EQ(library().getTags(clip), QStringList({"grandma", "cake"}));
    EXPECT_EQ(storedVerdicts(clip).value("bob").toString(), "rejected");
    settle();
    EXPECT_EQ(people(), QStringList({"Grandma+"}));

    // Grandma is tagged as "grandma": a click takes that tag off, and with nothing suggesting her she goes.
    panelModel()->metaObject()->invokeMethod(panelModel(), "togglePersonTag", Q_ARG(QString, "Grandma"));
    EXPECT_EQ(library().getTags(clip), QStringList({"cake"}));
    EXPECT_TRUE(people().isEmpty());

    // Faces off: no People section.
    library().setFacesEnabled(false);
    settle();
    EXPECT_EQ(shown("peopleSection"), nullptr);
}

TEST_F(TagPanelTest, MomentsOfAFileChangedSinceGiveWayToOneButtonThatAsksForAFreshLook)
{
    const QString clip = support.file("videos/changed.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    VideoSuggestions record;
    record.suggestions = {{"beach", 0.9, 5, QString("library")}};
    suggestions().putRecord(clip, record);
    EvidenceProposal::TagSighting beach{0.01, {{0.0, 0.05}}};
    program->journal().recordEvidence(clip, TimedEvidence::Capability::tags, "test", "space", {0.0, 1.0},
                                      {{"beach", beach}});
    // The file changes after the evidence was made from it.
    QFile file(clip);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    program->journal().forgetCached(clip);

    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    QQuickItem* moments = suggestion("beach", "evidenceMoments");
    ASSERT_NE(moments, nullptr);
    int shownMoments = 0;
    for (QQuickItem* child : moments->childItems())
        shownMoments += child->objectName() == QLatin1String("moment") && child->isVisible();
    EXPECT_EQ(shownMoments, 0);
    QSignalSpy lookAgain(&Notifications::instance(), &Notifications::suggestTagsRequested);
    click(itemUnder(moments, "momentsChanged"));
    ASSERT_EQ(lookAgain.size(), 1);
    EXPECT_EQ(lookAgain.at(0).at(0).toString(), clip);
}

namespace {

const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// A two-second clip of a still picture through a filter, ten frames a second.
bool makeStill(const QString& path, const QString& picture, const QString& filter)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QProcess::execute("ffmpeg", {"-v", "error", "-y", "-loop", "1", "-i", skimageData + picture, "-vf",
                                        filter, "-t", "2", "-r", "10", "-pix_fmt", "yuv420p", path}) == 0;
}

} // namespace

TEST_F(TagPanelTest, ALookAlikeIsShownWhereItsClosestFrameIsAndAcceptingItKeepsItsEvidence)
{
    // The image models, installed as Settings installs them, with the space they embed in.
    const auto installed = installBuiltModels(
        support.path(), {{"embedder", modelpaths::visionModel}, {"nsfw", modelpaths::nsfwModel}});
    ASSERT_TRUE(installed) << installed.error().toStdString();
    const auto digest = modelSpaceDigest(support.file(modelpaths::visionModel), ModelSpace::tagPreprocess());
    ASSERT_TRUE(digest);
    const ModelSpace space{ModelSpace::tagAdapter(), *digest, 1280, ModelSpace::tagPreprocess()};
    writeAll(support.file(ModelSpace::markerPath), QJsonDocument(space.toJson()).toJson());
    ai().assessAI();

    // A library of tagged and untagged videos, analysed so that their frames are known.
    std::map<QString, QStringList> tagged;
    QStringList analysed;
    const auto add = [&](const QString& name, const QString& picture, const QString& filter,
                         const QString& tag = {}) {
        const QString path = support.file("videos/" + name);
        ASSERT_TRUE(makeStill(path, picture, filter)) << name.toStdString();
        analysed.append(path);
        if (!tag.isEmpty())
            tagged[tag].append(path);
    };
    add("a1.mp4", "astronaut.png", "null", "astronaut");
    add("a2.mp4", "astronaut.png", "hflip", "astronaut");
    add("a3.mp4", "astronaut.png", "crop=400:400:50:50", "astronaut");
    add("c1.mp4", "camera.png", "null", "camera");
    add("c2.mp4", "camera.png", "hflip", "camera");
    add("k1.mp4", "coffee.png", "scale=320:240");
    add("k2.mp4", "chelsea.png", "scale=320:240");
    add("k3.mp4", "rocket.jpg", "scale=320:240");
    add("k4.mp4", "hubble_deep_field.jpg", "scale=320:240");
    ASSERT_FALSE(HasFatalFailure());
    // Untagged videos unlike any picture make up the rest: a tag's look is judged against them all.
    for (const char* source :
         {"testsrc", "testsrc2", "smptebars", "rgbtestsrc", "yuvtestsrc", "cellauto", "life", "sierpinski"}) {
        const QString path = support.file(QStringLiteral("videos/") + source + ".mp4");
        ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                               QString::fromLatin1(source) + "=size=320x240:rate=10", "-t",
                                               "2", "-pix_fmt", "yuv420p", path}),
                  0);
        analysed.append(path);
    }
    bool done = false;
    ai().classify(analysed, [&](bool) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 600000));
    for (const auto& [tag, paths] : tagged) {
        for (const QString& path : paths)
            library().setTags({tag}, path);
    }
    library().saveTags();

    // The new video is the astronaut, its first second darkened: the frames of its second second
    // are the ones closest to the tagged astronauts.
    const QString clip = support.file("videos/playing.mp4");
    ASSERT_TRUE(makeStill(clip, "astronaut.png", "eq=brightness=-0.45:contrast=0.5:enable='lt(t,0.5)'"));
    ai().requestSuggestions(clip);
    ASSERT_TRUE(waitUntil([&] { return !ai().suggestingPath(); }, 600000));
    const auto record = suggestions().suggestions(clip);
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->suggestions.empty());
    EXPECT_EQ(record->suggestions.front().tag, "astronaut");
    EXPECT_EQ(record->suggestions.front().source, QStringLiteral("library"));
    const auto spans = program->journal().spansLabelled(clip, "astronaut", TimedEvidence::Capability::tags);
    ASSERT_EQ(spans.size(), 1) << "one closest frame";
    EXPECT_GE(spans.first().peak, 1.0);

    // Beside the chip, the moment is that frame's.
    player().openPaths({clip});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    settle();
    QQuickItem* moments = suggestion("astronaut", "evidenceMoments");
    ASSERT_NE(moments, nullptr);
    QStringList clocks;
    for (QQuickItem* child : moments->childItems()) {
        if (child->objectName() == QLatin1String("moment") && child->isVisible())
            clocks.append(child->property("text").toString());
    }
    EXPECT_EQ(clocks, QStringList{formatClock(spans.first().peak)});

    // Accepted, the tag is the video's and its evidence stays in the table, answered.
    click(suggestion("astronaut"));
    EXPECT_EQ(library().getTags(clip), QStringList({"astronaut"}));
    const auto rows = program->journal().store()->readEvidence(clip, TimedEvidence::Capability::tags);
    ASSERT_TRUE(rows);
    QList<TimedEvidence> answered;
    for (const TimedEvidence& row : *rows) {
        if (row.label == "astronaut")
            answered.append(row);
    }
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered.first().decision, TimedEvidence::Decision::accepted);
    EXPECT_EQ(answered.first().peak, spans.first().peak);
}

namespace {

class TagPanelFaces : public TagPanelTest {
protected:
    void installFaceModels()
    {
        const auto installed = installBuiltModels(
            support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
        ASSERT_TRUE(installed) << installed.error().toStdString();
        ai().assessAI();
    }
    // Opens the tag panel on the clip with the People section open.
    void tagClip(const QString& clip)
    {
        library().setFacesEnabled(true);
        player().openPaths({clip});
        ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
        app().setShowTagPanel(true);
        ASSERT_TRUE(waitForThePanel(true));
        panelModel()->setProperty("peopleOpen", true);
        settle();
    }
    QObject* sheet() { return window->findChild<QObject*>("addPersonSheet"); }
    QQuickItem* inSheet(const char* name)
    {
        return shownUnder(sheet() ? sheet()->property("contentItem").value<QQuickItem*>() : nullptr, name);
    }
};

} // namespace

TEST_F(TagPanelFaces, AddFaceWithoutTheFaceModelsSaysWhatIsMissingAndOpensNothing)
{
    const QString clip = support.file("videos/party.mp4");
    ASSERT_TRUE(makeClip(clip, 1));
    tagClip(clip);
    QQuickItem* button = shown("addFaceButton");
    ASSERT_NE(button, nullptr);
    click(button);
    EXPECT_EQ(app().noticeTitle(), "Face recognition is not ready");
    EXPECT_FALSE(shown("tagPanel")->parentItem()->property("showingAddFace").toBool());
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(TagPanelFaces, APersonAddedFromThePlayingVideoIsNamedTaggedAndKeptOnDisk)
{
    installFaceModels();
    const QString clip = support.file("videos/astronaut.mp4");
    QDir().mkpath(support.file("videos"));
    ASSERT_EQ(
        QProcess::execute("ffmpeg", {"-v", "error", "-loop", "1", "-i", skimageData + "astronaut.png", "-t",
                                     "2", "-r", "5", "-pix_fmt", "yuv420p", "-vf", "scale=384:384", clip}),
        0);
    tagClip(clip);
    QQuickItem* button = shown("addFaceButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), "Add Face…");
    click(button);

    // The sheet starts on the playing video and finds its one face.
    ASSERT_TRUE(waitUntil([&] { return sheet() && sheet()->property("opened").toBool(); }));
    EXPECT_EQ(sheet()->property("source").toUrl(), QUrl::fromLocalFile(clip));
    ASSERT_TRUE(waitUntil([&] { return inSheet("faceTile") != nullptr || inSheet("noFacesText") != nullptr; },
                          300000));
    QQuickItem* face = inSheet("faceTile");
    ASSERT_NE(face, nullptr) << inSheet("noFacesText")->property("text").toString().toStdString();
    click(face);
    // A new name brings the portrait row below the name: the sheet keeps its top edge, so the
    // face just picked stays under the pointer.
    QQuickTest::qWaitForPolish(window, 1000);
    const QPointF faceAt = face->mapToScene({0, 0});
    inSheet("personNameField")->setProperty("text", "Eileen");
    ASSERT_TRUE(waitUntil([&] { return inSheet("portraitRow") != nullptr; }));
    QQuickTest::qWaitForPolish(window, 1000);
    const QPointF faceNow = face->mapToScene({0, 0});
    EXPECT_EQ(faceNow, faceAt) << "the sheet moved under the pointer from " << faceAt.y() << " to "
                               << faceNow.y();
    click(inSheet("addPersonButton"));

    // The sheet closes, the person is kept with her face, and the video carries her name.
    ASSERT_TRUE(
        waitUntil([&] { return !shown("tagPanel")->parentItem()->property("showingAddFace").toBool(); }));
    ASSERT_TRUE(waitUntil([&] { return library().getTags(clip) == QStringList{"Eileen"}; }, 300000));
    const QJsonArray faces = readObject(library().bundle() + "/faces.json").value("Eileen").toArray();
    ASSERT_EQ(faces.size(), 1);
    const QString hash = faces[0].toString();
    EXPECT_TRUE(QFile::exists(FaceRegistry::thumbnailPath(support.path(), hash)));
    EXPECT_TRUE(QFile::exists(FaceRegistry::vectorPath(support.path(), hash)));
    EXPECT_EQ(storedTags().value(videoKey(clip)).toArray(), QJsonArray{"Eileen"});
    EXPECT_TRUE(app().noticeTitle().isEmpty()) << app().noticeDetail().toStdString();
}
