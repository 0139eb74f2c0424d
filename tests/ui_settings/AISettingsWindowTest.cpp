// The AI tab of the settings window as a user drives it: packs installed from a local build of
// the catalogue with their progress, a second version installed, switched back and forgotten, a
// pack removed; and the analysis history with its stop and retry buttons. Each step is checked
// on disk.

#include "BuildPaths.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/JobLedger.h"
#include "app/WindowHarness.h"
#include "library/JsonFile.h"
#include "modelpacks/BuiltPacks.h"
#include "modelpacks/InstalledReceipt.h"
#include "modelpacks/KeptVersions.h"
#include "modelpacks/ModelDownloader.h"
#include "ui/settings/AISettingsModel.h"
#include "ui/settings/SettingsWindowModel.h"

#include <QJsonArray>
#include <QScopeGuard>

using namespace brc;
using namespace brc::test;

namespace {

class AISettingsWindowTest : public WindowHarness {
protected:
    // Starts the program again with the catalogue at `catalogue` (none: BRC_CATALOGUE unset).
    void restartWith(const std::optional<QString>& catalogue)
    {
        program.reset();
        // The earlier setting goes first: it puts back what it found when it goes.
        m_catalogue.reset();
        m_catalogue = std::make_unique<ScopedEnv>("BRC_CATALOGUE", catalogue);
        program = std::make_unique<BrindlecastApp>(support.path());
        ASSERT_TRUE(program->showPlayerWindow());
        window = program->playerWindow();
        activate(window);
    }
    // Opens the settings with Ctrl+, and shows the AI tab.
    void openAITab()
    {
        activate(window);
        key(Qt::Key_Comma, Qt::ControlModifier);
        settings = program->settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        click(item("settingsTab_ai", settings), settings);
        ASSERT_EQ(app().settingsTab(), "ai");
        ai = settings->findChild<AISettingsModel*>();
        ASSERT_NE(ai, nullptr);
    }
    // Shows another tab and the AI tab again, which reads the download list again.
    void showAITabAgain()
    {
        click(item("settingsTab_general", settings), settings);
        click(item("settingsTab_ai", settings), settings);
    }
    // The feature's row with its control.
    QVariantMap feature(const QString& name)
    {
        for (int i = 0; i < ai->features().size(); ++i) {
            QVariantMap row = ai->features()[i].toMap();
            if (row.value("name").toString() != name)
                continue;
            row.insert(ai->controls()[i].toMap());
            return row;
        }
        return {};
    }
    QQuickItem* featureBox(const QString& name)
    {
        return item(("aiFeature_" + name).toUtf8().constData(), settings);
    }
    QQuickItem* inFeature(const QString& name, const char* part) { return itemUnder(featureBox(name), part); }
    void saveShot(const QString& name)
    {
        if (const QString folder = qEnvironmentVariable("BRC_TEST_SHOTS"); !folder.isEmpty())
            settings->grabWindow().save(folder + "/" + name + ".png");
    }
    bool idle()
    {
        return waitUntil([&] { return !program->ai().downloads()->isReplacingModels(); }, 120000);
    }

    TempFolder files;
    QQuickWindow* settings = nullptr;
    AISettingsModel* ai = nullptr;
    std::unique_ptr<ScopedEnv> m_catalogue;
};

// The local catalogue of the project's packs at `path`, with the archives beside it (a local
// catalogue names only files in its own folder), and the title of the Safe/NSFW entry changed when
// `title` is given (another catalogue entry for the same files: a second version).
QString writeCatalogue(const QString& path, const QString& title = {})
{
    const QString release = builtPacksFolder() + "/release";
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QJsonObject catalogue = QJsonDocument::fromJson(readAll(release + "/ai-bundles-local.json")).object();
    QJsonArray bundles = catalogue.value("bundles").toArray();
    for (int i = 0; i < bundles.size(); ++i) {
        QJsonObject b = bundles[i].toObject();
        QJsonArray assets = b.value("assets").toArray();
        for (int a = 0; a < assets.size(); ++a) {
            QJsonObject asset = assets[a].toObject();
            const QString name = QUrl(asset.value("url").toString()).fileName();
            if (!QFileInfo::exists(folder + "/" + name))
                QFile::copy(release + "/" + name, folder + "/" + name);
            asset.insert("url", QUrl::fromLocalFile(folder + "/" + name).toString());
            assets[a] = asset;
        }
        b.insert("assets", assets);
        if (b.value("id").toString() == "safe-nsfw-mobilenetv2" && !title.isEmpty())
            b.insert("title", title);
        bundles[i] = b;
    }
    catalogue.insert("bundles", bundles);
    writeAll(path, QJsonDocument(catalogue).toJson());
    return path;
}

} // namespace

