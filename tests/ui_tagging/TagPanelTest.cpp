// The tag panel in the player window: Ctrl+T, the transport bar's Tags button, typed tags on
// the playing video and on picked videos, and the profile's tags as chips, checked in tags.json.

#include "app/WindowHarness.h"

#include <QSignalSpy>

using namespace brc;
using namespace brc::test;

namespace {

class TagPanelTest : public WindowHarness {
protected:
    QQuickItem* shown(const char* name)
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String(name) && node->isVisible())
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(window->contentItem());
        return found;
    }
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
        QFile file(tagsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QStringList chipTexts()
    {
        QStringList texts;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String("tagChip") && node->isVisible())
                texts.append(node->property("tag").toString());
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(shown("yourTagsList"));
        return texts;
    }
    QQuickItem* chip(const QString& tag)
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String("tagChip") && node->property("tag").toString() == tag)
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(shown("yourTagsList"));
        return found;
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

TEST_F(TagPanelTest, WithoutAProfileTheBannerStandsInThePanelsPlace)
{
    library().setProfileOpen(false);
    app().setShowTagPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    EXPECT_NE(shown("noProfileBanner"), nullptr);
    EXPECT_EQ(shown("tagPanel"), nullptr);
}
