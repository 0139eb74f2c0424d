#pragma once
// What the file-action and info-window tests share: the program on a temporary support folder
// with the profile "Anna" open, its player window on the display, small clips made with the
// ffmpeg program, clicks on QML items found by object name, and a hand that answers the shell's
// questions as the user would.

#include "TestSupport.h"
#include "app/BrindlecastApp.h"
#include "evidence/TranscriptsController.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/DialogRequests.h"

#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQuickTest/quicktest.h>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>

namespace brc::test {

// Makes a small clip (testsrc picture, sine sound); false when ffmpeg failed.
inline bool makeClip(const QString& path, int seconds = 4, const QString& size = QStringLiteral("320x180"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QProcess::execute("ffmpeg", {"-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        QString("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        QString("sine=duration=%1").arg(seconds),
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:a",
                                        "aac",
                                        "-f",
                                        "mp4",
                                        path}) == 0;
}

// ---- pointer and keys, for every window test
//
// A click is placed only where the user could click: on a window that is on screen and laid out
// at the size it has, at a target that is shown, has a size, stands still (panels slide and
// lists settle) and lies inside the window. On a loaded machine each of these comes late; the
// wait is bounded and says what was missing.

// Why the point of `target` cannot take a click in `window` now; empty when it can.
inline QString unclickable(QQuickWindow* window, QQuickItem* target, QPoint point)
{
    const auto size = [](QSizeF s) { return QString("%1x%2").arg(s.width()).arg(s.height()); };
    if (!window->isExposed())
        return QStringLiteral("the window is not on screen");
    if (window->contentItem()->size() != QSizeF(window->size()))
        return "the window is " + size(window->size()) + " but laid out at " +
               size(window->contentItem()->size());
    if (!target->isVisible() || target->width() <= 0 || target->height() <= 0)
        return "it is not on show (" + size(target->size()) + ")";
    if (!QRect(QPoint(0, 0), window->size()).contains(point))
        return QString("its point %1,%2 lies outside the window (%3)")
            .arg(point.x())
            .arg(point.y())
            .arg(size(window->size()));
    return {};
}

// The scene point at `local` in `target` (its middle by default) once a click can land there;
// none, with a test failure saying why, when the guard time passes first.
inline std::optional<QPoint> clickablePoint(QQuickWindow* window, QQuickItem* target,
                                            std::optional<QPointF> local = std::nullopt, int guardMs = 10000)
{
    if (!target) {
        ADD_FAILURE() << "no item to click";
        return std::nullopt;
    }
    const QString name =
        target->objectName().isEmpty() ? QString(target->metaObject()->className()) : target->objectName();
    // A view may make its rows anew while the click waits: the old row is then gone, and is never
    // touched again.
    const QPointer<QQuickItem> held(target);
    const auto pointNow = [&] {
        return held->mapToScene(local.value_or(QPointF(held->width() / 2, held->height() / 2))).toPoint();
    };
    QPoint point = pointNow();
    QString why;
    // Still means the same point at two looks a moment apart, after the window laid out what changed.
    const bool ready = waitUntil(
        [&] {
            QQuickTest::qWaitForPolish(window, 1000);
            QTest::qWait(40);
            if (!held) {
                why = QStringLiteral("it went away while the click waited");
                return true;
            }
            const QPoint now = pointNow();
            why = unclickable(window, held, now);
            if (why.isEmpty() && now != point)
                why = QStringLiteral("it is still moving");
            point = now;
            return why.isEmpty();
        },
        guardMs);
    if (!ready || !why.isEmpty()) {
        ADD_FAILURE() << "cannot click " << name.toStdString() << ": " << why.toStdString();
        return std::nullopt;
    }
    return point;
}

// Moves the pointer onto the target and clicks it there.
inline bool clickItem(QQuickWindow* window, QQuickItem* target, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = {}, std::optional<QPointF> local = std::nullopt)
{
    const auto point = clickablePoint(window, target, local);
    if (!point)
        return false;
    QTest::mouseMove(window, *point);
    QTest::mouseClick(window, button, modifiers, *point);
    return true;
}

// A key press once the window is on screen to take it.
inline void pressKey(QQuickWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    EXPECT_TRUE(waitUntil([&] { return window->isExposed(); })) << "the window is not on screen for a key";
    QTest::keyClick(window, key, modifiers);
}
inline void pressKey(QQuickWindow* window, char key, Qt::KeyboardModifiers modifiers = {})
{
    EXPECT_TRUE(waitUntil([&] { return window->isExposed(); })) << "the window is not on screen for a key";
    QTest::keyClick(window, key, modifiers);
}

// Makes the items of every menu of the window's menu bar and of their submenus, as opening each
// once does: a menu makes its items when it first opens.
inline void makeMenus(QQuickWindow* window)
{
    for (bool more = true; more;) {
        more = false;
        for (QObject* menu : window->findChildren<QObject*>()) {
            const QVariant made = menu->property("contentsMade");
            if (menu->inherits("QQuickMenu") && made.isValid() && !made.toBool()) {
                QMetaObject::invokeMethod(menu, "makeContents");
                more = true;
            }
        }
    }
}

// The title of the menu bar's menu with that text ("&File"), or none.
inline QQuickItem* menuBarTitle(QQuickWindow* window, const QString& text)
{
    QQuickItem* found = nullptr;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
        if (node->inherits("QQuickMenuBarItem") && node->property("text").toString() == text)
            found = node;
        for (QQuickItem* child : node->childItems())
            visit(child);
    };
    // The menu bar lies beside the content item, under the window's root.
    visit(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem());
    return found;
}

// Gives the window a size and waits until it has it and is laid out at it.
inline bool resizeWindow(QQuickWindow* window, QSize size)
{
    window->resize(size);
    const bool done = waitUntil([&] {
        QQuickTest::qWaitForPolish(window, 1000);
        return window->isExposed() && window->size() == size && window->contentItem()->size() == QSizeF(size);
    });
    EXPECT_TRUE(done) << "the window did not take the size " << size.width() << "x" << size.height();
    return done;
}

// What the shell asked, as the player window shows it.
struct Question {
    QString kind;
    QString message;
    QString informativeText;
    QString confirmTitle;
    bool warning = false;
    bool hasField = false;
    QString fieldText;
    int fieldWidth = 0;
    QString startFolder;
};

class WindowHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        writeAll(support.file("state.json"), QJsonDocument(QJsonObject{{"person", "Anna"},
                                                                       {"profiles", QJsonArray{"Anna"}},
                                                                       {"favoritesMigrated", true},
                                                                       {"metadataSeparated", true}})
                                                 .toJson());
        program = std::make_unique<BrindlecastApp>(support.path());
        ASSERT_TRUE(program->showPlayerWindow());
        window = program->playerWindow();
        activate(window);
    }
    void TearDown() override
    {
        program.reset();
        setMountTable(m_savedTable);
    }

    Library& library() { return program->library(); }
    AppModel& app() { return program->app(); }
    PlaybackController& player() { return *program->app().player(); }
    DialogRequests& requests() { return *program->app().dialogs(); }
    TranscriptsController& transcripts() { return program->transcripts(); }
    AIController& ai() { return program->ai(); }
    QString tagsFile() { return library().bundle() + "/tags.json"; }
    // What tags.json holds once the saves handed to the library's writer are done.
    QJsonObject storedTags()
    {
        library().waitForSaves();
        return readObject(tagsFile());
    }
    // The bytes of tags.json once the saves handed to the writer are done.
    QByteArray storedTagBytes()
    {
        library().waitForSaves();
        return readAll(tagsFile());
    }

    static void activate(QQuickWindow* target)
    {
        target->show();
        target->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(target));
    }

    // The item of that name on show in the window (the first found when none is). The search
    // follows the item tree, which also holds what repeaters make and what popups show.
    QQuickItem* item(const char* name, QQuickWindow* in = nullptr)
    {
        QQuickWindow* where = in ? in : window;
        return itemUnder(where->contentItem(), name);
    }
    static QQuickItem* itemUnder(QQuickItem* root, const char* name)
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String(name) &&
                (!found || (node->isVisible() && !found->isVisible())))
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        if (root)
            visit(root);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The last item of that name under `root` that is visible, or none: for waits on what comes
    // and goes (panels, sections, rows).
    static QQuickItem* shownUnder(QQuickItem* root, const char* name)
    {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String(name) && node->isVisible())
                found = node;
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        if (root)
            visit(root);
        return found;
    }
    // Every item of that name under `root`, in the item tree's order; only those on show unless
    // `shownOnly` is false (rows a list has made but not placed in view count then too).
    static QList<QQuickItem*> allUnder(QQuickItem* root, const char* name, bool shownOnly = true)
    {
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            if (node->objectName() == QLatin1String(name) && (!shownOnly || node->isVisible()))
                found.append(node);
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        if (root)
            visit(root);
        return found;
    }
    void click(QQuickItem* target, QQuickWindow* in = nullptr) { clickItem(in ? in : window, target); }
    // A folder of files named like videos (they need not play).
    QStringList folderOf(TempFolder& folder, const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names) {
            writeAll(folder.file(name), "video");
            paths.append(folder.file(name));
        }
        return paths;
    }
    // Opens the folder in the player and waits until its videos are listed.
    bool openFolder(const QString& folder, qsizetype count)
    {
        player().openFolder(folder);
        return waitUntil([&] { return !player().scanning() && player().playlist().size() == count; });
    }
    // A panel that slides in from the trailing edge has arrived when its trailing edge meets the
    // window's: while it slides, the panel stands partly beyond the window.
    bool waitUntilFlushRight(QQuickItem* panel)
    {
        return waitUntil([&] {
            return std::abs(panel->mapToScene(QPointF(panel->width(), 0)).x() - window->width()) <= 1;
        });
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, QQuickWindow* in = nullptr)
    {
        pressKey(in ? in : window, key, modifiers);
    }

    // ---- answering the shell's questions
    // Each step sees the question on show and answers it. A step runs once the dialog for it is
    // open, also while the program waits for the answer in a local event loop (a volume without
    // a Trash).
    using Step = std::function<void(const Question&)>;
    void answer(std::vector<Step> steps)
    {
        m_steps.insert(m_steps.end(), steps.begin(), steps.end());
        if (!m_hand) {
            m_hand = new QTimer(window);
            m_hand->setInterval(10);
            QObject::connect(m_hand, &QTimer::timeout, window, [this] { lendAHand(); });
        }
        m_hand->start();
    }
    bool answered() const { return m_steps.empty(); }
    // Waits until every step has run and the shell asks nothing more.
    bool waitForAnswers()
    {
        return waitUntil([&] { return answered() && m_running == 0 && !requests().isAsking(); });
    }

    // Steps.
    Step confirmWith(std::optional<QString> text = std::nullopt)
    {
        return [this, text](const Question& q) {
            asked.append(q);
            if (text)
                inAlert("shellAlertField")->setProperty("text", *text);
            click(inAlert("shellAlertConfirm"));
        };
    }
    Step cancelAlert()
    {
        return [this](const Question& q) {
            asked.append(q);
            click(inAlert("shellAlertCancel"));
        };
    }
    Step chooseFolder(std::optional<QString> folder)
    {
        return [this, folder](const Question& q) {
            asked.append(q);
            QObject* dialog = folderDialog();
            if (folder) {
                // A click on the folder: the chooser takes what it highlighted by itself for no
                // choice, so the pick goes through a change even when the folder is highlighted.
                dialog->setProperty("selectedFolder", QUrl());
                dialog->setProperty("selectedFolder", QUrl::fromLocalFile(*folder));
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                QMetaObject::invokeMethod(dialog, "reject");
            }
        };
    }
    QObject* folderDialog() { return window->findChild<QObject*>("shellFolderDialog"); }
    QObject* saveSheet() { return window->findChild<QObject*>("shellSaveDialog"); }
    QQuickItem* inSaveSheet(const char* name)
    {
        return itemUnder(saveSheet() ? saveSheet()->property("contentItem").value<QQuickItem*>() : nullptr,
                         name);
    }
    // The alert on show (one may still be closing beside it).
    QObject* openAlert()
    {
        for (QObject* alert : window->findChildren<QObject*>("shellAlert"))
            if (alert->property("opened").toBool())
                return alert;
        return nullptr;
    }
    QQuickItem* inAlert(const char* name)
    {
        QObject* alert = openAlert();
        return itemUnder(alert ? alert->property("contentItem").value<QQuickItem*>() : nullptr, name);
    }

    // The notice on show, as "title | detail"; empty when there is none.
    QString notice()
    {
        return app().hasNotice() ? app().noticeTitle() + " | " + app().noticeDetail() : QString();
    }

    TempFolder support;
    std::unique_ptr<BrindlecastApp> program;
    QQuickWindow* window = nullptr;
    QList<Question> asked;