TEST_F(AISettingsWindowTest, PacksAreInstalledWithProgressSwitchedBackForgottenAndRemoved)
{
    QString failure;
    ASSERT_FALSE(builtPacksFolder(&failure).isEmpty()) << failure.toStdString();
    const QString catalogue = writeCatalogue(files.file("catalogue.json"));
    restartWith(catalogue);
    openAITab();
    EXPECT_EQ(
        item("aiIntro", settings)->property("text").toString(),
        "The player, tags, stars and the duplicate finder all work without these. Add only what you want.");
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "install"; }))
        << feature("classify").value("control").toString().toStdString() << " "
        << program->ai().downloads()->state().text.toStdString();
    EXPECT_EQ(item("footprintText", settings)->property("text").toString(), "No models downloaded.");
    EXPECT_EQ(item("engineName", settings)->property("text").toString(), "built-in");
    // Safe/NSFW reads frames through the image embedder: its install brings that pack along.
    EXPECT_EQ(inFeature("classify", "installButton")->property("text").toString(), "Install (8.6 MB)");
    EXPECT_EQ(feature("classify").value("controlHelp").toString(),
              "Also installs the Image embedder, which Safe/NSFW needs to read the frames.");
    EXPECT_EQ(inFeature("tags", "installButton")->property("text").toString(), "Install (4.1 MB)");
    saveShot("ai-tab-fresh");

    // Install the Safe/NSFW pack: the row shows the bytes arriving, then "Remove".
    QStringList progress;
    QObject::connect(ai, &AISettingsModel::controlsChanged, ai, [&] {
        const QVariantMap row = feature("classify");
        if (row.value("control") == "progress")
            progress << row.value("bytesText").toString();
    });
    click(inFeature("classify", "installButton"), settings);
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "progress"; }));
    saveShot("ai-tab-installing");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "remove"; }));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progress.last().endsWith(" of 4.6 MB")) << progress.last().toStdString();
    EXPECT_TRUE(QFileInfo::exists(support.file("tags/falconsai.mlmodelc/model.pt")));
    const auto first = readReceipt("safe-nsfw-mobilenetv2", support.path());
    ASSERT_TRUE(first);
    EXPECT_TRUE(feature("classify").value("using").toString().startsWith("Using: nsfwjs/mobilenet_v2"));
    // The installed model counts, beside what lies under "models/" (its kept copy).
    const std::int64_t modelFile = QFileInfo(support.file("tags/falconsai.mlmodelc/model.pt")).size();
    EXPECT_TRUE(waitUntil(
        [&] { return ai->footprint() >= AICapability::measureModelsFolder(support.path()) + modelFile; }));
    EXPECT_TRUE(ai->footprintText().startsWith("Models are using "));
    // The image embedder came along, so the feature is ready after one click.
    ASSERT_TRUE(waitUntil([&] { return feature("tags").value("control") == "remove"; }, 120000));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(QFileInfo::exists(support.file("tags/siglip2_base.mlmodelc/model.pt")));
    // Tag suggestions can run: why one of their sources stays silent is said there, once.
    ASSERT_TRUE(waitUntil([&] { return inFeature("tags", "featureZeroShot")->isVisible(); }));
    EXPECT_EQ(
        inFeature("tags", "featureZeroShot")->property("text").toString(),
        "No zero-shot prompt table is installed \u2014 ideas come from your own tags, trained heads and "
        "look-alikes.");
    EXPECT_FALSE(inFeature("classify", "featureZeroShot")->isVisible());
    EXPECT_TRUE(waitUntil([&] { return feature("classify").value("ready").toBool(); }));
    EXPECT_TRUE(inFeature("classify", "readyBadge")->isVisible());
    EXPECT_EQ(item("aiIntro", settings)->property("text").toString(),
              "These run entirely on this computer. Nothing is uploaded and no account is needed.");
    saveShot("ai-tab-installed");

    // A second version of the Safe/NSFW pack appears in the list: installed, both are kept.
    writeCatalogue(catalogue, "Safe/NSFW classifier (second build)");
    showAITabAgain();
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "install"; }));
    click(inFeature("classify", "installButton"), settings);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("kept").toList().size() == 2; }));
    const auto second = readReceipt("safe-nsfw-mobilenetv2", support.path());
    ASSERT_TRUE(second);
    EXPECT_NE(second->catalogDigest, first->catalogDigest);
    QVariantList kept = feature("classify").value("kept").toList();
    const int secondIndex = feature("classify").value("keptIndex").toInt();
    EXPECT_TRUE(kept[secondIndex].toMap().value("inUse").toBool());
    EXPECT_TRUE(kept[secondIndex].toMap().value("label").toString().endsWith(" · in use"));
    EXPECT_EQ(feature("classify").value("keptHelp"), "Forget this copy — the version in use stays installed");

    // Picking the copy in use does nothing; picking the first build switches back to it.
    QObject* picker = inFeature("classify", "keptPicker");
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, secondIndex));
    EXPECT_FALSE(program->ai().downloads()->isReplacingModels());
    const int firstIndex = 1 - secondIndex;
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, firstIndex));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] {
        const auto now = readReceipt("safe-nsfw-mobilenetv2", support.path());
        return now && now->catalogDigest == first->catalogDigest;
    }));
    ASSERT_TRUE(waitUntil([&] {
        const QVariantList now = feature("classify").value("kept").toList();
        const int in = feature("classify").value("keptIndex").toInt();
        return now.size() == 2 &&
               now[in].toMap().value("label").toString().startsWith("Safe/NSFW classifier ·");
    }));
    EXPECT_EQ(feature("classify").value("keptHelp"), "Forget this copy — the version in use stays installed");

    // Forget the copy in use: its kept folder goes, the installed model stays.
    QString inUseFolder;
    for (const StoredVersion& copy : listKeptVersions(support.path()))
        if (copy.digest == first->catalogDigest)
            inUseFolder = keptVersionPath(support.path(), copy.bundle.id, copy.token);
    ASSERT_TRUE(QFileInfo::exists(inUseFolder));
    click(inFeature("classify", "forgetKeptButton"), settings);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("kept").toList().size() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(inUseFolder));
    EXPECT_TRUE(QFileInfo::exists(support.file("tags/falconsai.mlmodelc/model.pt")));

    // Remove the image embedder: its model and receipt go, and classify is no longer ready.
    click(inFeature("tags", "removeButton"), settings);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return feature("tags").value("control") == "install"; }));
    EXPECT_FALSE(QFileInfo::exists(support.file("tags/siglip2_base.mlmodelc")));
    EXPECT_FALSE(QFileInfo::exists(receiptPath("image-embedder-mobilenetv2", support.path())));
    EXPECT_TRUE(waitUntil([&] { return !feature("classify").value("ready").toBool(); }));
}

