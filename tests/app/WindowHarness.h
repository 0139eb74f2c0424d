#pragma once
// What the file-action and info-window tests share: the program on a temporary support folder
// with the profile "Anna" open, its player window on the display, small clips made with the
// ffmpeg program, clicks on QML items found by object name, and a hand that answers the shell's
// questions as the user would.

#include "TestSupport.h"
#include "app/AppModel.h"
#include "app/BrindlecastApp.h"
#include "app/DialogRequests.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"

#include <QJsonArray>
#include <cmath>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQuickTest/quicktest.h>
#include <deque>
#include <functional>

namespace brc::test {

// Sets an environment variable for the life of the object and then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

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
    QString tagsFile() { return library().bundle() + "/tags.json"; }
    QJsonObject storedTags() { return readObject(tagsFile()); }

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
    void click(QQuickItem* target, QQuickWindow* in = nullptr)
    {
        QQuickWindow* where = in ? in : window;
        // An item that has just been shown is placed at the next polish; on a slow machine the
        // click would otherwise land where it was before.
        waitUntil([&] { return target->isVisible(); }, 5000);
        QQuickTest::qWaitForPolish(where);
        // A target in a panel that is still sliding in is clicked once it stands still.
        const auto centre = [&] {
            return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        };
        QPoint point = centre();
        waitUntil(
            [&] {
                QTest::qWait(40);
                const QPoint now = centre();
                const bool still = now == point;
                point = now;
                return still;
            },
            3000);
        QTest::mouseMove(where, point);
        QTest::mouseClick(where, Qt::LeftButton, {}, point);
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
        QTest::keyClick(in ? in : window, key, modifiers);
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
        } else if (kind == "folder" || kind == "save") {
            QObject* dialog =
                kind == "folder" ? folderDialog() : window->findChild<QObject*>("shellSaveDialog");
            if (!dialog || !dialog->property("visible").toBool())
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