private:
    void lendAHand()
    {
        // A step may end up waiting in the program's local event loop (a click delivers the answer,
        // whose continuation asks the next question and waits), so the hand comes back here from
        // inside a step: it answers each question once.
        if (m_steps.empty() || !requests().isAsking() || requests().serial() == m_answeredSerial)
            return;
        const QString kind = requests().kind();
        if (kind == "alert") {
            if (!openAlert())
                return;
        } else if (kind == "folder") {
            if (!folderDialog() || !folderDialog()->property("visible").toBool())
                return;
        } else if (kind == "save") {
            if (!saveSheet() || !saveSheet()->property("opened").toBool())
                return;
        }
        Question q{kind,
                   requests().message(),
                   requests().informativeText(),
                   requests().confirmTitle(),
                   requests().warning(),
                   requests().hasField(),
                   requests().fieldText(),
                   requests().fieldWidth(),
                   requests().startFolder().toLocalFile()};
        if (kind == "folder") {
            // What the folder chooser itself shows.
            q.message = folderDialog()->property("title").toString();
            q.confirmTitle = folderDialog()->property("acceptLabel").toString();
            q.startFolder = folderDialog()->property("currentFolder").toUrl().toLocalFile();
        } else if (kind == "alert") {
            q.fieldText = inAlert("shellAlertField")->property("text").toString();
        } else if (kind == "save") {
            // What the save panel itself shows.
            q.message = saveSheet()->property("title").toString();
            q.fieldText = inSaveSheet("saveSheetName")->property("text").toString();
            q.startFolder = inSaveSheet("saveSheetFolder")->property("text").toString();
        }
        const Step step = m_steps.front();
        m_steps.pop_front();
        m_answeredSerial = requests().serial();
        if (m_steps.empty())
            m_hand->stop();
        // Run from the event queue: Qt does not fire a timer again while its own timeout is
        // still running, and the hand is needed again inside the step.
        ++m_running;
        QMetaObject::invokeMethod(
            window,
            [this, step, q] {
                step(q);
                --m_running;
            },
            Qt::QueuedConnection);
    }

    std::deque<Step> m_steps;
    QTimer* m_hand = nullptr;
    int m_answeredSerial = -1;
    int m_running = 0;
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

} // namespace brc::test