// A damaged model.json of an installed pack (bytes after its end) is told once at start, naming the
// file; its row is not ready and offers Reinstall (its receipt no longer matches, so it would read
// "Install" otherwise), while the other pack's row stays ready. Reinstall puts the pack back whole.
TEST_F(AISettingsWindowTest, ADamagedPackIsToldAndOffersReinstallWhileTheOtherStaysReady)
{
    QString failure;
    ASSERT_FALSE(builtPacksFolder(&failure).isEmpty()) << failure.toStdString();
    const QString catalogue = writeCatalogue(files.file("catalogue.json"));
    restartWith(catalogue);
    openAITab();
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "install"; }));
    click(inFeature("classify", "installButton"), settings);
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "remove"; }, 120000));
    ASSERT_TRUE(waitUntil([&] { return feature("tags").value("control") == "remove"; }, 120000));
    ASSERT_TRUE(idle());

    const QString description = support.file("tags/falconsai.mlmodelc/model.json");
    const QByteArray whole = readAll(description);
    writeAll(description, whole + "\n}");
    restartWith(catalogue);
    const QString told = "The Safe / NSFW classifier model is damaged | " + description +
                         " is not valid JSON.\n\nReinstall its pack in Settings → AI. Everything else in the "
                         "app works without it.";
    ASSERT_TRUE(waitUntil([&] { return notice() == told; })) << notice().toStdString();
    app().dismissNotice();
    openAITab();
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "reinstall"; }))
        << feature("classify").value("control").toString().toStdString();
    EXPECT_FALSE(feature("classify").value("ready").toBool());
    EXPECT_FALSE(inFeature("classify", "readyBadge")->isVisible());
    EXPECT_FALSE(inFeature("classify", "installButton")->isVisible());
    EXPECT_TRUE(inFeature("classify", "reinstallButton")->isVisible());
    EXPECT_EQ(inFeature("classify", "reinstallButton")->property("text").toString(), "Reinstall");
    const QVariantList blockers = feature("classify").value("blockers").toList();
    ASSERT_EQ(blockers.size(), 1);
    EXPECT_EQ(blockers[0].toMap().value("text").toString(),
              "• The Safe / NSFW classifier model is damaged: " + description +
                  " is not valid JSON. Reinstall its pack.");
    EXPECT_TRUE(feature("tags").value("ready").toBool());
    EXPECT_TRUE(inFeature("tags", "readyBadge")->isVisible());
    EXPECT_EQ(feature("tags").value("control"), "remove");
    saveShot("ai-tab-damaged");
    EXPECT_FALSE(app().hasNotice()) << "told again: " << notice().toStdString();

    click(inFeature("classify", "reinstallButton"), settings);
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "progress"; }));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "remove"; }));
    EXPECT_TRUE(waitUntil([&] { return feature("classify").value("ready").toBool(); }));
    EXPECT_EQ(readAll(description), whole);
    EXPECT_FALSE(app().hasNotice()) << notice().toStdString();
}

TEST_F(AISettingsWindowTest, TheCatalogueIsTheVariableElseTheOneBuiltHere)
{
    QString failure;
    ASSERT_FALSE(builtPacksFolder(&failure).isEmpty()) << failure.toStdString();
    const QString built = QStringLiteral(BRC_BUILD_DIR "/packs/release/ai-bundles-local.json");

    // No variable (and no settings file, which only an installed program reads): the catalogue
    // the pack builder made beside this build, whose packs install with a click.
    restartWith(std::nullopt);
    openAITab();
    EXPECT_EQ(program->ai().downloads()->catalogueURL(), QUrl::fromLocalFile(built));
    ASSERT_TRUE(waitUntil([&] { return feature("speech").value("control") == "install"; }))
        << program->ai().downloads()->state().text.toStdString();
    click(inFeature("speech", "installButton"), settings);
    ASSERT_TRUE(waitUntil([&] { return feature("speech").value("control") == "remove"; }, 120000))
        << feature("speech").value("note").toString().toStdString();
    EXPECT_TRUE(feature("speech").value("ready").toBool());

    // The variable comes first, though a catalogue was built here.
    const QString mine = writeCatalogue(files.file("mine/catalogue.json"), "Safe/NSFW classifier (mine)");
    restartWith(mine);
    openAITab();
    EXPECT_EQ(program->ai().downloads()->catalogueURL(), QUrl::fromLocalFile(mine));
    ASSERT_TRUE(waitUntil([&] {
        const auto& read = program->ai().downloads()->manifest();
        return read && std::any_of(read->bundles.begin(), read->bundles.end(), [](const AIBundle& bundle) {
                   return bundle.title == "Safe/NSFW classifier (mine)";
               });
    }));
}

TEST_F(AISettingsWindowTest, AnUnreadableListSaysSoAndOffersToTryAgain)
{
    restartWith(files.file("no-such-catalogue.json"));
    openAITab();
    ASSERT_TRUE(waitUntil([&] { return ai->catalogueStatus() == "unavailable"; }));
    EXPECT_TRUE(item("catalogueMessage", settings)
                    ->property("text")
                    .toString()
                    .startsWith("Could not read the list of downloads: "));
    EXPECT_EQ(feature("speech").value("control"), "needsList");
    EXPECT_EQ(inFeature("speech", "packControlText")->property("text").toString(), "Needs the download list");

    // The list turns up; "Try Again" reads it.
    QString failure;
    ASSERT_FALSE(builtPacksFolder(&failure).isEmpty()) << failure.toStdString();
    writeCatalogue(files.file("no-such-catalogue.json"));
    click(item("tryAgainButton", settings), settings);
    ASSERT_TRUE(waitUntil([&] { return feature("speech").value("control") == "install"; }));
    EXPECT_EQ(ai->catalogueStatus(), "");
}

// Try Again read the list again from the address worked out at the start, so a catalogue that
// appeared elsewhere since (set, or built beside the program) was found only by leaving the tab.
TEST_F(AISettingsWindowTest, TryAgainLooksWhereTheSettingNamesTheCatalogueNow)
{
    QString failure;
    ASSERT_FALSE(builtPacksFolder(&failure).isEmpty()) << failure.toStdString();
    restartWith(files.file("nothing-here/ai-bundles.json"));
    openAITab();
    ASSERT_TRUE(waitUntil([&] { return ai->catalogueStatus() == "unavailable"; }));
    EXPECT_EQ(feature("classify").value("control"), "needsList");

    // A catalogue turns up at another address, and the setting now names it.
    const QString appeared = writeCatalogue(files.file("appeared/ai-bundles.json"));
    ScopedEnv named("BRC_CATALOGUE", appeared);
    click(item("tryAgainButton", settings), settings);
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "install"; }))
        << program->ai().downloads()->state().text.toStdString();
    EXPECT_EQ(program->ai().downloads()->catalogueURL(), QUrl::fromLocalFile(appeared));
    EXPECT_TRUE(inFeature("classify", "installButton")->isVisible());
    EXPECT_FALSE(item("tryAgainButton", settings)->isVisible());
    saveShot("ai-tab-try-again");
}

// At the window's narrowest width the face pack's entry was cut by a letter or two with nothing to
// tell, and at its first size the bottom of the page lay below the window with no scroll bar in
// sight. An entry too long for its picker now ends in "…" with the whole of it in the tooltip, and
// a page taller than the window keeps its scroll bar on show.
TEST_F(AISettingsWindowTest, PickersMarkWhatTheyLeaveOutAndATallPageShowsItScrolls)
{
    QString failure;
    ASSERT_FALSE(builtPacksFolder(&failure).isEmpty()) << failure.toStdString();
    restartWith(writeCatalogue(files.file("list/ai-bundles.json")));
    openAITab();
    ASSERT_TRUE(waitUntil([&] { return feature("faces").value("control") == "install"; }));

    for (const int width : {580, 640, 680, 1280}) {
        settings->resize(width, 540);
        ASSERT_TRUE(waitUntil([&] { return settings->width() == width; }));
        QTest::qWait(100);
        for (const QString name : {"classify", "tags", "faces", "speech"}) {
            QQuickItem* picker = inFeature(name, "packPicker");
            auto* entry = picker->property("contentItem").value<QQuickItem*>();
            ASSERT_TRUE(entry);
            // The text as drawn (elided or not) against the room the entry gives it.
            const bool marked = entry->property("truncated").toBool();
            const bool whole = !marked && entry->property("contentWidth").toDouble() +
                                                  entry->property("leftPadding").toDouble() +
                                                  entry->property("rightPadding").toDouble() <=
                                              entry->width() + 0.5;
            EXPECT_TRUE(whole || marked) << name.toStdString() << " at " << width << " px: the entry is cut";
            if (marked) {
                // The attached tooltip settings are a child of the control they are attached to.
                QString tip;
                for (QObject* child : picker->children())
                    if (QByteArray(child->metaObject()->className()).contains("ToolTipAttached"))
                        tip = child->property("text").toString();
                EXPECT_EQ(tip, picker->property("displayText").toString()) << name.toStdString();
            }
            if (width >= 680 && name == "faces") {
                EXPECT_TRUE(whole) << "the face pack's entry is cut at " << width << " px";
            }
        }
    }
    saveShot("ai-tab-580");

    // The default size with the history open: the engine's line is below the window's edge.
    settings->resize(640, 540);
    click(item("historyDisclosure", settings), settings);
    QQuickItem* page = item("aiPage", settings);
    QQuickItem* bar = nullptr;
    for (QQuickItem* child : page->childItems())
        if (QByteArray(child->metaObject()->className()).contains("ScrollBar") &&
            child->property("orientation").toInt() == Qt::Vertical)
            bar = child;
    ASSERT_TRUE(bar);
    QQuickItem* engine = item("engineName", settings);
    ASSERT_TRUE(waitUntil([&] {
        return engine->mapToItem(page, QPointF(0, engine->height())).y() > page->height();
    }));
    QTest::qWait(800); // past the style's fading of a bar that is not in use
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(handle->opacity(), 0.5) << "a page cut at the bottom shows no scroll bar";
    saveShot("ai-tab-history");
}

// The kept copies' picker cut its entry at the end at every width, so the copy in use never
// showed its "in use".
TEST_F(AISettingsWindowTest, TheKeptCopyInUseSaysSoWholeAtEveryWidth)
{
    QString failure;
    ASSERT_FALSE(builtPacksFolder(&failure).isEmpty()) << failure.toStdString();
    const QString catalogue = writeCatalogue(files.file("kept/ai-bundles.json"));
    restartWith(catalogue);
    openAITab();
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "install"; }));
    click(inFeature("classify", "installButton"), settings);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "remove"; }, 120000));
    writeCatalogue(catalogue, "Safe/NSFW classifier (second build)");
    showAITabAgain();
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("control") == "install"; }));
    click(inFeature("classify", "installButton"), settings);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return feature("classify").value("kept").toList().size() == 2; }, 120000));

    for (const int width : {680, 1280, 1920}) {
        settings->resize(width, 700);
        ASSERT_TRUE(waitUntil([&] { return settings->contentItem()->width() == width; }))
            << settings->contentItem()->width();
        QQuickItem* picker = inFeature("classify", "keptPicker");
        ASSERT_TRUE(
            waitUntil([&] { return picker->property("displayText").toString().endsWith(" · in use"); }));
        QQuickTest::qWaitForPolish(settings, 1000);
        auto* entry = picker->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->property("truncated").toBool())
            << "at " << width << " px the picker shows " << entry->property("text").toString().toStdString()
            << " in " << entry->width() << " px";
        saveShot(QString("ai-tab-kept-%1").arg(width));
    }
}

namespace {

// The history against the test engine of the analysis subsystem: a video named "slow" keeps it
// working until it is told to stop.
class AnalysisHistoryTest : public AISettingsWindowTest {
protected:
    void SetUp() override
    {
        AISettingsWindowTest::SetUp();
        const QString script = support.file("engine/engine.py");
        QDir().mkpath(QFileInfo(script).absolutePath());
        QFile::copy(QStringLiteral(BRC_SOURCE_DIR "/tests/analysis/stub_engine.py"), script);
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime);
    }
    QStringList titles()
    {
        QStringList shown;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String("historyTitle") && node->isVisible())
                shown << node->property("text").toString();
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(settings->contentItem());
        return shown;
    }
    QQuickItem* rowOf(const QString& id)
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String("historyRow") && node->property("jobID").toString() == id)
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(settings->contentItem());
        return found;
    }
    QJsonObject storedJob(const QString& id)
    {
        return readObject(program->ai().jobs()->file()).value(id).toObject();
    }

    ScopedEnv python{"BRC_ENGINE", "python"};
};

} // namespace

TEST_F(AnalysisHistoryTest, JobsAreListedNewestFirstStoppedAndRetried)
{
    openAITab();
    ASSERT_TRUE(item("analysisHistory", settings)->isVisible()) << "a profile is open";
    click(item("historyDisclosure", settings), settings);
    EXPECT_TRUE(item("historyEmpty", settings)->isVisible());

    // Twelve old jobs: the ten newest are listed. The newest of them failed with two of five
    // videos done.
    JobLedger& ledger = *program->ai().jobs();
    QStringList ids;
    for (int i = 0; i < 11; ++i) {
        const JobLedger::Job job = ledger.request({files.file(QString("old%1.mp4").arg(i))});
        ledger.start(job.id);
        ledger.finish(job.id, JobLedger::Phase::done);
        ids << job.id;
    }
    QStringList five;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"}) {
        five << files.file(name);
        writeAll(files.file(name), "not a video");
    }
    const JobLedger::Job failed = ledger.request(five);
    ledger.start(failed.id);
    ledger.recordOutcome(failed.id, five[1], "done");
    ledger.recordOutcome(failed.id, five[3], "done");
    ledger.recordOutcome(failed.id, five[0], "failed");
    ledger.finish(failed.id, JobLedger::Phase::failed);
    ASSERT_TRUE(waitUntil([&] { return titles().size() == 10; }));
    EXPECT_EQ(titles().first(), "5 videos · Failed");
    EXPECT_EQ(titles().at(1), "1 videos · Done");
    EXPECT_EQ(rowOf(ids[0]), nullptr) << "the oldest is not listed";
    EXPECT_EQ(rowOf(ids[1]), nullptr);
    EXPECT_NE(rowOf(ids[2]), nullptr);
    EXPECT_FALSE(item("historyEmpty", settings)->isVisible());

    // A running analysis: its row has Stop, and no job can be retried while the engine works.
    const QString slow = files.file("slow.mp4");
    writeAll(slow, "clip");
    program->ai().classify({slow});
    ASSERT_TRUE(waitUntil([&] {
        return program->ai().analysisEngine()->isBusy() && titles().first() == "1 videos · Running";
    }));
    saveShot("ai-tab-history");
    QString running;
    for (auto it = ledger.jobs().cbegin(); it != ledger.jobs().cend(); ++it)
        if (it->phase == JobLedger::Phase::running)
            running = it->id;
    ASSERT_FALSE(running.isEmpty());
    EXPECT_FALSE(itemUnder(rowOf(failed.id), "historyRetry")->isEnabled());
    click(itemUnder(rowOf(running), "historyStop"), settings);
    ASSERT_TRUE(waitUntil([&] { return storedJob(running).value("phase") == "cancelled"; }));
    ASSERT_TRUE(waitUntil([&] { return !program->ai().analysisEngine()->isBusy(); }));

    // Retry the failed job: a new job over its three unfinished videos, in its order; the old one
    // stays as it was.
    QQuickItem* retry = itemUnder(rowOf(failed.id), "historyRetry");
    ASSERT_TRUE(waitUntil([&] { return retry->isEnabled(); }));
    const int before = ledger.jobs().size();
    click(retry, settings);
    ASSERT_TRUE(waitUntil([&] { return ledger.jobs().size() == before + 1; }));
    const auto newest =
        std::max_element(ledger.jobs().cbegin(), ledger.jobs().cend(),
                         [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    EXPECT_EQ(storedJob(newest->id).value("paths").toArray(), (QJsonArray{five[0], five[2], five[4]}));
    EXPECT_EQ(storedJob(failed.id).value("phase"), "failed");
}

TEST_F(AISettingsWindowTest, AHistoryThatCannotBeReadSaysSo)
{
    // Damaged, and not to be kept aside (a full disk): the history is left as it is and says so.
    writeAll(program->ai().jobs()->file(), "{ not json");
    setKeepAsideCopyStep([](const QString&, const QString&) { return std::optional<QString>("Disk full"); });
    const auto restore = qScopeGuard([] { setKeepAsideCopyStep({}); });
    restartWith(support.file("no-such-catalogue.json"));
    // The start tells it first; the user answers.
    ASSERT_TRUE(waitUntil([&] { return app().hasNotice(); }));
    EXPECT_EQ(app().noticeTitle(), "“jobs.json” could not be read in full");
    while (app().hasNotice())
        app().dismissNotice();
    openAITab();
    click(item("historyDisclosure", settings), settings);
    EXPECT_FALSE(item("historyError", settings)->property("text").toString().isEmpty());
    EXPECT_TRUE(item("historyError", settings)->isVisible());
    EXPECT_TRUE(item("historyEmpty", settings)->isVisible());
}

// The last job's word is an outcome in the quiet colour; the warning colour is for a history
// that cannot be read or kept.
TEST_F(AISettingsWindowTest, TheLastJobsWordIsNoWarning)
{
    restartWith(support.file("no-such-catalogue.json"));
    openAITab();
    click(item("historyDisclosure", settings), settings);
    app().setJobNotice(QString("Transcribed 2 lines."));
    ASSERT_TRUE(waitUntil([&] { return item("historyNotice", settings)->isVisible(); }));
    EXPECT_EQ(item("historyNotice", settings)->property("text").toString(), "Transcribed 2 lines.");
    EXPECT_FALSE(item("historyError", settings)->isVisible());
}
