// The analysis engine against a stub engine script: the line protocol's cases, a child that
// writes junk, splits lines, talks on stderr, hangs or dies, the runs with their phases, stopping,
// profile switches, and the commands' replies.

#include "analysis/AnalysisEngine.h"

#include "BuildPaths.h"
#include "TestSupport.h"
#include "analysis/AnalysisStore.h"
#include "analysis/EngineLog.h"
#include "analysis/JobRunner.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/InferenceCounter.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>
#include <condition_variable>
#include <mutex>

using namespace brc;
using namespace std::chrono_literals;

namespace {

// The source folder is joined in at compile time, so the engine installs the script straight from
// the source tree and an edit to the stub takes effect without a copy step.
const QString stubScript = QStringLiteral(BRC_SOURCE_DIR "/tests/analysis/stub_engine.py");

// The fixture gives each test its own support folder, ticket counter and engine, and resets the
// state that belongs to the whole process: the mount table, the profile slug and the stub's
// environment variables. A test calls make() first, because ask() and analyse() use `engine`
// without checking it. Answers arrive through the event loop, so the helpers keep it running until
// a callback has filled a local variable.
class AnalysisEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mount table is global to the process. An empty fixed one keeps the volumes mounted
        // on this computer from changing how the clips' paths are read.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        setCurrentProfileSlug("anna");
        // Tests set these with qputenv and mostly leave them set, so they are cleared here before
        // the next test in the same process. A child inherits the environment as it stands at its
        // start; a new variable for the stub belongs in this list too.
        for (const char* name :
             {"STUB_ENSURE", "STUB_REPLIES", "STUB_SLOW_SECONDS", "STUB_SNAPSHOT", "BRC_ENGINE_PYTHON"})
            qunsetenv(name);
    }
    void TearDown() override
    {
        // The engine goes first, so that whatever it still logs while ending is there for the
        // flush. The support folder that holds the log is a member of the fixture and is removed
        // only after this method, so the flush still finds its target.
        engine.reset();
        EngineLog::flush();
        setMountTable(nullptr);
    }

    // Builds an engine with the test's defaults and lets `adjust` change them last, so a test can
    // override each of them. A second call in one test replaces the engine: the new one is
    // constructed before the old one is destroyed, and both use the same support folder and
    // counter.
    AnalysisEngine& make(std::function<void(AnalysisEngine::Options&)> adjust = {})
    {
        AnalysisEngine::Options options;
        options.supportFolder = support.path();
        options.scriptSource = stubScript;
        // The lambda reads the member each time the engine asks, so a test picks the built-in
        // route by setting `builtIn` and need not touch the options.
        options.usesBuiltInEngine = [this] { return builtIn; };
        // The counter is shared with the fixture, so a test can see how many inference tickets the
        // engine holds and can begin a model pack operation against it.
        options.inference = counter;
        if (adjust)
            adjust(options);
        engine = std::make_unique<AnalysisEngine>(options);
        return *engine;
    }

    // Sends one request and runs the event loop until its callback comes, which makes the
    // asynchronous engine read like a plain call. A start that is refused comes back as the error
    // and nothing is sent. With no answer inside the guard time the test is marked failed and a
    // "no answer" error is returned, so the caller still gets a value to look at.
    std::expected<AnalysisEngine::Payload, EngineError> ask(QJsonObject fields,
                                                            std::function<void(const QString&)> onStatus = {})
    {
        // Three layers have to be told apart: the optional is empty until the callback came, the
        // expected holds an error when the request failed, and the payload inside is itself empty
        // when the request succeeded without a result. That is why callers test `first && *first`
        // before reading `raw`.
        std::optional<std::expected<AnalysisEngine::Payload, EngineError>> answer;
        if (auto started = engine->startEngine(); !started)
            return std::unexpected(started.error());
        // A limit of 0ms stands for the engine's own `commandLimit`: the test of a hung request
        // sends 0ms, sets that option to 300ms and expects a timeout.
        engine->request(fields, onStatus, 0ms, [&](auto outcome) { answer = outcome; });
        EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::unexpected(EngineError::rejected("no answer")));
    }

    // All clips hold the same bytes, so a clip that ends differently from another does so by its
    // file name, such as "bad.mp4" or "die.mp4". The file has to exist because a run fails a video
    // that is gone.
    QString clip(const QString& name)
    {
        const QString path = support.file("videos/" + name);
        test::writeAll(path, "not really a video");
        return path;
    }

    // Queues the videos in the store, runs the engine over them and waits for the end of the run.
    // The assertion leaves only this helper when the wait fails, so the calling test goes on and
    // its own checks report the state that was reached.
    void analyse(AnalysisStore& store, const QStringList& paths)
    {
        bool finished = false;
        store.enqueue(paths);
        engine->analyse(&store, paths, [&] { finished = true; });
        ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    }

    test::TempFolder support;
    std::shared_ptr<InferenceCounter> counter = std::make_shared<InferenceCounter>();
    std::unique_ptr<AnalysisEngine> engine;
    bool builtIn = false;
};

// Builds the stub's "script" command, which dictates what the child writes. Each entry of `out` is
// a write of its own, and the tests put {id} where the request's id has to stand, since they
// cannot know it beforehand. With an empty `out` and no exit code the request is never answered,
// which the tests use for a hang.
QJsonObject script(const QStringList& out, std::optional<int> exitCode = std::nullopt,
                   const QStringList& err = {})
{
    QJsonObject o{{"cmd", "script"},
                  {"out", QJsonArray::fromStringList(out)},
                  {"err", QJsonArray::fromStringList(err)}};
    // The key is left out, not sent as zero, when no code is given: an exit with code 0 would
    // still end the child.
    if (exitCode)
        o.insert("exit", *exitCode);
    return o;
}

} // namespace

// One engine serves all the cases in turn, so a case that left half a line or an unanswered
// request behind would disturb the next one.
TEST_F(AnalysisEngineTest, RoutesEveryProtocolCaseToTheWaitingRequest)
{
    make();
    // A case with `failure` set expects an error and ignores `value`. With neither set it expects
    // success with an empty payload, as in "done ok without result".
    struct Case {
        const char* name;
        QStringList out;
        std::optional<int> value;       // the result's "v" on success
        std::optional<QString> failure; // the error's description
    };
    // The results carry no line end of their own, while `ok` does, so that a case decides where a
    // line ends. For example, r1 + "\n" + ok is two events in one write, and the split case cuts
    // the word "result" between two writes and ends the line only in the second.
    const QString r1 = R"({"type":"result","id":{id},"v":1})";
    const QString r2 = R"({"type":"result","id":{id},"v":2})";
    const QString ok = "{\"type\":\"done\",\"id\":{id},\"ok\":true}\n";
    const Case cases[] = {
        {"two events in one write", {r1 + "\n" + ok}, 1, {}},
        {"one event split over writes",
         {R"({"type":"res)",
          R"(ult","id":{id},"v":1})"
          "\n",
          ok},
         1,
         {}},
        {"junk lines are skipped",
         {"garbage\n",
          R"({"type":"nope","id":{id}})"
          "\n",
          R"({"type":"result","id":"{id}"})"
          "\n",
          R"({"type":"result","id":{id}.5})"
          "\n",
          "\n", r1 + "\n", ok},
         1,
         {}},
        {"a later result replaces an earlier one", {r1 + "\n", r2 + "\n", ok}, 2, {}},
        {"events of another request are dropped",
         {R"({"type":"result","id":99999,"v":5})"
          "\n",
          r1 + "\n", ok},
         1,
         {}},
        {"done ok without result", {ok}, std::nullopt, {}},
        {"error then done not ok",
         {R"({"type":"error","id":{id},"message":"no such file"})"
          "\n",
          "{\"type\":\"done\",\"id\":{id},\"ok\":false}\n"},
         {},
         "no such file"},
        {"cancelled",
         {"{\"type\":\"done\",\"id\":{id},\"ok\":false,\"reason\":\"cancelled\"}\n"},
         {},
         "stopped"},
        {"refused", {"{\"type\":\"done\",\"id\":{id},\"ok\":false}\n"}, {}, "the engine refused the request"},
    };
    for (const Case& c : cases) {
        const auto answer = ask(script(c.out));
        // Stops at the first case that ends the wrong way, since reading the error of a success or
        // the value of a failure below would be undefined.
        ASSERT_EQ(answer.has_value(), !c.failure) << c.name;
        if (c.failure) {
            EXPECT_EQ(answer.error().description(), *c.failure) << c.name;
            continue;
        }
        // The outer success is already settled here; this compares whether a payload came at all,
        // which a bare "done" must not produce.
        ASSERT_EQ(answer->has_value(), c.value.has_value()) << c.name;
        if (c.value) {
            EXPECT_EQ((*answer)->raw.value("v").toInt(), *c.value) << c.name;
        }
    }
    // Failed, cancelled and refused requests must give their ticket back as well as answered ones.
    // A single leak among the nine cases would leave the count above zero.
    EXPECT_EQ(counter->count(), 0);
}

// Three status events lead to two texts: a detail without a stage is passed on alone, an event
// with both empty makes no call, and "load" with "model" is joined to "load: model".
TEST_F(AnalysisEngineTest, StatusTextsReachTheCallback)
{
    make();
    QStringList seen;
    const auto answer = ask(script({R"({"type":"status","id":{id},"detail":"warming up"})"
                                    "\n",
                                    R"({"type":"status","id":{id},"stage":"","detail":""})"
                                    "\n",
                                    R"({"type":"status","id":{id},"stage":"load","detail":"model"})"
                                    "\n",
                                    "{\"type\":\"done\",\"id\":{id},\"ok\":true}\n"}),
                            [&](const QString& text) { seen.append(text); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(seen, (QStringList{"warming up", "load: model"}));
}

TEST_F(AnalysisEngineTest, AChildThatExitsFailsEveryWaitingRequestAndTheNextCommandStartsAnother)
{
    make();
    const auto first = ask(QJsonObject{{"cmd", "env"}});
    ASSERT_TRUE(first && *first);
    // The process id is kept so that the last check can tell a newly started child from the old
    // one.
    const int pid = (*first)->raw.value("pid").toInt();

    // Only the third request makes the child exit. The first two are scripts without output and
    // stay unanswered, so they can end only through the death of the child.
    std::vector<std::optional<std::expected<AnalysisEngine::Payload, EngineError>>> answers(3);
    engine->request(script({}), {}, 0ms, [&](auto o) { answers[0] = o; });
    engine->request(script({}), {}, 0ms, [&](auto o) { answers[1] = o; });
    engine->request(script({}, 1), {}, 0ms, [&](auto o) { answers[2] = o; });
    ASSERT_TRUE(test::waitUntil([&] { return answers[0] && answers[1] && answers[2]; }));
    for (const auto& answer : answers)
        EXPECT_EQ(answer->error().description(), "the analysis engine stopped unexpectedly");
    EXPECT_EQ(counter->count(), 0);
    EXPECT_FALSE(engine->engineRunning());

    const auto again = ask(QJsonObject{{"cmd", "env"}});
    ASSERT_TRUE(again && *again);
    // The second ask() calls startEngine() again, and a different process id shows that it got a
    // new child.
    EXPECT_NE((*again)->raw.value("pid").toInt(), pid);
}

TEST_F(AnalysisEngineTest, AHungRequestTimesOutStopsTheEngineAndFreesTheModels)
{
    // The first request takes this limit and the second brings 5 seconds of its own. After 300ms
    // the first has timed out, and the second must fail as `died`, well before its own limit,
    // because the timeout takes the whole child down.
    make([](AnalysisEngine::Options& o) { o.commandLimit = 300ms; });
    std::optional<std::expected<AnalysisEngine::Payload, EngineError>> answer, bystander;
    ASSERT_TRUE(engine->startEngine());
    engine->request(script({}), {}, 0ms, [&](auto o) { answer = o; });
    engine->request(script({}), {}, 5s, [&](auto o) { bystander = o; });
    EXPECT_TRUE(counter->isInferring());
    // While requests are in flight the model files count as in use, so a pack operation must not
    // begin. The same call succeeds at the end of the test, once both tickets are back.
    EXPECT_FALSE(counter->beginPackOperation());
    ASSERT_TRUE(test::waitUntil([&] { return answer && bystander; }));
    EXPECT_EQ(answer->error().kind(), EngineError::Kind::timedOut);
    EXPECT_EQ(bystander->error().kind(), EngineError::Kind::died);
    EXPECT_FALSE(engine->engineRunning());
    EXPECT_EQ(counter->count(), 0);
    EXPECT_TRUE(counter->beginPackOperation());
}

// The stub holds each of the three replies back for 0.8 seconds. That lies beyond the short limit
// of 300ms and well inside the long one of 60 seconds, so whether a command answers or times out
// shows which limit it was given.
TEST_F(AnalysisEngineTest, LookingForFacesMayTakeAsLongAsLoadingAModel)
{
    const QString replies = support.file("replies.json");
    test::writeAll(replies, R"({"detect_faces":{"faces":["h"],"_seconds":0.8},
        "set_photo":{"photo":"h","_seconds":0.8},"similar_faces":{"faces":["h"],"_seconds":0.8}})");
    qputenv("STUB_REPLIES", replies.toUtf8());
    make([](AnalysisEngine::Options& o) {
        o.commandLimit = 300ms;
        o.prepareLimit = 60s;
    });
    std::optional<std::expected<QStringList, EngineError>> found, similar;
    engine->detectFaces("/v.mp4", [&](auto r) { found = r; });
    ASSERT_TRUE(test::waitUntil([&] { return found.has_value(); }));
    EXPECT_EQ(found->value_or(QStringList{}), QStringList{"h"});
    std::optional<std::expected<std::optional<QString>, EngineError>> photo;
    engine->setPhoto("Ann", "/p.jpg", [&](auto r) { photo = r; });
    ASSERT_TRUE(test::waitUntil([&] { return photo.has_value(); }));
    EXPECT_EQ(photo->value_or(std::nullopt), std::optional<QString>("h"));
    // The other face commands keep the short limit.
    engine->findSimilarFaces("Ann", [&](auto r) { similar = r; });
    ASSERT_TRUE(test::waitUntil([&] { return similar.has_value(); }));
    // Similar faces had the same 0.8 seconds to wait, so it is the short limit that ends this
    // request, not a slower reply.
    ASSERT_FALSE(*similar);
    EXPECT_EQ(similar->error().kind(), EngineError::Kind::timedOut);
}

TEST_F(AnalysisEngineTest, NoRequestWhileAModelPackIsReplaced)
{
    make();
    ASSERT_TRUE(counter->beginPackOperation());
    // The next id is noted before the refused request and compared afterwards. An unchanged id
    // shows that the request was turned away before it was numbered.
    const int id = engine->nextRequestID();
    const auto answer = ask(QJsonObject{{"cmd", "env"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().description(), AnalysisEngine::replacingModelsText);
    EXPECT_EQ(engine->nextRequestID(), id);
    EXPECT_EQ(counter->count(), 0);
    counter->endPackOperation();
}

TEST_F(AnalysisEngineTest, TheChildGetsItsEnvironmentAndItsStandardErrorIsKeptAndLogged)
{
    // The profile is set before the child starts, because the child receives it in its environment
    // and keeps that until it ends.
    setCurrentProfileSlug("bo");
    make();
    const auto env = ask(QJsonObject{{"cmd", "env"}});
    ASSERT_TRUE(env && *env);
    EXPECT_EQ((*env)->raw.value("profile").toString(), "bo");
    EXPECT_EQ((*env)->raw.value("hf").toString(), support.path() + "/models/hf");
    EXPECT_EQ((*env)->raw.value("unbuffered").toString(), "1");

    // Each line is a number followed by 500 times "x", longer than both the tail and the log keep,
    // so the two cuts can be measured apart: 240 characters in the tail, 400 in the log.
    QStringList err;
    for (int i = 0; i < 13; ++i)
        err.append(QString::number(i) + QString(500, 'x') + "\n");
    ASSERT_TRUE(ask(script({"{\"type\":\"done\",\"id\":{id},\"ok\":true}\n"}, std::nullopt, err)));
    ASSERT_TRUE(test::waitUntil(
        [&] { return engine->stderrTail().size() == 12 && engine->stderrTail().last().startsWith("12"); }));
    EXPECT_TRUE(engine->stderrTail().first().startsWith("1x")); // after "stub engine ready" and "0x…"
    EXPECT_EQ(engine->stderrTail().first().size(), 240);
    EngineLog::flush();
    const QString log = QString::fromUtf8(test::readAll(EngineLog::logPath(support.path())));
    EXPECT_TRUE(log.contains("spawn python=") &&
                log.contains(" profile=bo hf=" + support.path() + "/models/hf"));
    EXPECT_TRUE(log.contains("] stub engine ready\n"));
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(
            log.contains("] " + QString::number(i) + QString(400 - QString::number(i).size(), 'x') + "\n"))
            << i;
}

TEST_F(AnalysisEngineTest, TheScriptIsInstalledAndRefreshedOnlyWhenTheProgramsCopyIsNewer)
{
    // The program's copy is itself a copy inside the support folder, so the test can change its
    // file time without touching the source tree.
    const QString source = support.file("program/engine.py");
    test::writeAll(source, test::readAll(stubScript));
    make([&](AnalysisEngine::Options& o) { o.scriptSource = source; });
    const QString target = support.file("engine/engine.py");
    ASSERT_TRUE(engine->startEngine());
    EXPECT_EQ(test::readAll(target), test::readAll(source));
    // The child is ended so that the next startEngine() goes through a real start, where the
    // installed script is compared with the program's.
    engine->terminateProcess();

    // Qt sets a file's time only while the file is open, and ReadWrite opens it without emptying
    // it, which WriteOnly alone would do.
    auto setTime = [](const QString& path, const QDateTime& when) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The added line marks the installed copy: it survives when the copy is kept and is gone when
    // the script is installed again.
    test::writeAll(target, test::readAll(stubScript) + "\n# kept\n");
    setTime(target, now);
    // Both files were written moments apart, so their times are set outright. First the program's
    // copy is 60 seconds older and the installed one must stay; later it is 60 seconds newer and
    // must replace it.
    setTime(source, now.addSecs(-60));
    ASSERT_TRUE(engine->startEngine());
    EXPECT_TRUE(test::readAll(target).endsWith("# kept\n"));
    engine->terminateProcess();

    setTime(source, now.addSecs(60));
    ASSERT_TRUE(engine->startEngine());
    EXPECT_EQ(test::readAll(target), test::readAll(source));
}

TEST_F(AnalysisEngineTest, StartRefusalsSayWhy)
{
    make([&](AnalysisEngine::Options& o) { o.scriptSource = support.file("missing.py"); });
    EXPECT_EQ(engine->startEngine().error().description(), AnalysisEngine::noScriptText);

    make([&](AnalysisEngine::Options& o) { o.pythonCandidates = {support.file("nothing")}; });
    EXPECT_EQ(engine->startEngine().error().description(), "no python3 found on this computer");
    // The candidates still name only a file that does not exist, so the start can succeed only
    // through the variable, which therefore comes before the list. This step needs a python3 at
    // that path.
    qputenv("BRC_ENGINE_PYTHON", "/usr/bin/python3");
    EXPECT_TRUE(engine->startEngine());
    engine->terminateProcess();
    // A variable that names a missing file must not block the start. The new engine has its usual
    // candidates back and finds its interpreter among them.
    qputenv("BRC_ENGINE_PYTHON", support.file("missing-python").toUtf8());
    make();
    EXPECT_TRUE(engine->startEngine());

    builtIn = true;
    make();
    EXPECT_EQ(engine->startEngine().error().description(), AnalysisEngine::builtInNotYetText);
}

TEST_F(AnalysisEngineTest, ARunStoresVerdictsAndFailsWhatItCannotAnalyse)
{
    make();
    AnalysisStore store(support.path(), "anna");
    const QString a = clip("a.mp4"), split = clip("split.mp4"), junk = clip("junk.mp4"),
                  bad = clip("bad.mp4");
    const QString gone = clip("gone.mp4");
    // The video is queued while its file exists and the file is removed afterwards, so the run
    // meets a known video that has vanished.
    store.enqueue({gone});
    QFile::remove(gone);
    analyse(store, {a, split, junk, bad, gone, a});
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle);
    // The six are a, split, junk, bad, gone and a again. Three end done, two fail and the repeat
    // counts as neither, so done and failed add up to five.
    EXPECT_EQ(engine->totalCount(), 6); // the repeat counts, and is skipped at its turn
    EXPECT_EQ(engine->doneCount(), 3);
    EXPECT_EQ(engine->failedCount(), 2);
    for (const QString& path : {a, split, junk}) {
        const auto record = store.record(path);
        ASSERT_TRUE(record && record->prediction) << path.toStdString();
        EXPECT_EQ(record->phase, AnalysisPhase::done);
        EXPECT_EQ(record->prediction->maxFrame, 0.8);
        EXPECT_EQ(record->frameScores.size(), 3u);
        // The stored revision must be that of the file as it is now, since it ties the verdict to
        // the content it was made from.
        EXPECT_EQ(record->sourceRevision, SourceRevision::current(path));
    }
    EXPECT_EQ(store.record(bad)->phase, AnalysisPhase::failed);
    EXPECT_EQ(store.record(gone)->phase, AnalysisPhase::failed);
    EXPECT_TRUE(engine->modelLoaded());
    EXPECT_EQ(counter->count(), 0);
}

TEST_F(AnalysisEngineTest, AFileChangedDuringItsAnalysisIsRefused)
{
    make();
    AnalysisStore store(support.path(), "anna");
    const QString touched = clip("touch.mp4");
    analyse(store, {touched});
    // The file no longer matches what the run started on, so the video has to fail and no
    // prediction may be stored: the verdict would be filed against other content.
    EXPECT_EQ(store.record(touched)->phase, AnalysisPhase::failed);
    EXPECT_FALSE(store.record(touched)->prediction);
}

TEST_F(AnalysisEngineTest, TheEngineDyingMidRunFailsTheRest)
{
    make();
    AnalysisStore store(support.path(), "anna");
    const QString a = clip("a.mp4"), die = clip("die.mp4"), b = clip("b.mp4"), c = clip("c.mp4");
    // The child dies at the second of four videos. What was finished before stays done, while the
    // two behind it fail too instead of being tried with a new child.
    analyse(store, {a, die, b, c});
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle);
    EXPECT_EQ(store.record(a)->phase, AnalysisPhase::done);
    for (const QString& path : {die, b, c})
        EXPECT_EQ(store.record(path)->phase, AnalysisPhase::failed) << path.toStdString();
}

TEST_F(AnalysisEngineTest, AFailedModelLoadLeavesTheEngineBrokenWithItsText)
{
    qputenv("STUB_ENSURE", "fail");
    make();
    AnalysisStore store(support.path(), "anna");
    analyse(store, {clip("a.mp4")});
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::broken);
    // The text shown joins the engine's own error with what the child last wrote to standard
    // error, which here is just its greeting.
    EXPECT_TRUE(
        engine->phaseText().startsWith("the stub has no model \u2014 engine said: stub engine ready"));
    // A model that does not load says nothing about the video, so the video stays queued and is
    // not marked failed.
    EXPECT_EQ(store.record(support.file("videos/a.mp4"))->phase, AnalysisPhase::queued);
    bool done = false;
    engine->ensureModel([&] { done = true; });
    // No event loop runs between the call and this check, so a broken engine must call back before
    // ensureModel() returns, and it stays broken.
    EXPECT_TRUE(done);
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::broken);
}

TEST_F(AnalysisEngineTest, StopDuringModelLoadEndsIdleAndTheNextRunLoadsAgain)
{
    qputenv("STUB_ENSURE", "hang");
    make();
    AnalysisStore store(support.path(), "anna");
    const QString a = clip("a.mp4");
    store.enqueue({a});
    bool finished = false;
    engine->analyse(&store, {a}, [&] { finished = true; });
    // The phase is checked straight after the call, before any event is handled: a panel must see
    // the load as soon as the run was asked for.
    ASSERT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::preparing);
    EXPECT_TRUE(counter->isInferring());
    engine->stop();
    // Stopping a load takes effect inside stop() itself, although the end of the run is reported
    // later. The phase is checked again after that report, because the late end must not turn it
    // into `broken`.
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle);
    EXPECT_TRUE(engine->statusText().startsWith("stopped during model load"));
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle);
    EXPECT_FALSE(engine->modelLoaded());
    EXPECT_EQ(counter->count(), 0);
    EXPECT_EQ(store.record(a)->phase, AnalysisPhase::queued);

    // A child that is already running keeps the environment of its start. The next run can
    // therefore succeed only if the stop ended the hanging child and another one is started.
    qunsetenv("STUB_ENSURE");
    analyse(store, {a});
    EXPECT_EQ(store.record(a)->phase, AnalysisPhase::done);
}

// A stop left the video in flight marked as being analysed, which it no longer was: it waits in
// the queue again, as before the run took it.
TEST_F(AnalysisEngineTest, StopDuringARunCancelsTheVideoInFlightAndPutsItBackInTheQueue)
{
    make();
    AnalysisStore store(support.path(), "anna");
    const QString slow = clip("slow.mp4"), b = clip("b.mp4");
    store.enqueue({slow, b});
    bool finished = false;
    engine->analyse(&store, {slow, b}, [&] { finished = true; });
    // Waits until the store shows the video as being analysed, so that the stop hits a request in
    // flight and not the model load before it.
    ASSERT_TRUE(test::waitUntil([&] { return store.record(slow)->phase == AnalysisPhase::analyzing; }));
    engine->stop();
    // Unlike a stop during the load, this one passes through `stopping`: the child has to answer
    // the cancelled request first, and only then does the run end.
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::stopping);
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle);
    EXPECT_EQ(store.record(slow)->phase, AnalysisPhase::queued);
    EXPECT_EQ(store.record(b)->phase, AnalysisPhase::queued);
    // The child outlives this stop, as only its current video was cancelled.
    EXPECT_TRUE(engine->engineRunning());

    // The next run takes the interrupted video again.
    qputenv("STUB_SLOW_SECONDS", "0");
    // A new engine is needed for the variable to count, since the running child still has the
    // environment it was started with.
    make();
    analyse(store, {slow, b});
    EXPECT_EQ(store.record(slow)->phase, AnalysisPhase::done);
}

TEST_F(AnalysisEngineTest, AProfileSwitchDuringARunFilesNothingUnderTheNewProfile)
{
    // The stub's slow video takes 0.3 seconds: long enough to switch profiles in the middle, and
    // short enough to end by itself, so that its late verdict really arrives.
    qputenv("STUB_SLOW_SECONDS", "0.3");
    make();
    AnalysisStore store(support.path(), "anna");
    const QString slow = clip("slow.mp4"), b = clip("b.mp4");
    store.enqueue({slow, b});
    bool finished = false;
    engine->analyse(&store, {slow, b}, [&] { finished = true; });
    ASSERT_TRUE(test::waitUntil([&] { return store.record(slow)->phase == AnalysisPhase::analyzing; }));
    // The current slug changes before the engine is reset, because the next child takes its
    // profile from it.
    setCurrentProfileSlug("bo");
    store.switchProfile("bo");
    engine->resetForProfile();
    // The reset leaves the child alone while a request is in flight. It is gone once the run has
    // ended, since its environment still names the old profile, and the next command starts one
    // for "bo".
    EXPECT_TRUE(engine->engineRunning());
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(store.record(slow)->prediction);
    EXPECT_EQ(store.record(b)->phase, AnalysisPhase::queued);
    EXPECT_FALSE(engine->engineRunning());

    const auto env = ask(QJsonObject{{"cmd", "env"}});
    ASSERT_TRUE(env && *env);
    EXPECT_EQ((*env)->raw.value("profile").toString(), "bo");
}

TEST_F(AnalysisEngineTest, TheBuiltInRouteIsRefusedAsAMissingModelUntilItsClassifierExists)
{
    builtIn = true;
    make();
    AnalysisStore store(support.path(), "anna");
    analyse(store, {clip("a.mp4")});
    // No classifier maker is set in the options, so the built-in route has nothing to load, and
    // the run has to end broken without keeping a ticket.
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::broken);
    EXPECT_EQ(engine->phaseText(), "The Safe / NSFW classifier model has not been downloaded yet.");
    EXPECT_EQ(counter->count(), 0);
}

TEST_F(AnalysisEngineTest, CommandsReadTheirRepliesLeniently)
{
    const QString replies = support.file("replies.json");
    // The replies are incomplete on purpose. A person whose name is a number is skipped, leaving
    // one of two; a missing face list reads as empty; a text message means refusal, while the
    // number 7 is no message and counts as success; a missing fit is an error.
    test::writeAll(replies, R"({"face_people":{"people":[{"name":"Ann","faces":2},{"name":3}]},
        "similar_faces":{},"forget_person":{"message":"no such person"},"set_representative":{"message":7},
        "train_nsfw":{},"tag_candidates":{"candidates":[{"key":"k","score":0.5}],"unseen_pool":2}})");
    qputenv("STUB_REPLIES", replies.toUtf8());
    make();

    std::optional<std::expected<std::vector<FacePerson>, EngineError>> people;
    engine->fetchPeople([&](auto r) { people = r; });
    std::optional<std::expected<QStringList, EngineError>> similar;
    engine->findSimilarFaces("Ann", [&](auto r) { similar = r; });
    std::optional<std::expected<void, EngineError>> forget, represent;
    engine->forgetPerson("Zed", [&](auto r) { forget = r; });
    engine->setRepresentative("Ann", "h", [&](auto r) { represent = r; });
    std::optional<std::expected<NsfwCorrectionFit, EngineError>> fit;
    engine->trainNsfwCorrection({{"k", true}}, {{"k", {"h"}}}, [&](auto r) { fit = r; });
    std::optional<std::expected<CandidatesResult, EngineError>> candidates;
    engine->findTagCandidates("t", {}, {}, 5, [&](auto r) { candidates = r; });
    std::optional<std::expected<std::optional<QString>, EngineError>> photo;
    engine->setPhoto("Ann", "/p.jpg", [&](auto r) { photo = r; });
    // All seven requests are waiting at once, so each reply also has to find its own callback.
    // Each callback fills one optional, and the wait ends when none is empty.
    ASSERT_TRUE(test::waitUntil(
        [&] { return people && similar && forget && represent && fit && candidates && photo; }));

    ASSERT_TRUE(*people);
    ASSERT_EQ((*people)->size(), 1u);
    EXPECT_EQ((**people)[0].name, "Ann");
    ASSERT_TRUE(*similar);
    EXPECT_TRUE((*similar)->isEmpty());
    ASSERT_FALSE(*forget);
    EXPECT_EQ(forget->error().description(), "no such person");
    EXPECT_TRUE(*represent);
    ASSERT_FALSE(*fit) << "a Safe/NSFW training answered without its fit failed";
    EXPECT_EQ(fit->error().description(), "engine returned no fit");
    ASSERT_TRUE(*candidates);
    EXPECT_EQ((*candidates)->unseenPool, 2);
    EXPECT_EQ((*candidates)->candidates.size(), 1u);
    // "set_photo" got no payload at all: nothing answered counts as a dead engine.
    ASSERT_FALSE(*photo);
    EXPECT_EQ(photo->error().kind(), EngineError::Kind::died);
}

TEST_F(AnalysisEngineTest, SuggestionsWaitTheirTurnAndAreRefusedWhileARunWorks)
{
    const QString replies = support.file("replies.json");
    test::writeAll(replies, R"({"suggest_tags":{"suggestions":[{"tag":"beach","confidence":0.9,"frames":3}],
        "model":"m"}})");
    qputenv("STUB_REPLIES", replies.toUtf8());
    make();
    std::vector<int> order;
    // The index is captured by value because the callbacks run after the loop. A failed assertion
    // in a callback leaves just that callback, so its index is missing and the wait below fails as
    // well.
    for (int i = 0; i < 3; ++i)
        engine->suggestTags("/v/a.mp4", false, false, {}, [&order, i](auto result) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->suggestions.size(), 1u);
            order.push_back(i);
        });
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(counter->count(), 0);
}

namespace {

// A built-in classifier that answers every call from fixed values, remembers what it was asked
// and how many inference tickets counted meanwhile, and can hold its model load until released.
class StubClassifier final : public BuiltInClassifier {
public:
    // Keeps a share in the counter, because the classifier's methods read it from worker threads
    // while tickets are held.
    explicit StubClassifier(std::shared_ptr<InferenceCounter> counter) : m_counter(std::move(counter)) {}

    // Waiting on the condition lets go of the mutex, so release() can take it meanwhile. A release
    // that came first is seen in the flag and the load returns at once. The ticket count is noted
    // after the wait, at the end of the load.
    std::expected<void, QString> loadModels(bool) override
    {
        std::unique_lock lock(mutex);
        loadStarted = true;
        // Bounded, so that a load made on the GUI thread shows as a failed test, not a hang.
        opened.wait_for(lock, 10s, [&] { return loadReleased; });
        ticketsSeen.push_back(m_counter->count());
        return {};
    }
    std::expected<Verdict, QString> classify(const QString&, const std::atomic_bool&) override
    {
        return std::unexpected(QStringLiteral("not here"));
    }
    std::expected<SuggestionsResult, QString> suggestTags(const SuggestionRequest& request,
                                                          const std::atomic_bool&) override
    {
        // The call is noted as text with its arguments, so a test can compare what reached the
        // classifier. The profile in it is not an argument of the test's call, so it shows what
        // the engine filled in.
        seen(QStringLiteral("suggest ") + request.path + " " + request.profile + " " +
             QString::number(request.neighbours.neighbours));
        return SuggestionsResult{{{"Beach", 0.5, 3, QStringLiteral("library")}}, "m", 4, 0, {}};
    }
    std::expected<SuggestionSightings, QString>
    explainSuggestions(const QString& path, const std::vector<TagSuggestion>& suggestions, const QString&,
                       const std::atomic_bool&) override
    {
        seen(QStringLiteral("explain ") + path + " " + QString::number(suggestions.size()));
        return SuggestionSightings{{1.0, 2.0}, {{"Beach", {0.5, {{1.0, 0.7}}}}}};
    }
    std::expected<CandidatesResult, QString> findLookAlikes(const QString& tag, const FrameHashes&,
                                                            const FrameHashes&, int limit) override
    {
        seen(QStringLiteral("lookalikes ") + tag + " " + QString::number(limit));
        return CandidatesResult{{{"k", 0.25}}, 1, {"u"}, std::nullopt, std::nullopt, std::nullopt};
    }
    std::expected<std::vector<TrainedHeadFit>, QString>
    fitTagHeads(const TagLabels& labels, const FrameHashes&, const QString& profile) override
    {
        seen(QStringLiteral("fit ") + QString::number(labels.size()) + " " + profile);
        return std::vector<TrainedHeadFit>{{"Beach", {true, std::nullopt, 4, 1, 1.0, 0.5}}};
    }
    std::expected<NsfwCorrectionFit, QString> fitNSFWCorrection(const std::map<QString, bool>&,
                                                                const FrameHashes&, const QString&) override
    {
        seen(QStringLiteral("nsfw"));
        // This one fails on purpose, so that a test can see the classifier's text arrive unchanged
        // as the error's description.
        return std::unexpected(QStringLiteral("the heads file could not be written"));
    }

    void release()
    {
        // The flag is set under the mutex. Without it the change could fall between a loader's
        // check and its going to sleep, and the loader would miss the wake-up and wait out its 10
        // seconds.
        std::lock_guard lock(mutex);
        loadReleased = true;
        opened.notify_all();
    }
    // Runs on whichever thread the engine uses for the call, and several may come at once, hence
    // the lock. The ticket count is taken during the call, as the ticket may be given back right
    // after it.
    void seen(const QString& call)
    {
        std::lock_guard lock(mutex);
        calls.append(call);
        ticketsSeen.push_back(m_counter->count());
    }

    std::mutex mutex;
    std::condition_variable opened;
    bool loadReleased = false;
    std::atomic_bool loadStarted = false;
    QStringList calls;
    std::vector<int> ticketsSeen;

private:
    std::shared_ptr<InferenceCounter> m_counter;
};

} // namespace

TEST_F(AnalysisEngineTest, TheBuiltInModelLoadsOnAWorkerAndTheCallReturnsFirst)
{
    builtIn = true;
    // The engine owns the classifier and this pointer only looks at it, so it is valid only as
    // long as the engine keeps it.
    StubClassifier* stub = nullptr;
    make([&](AnalysisEngine::Options& o) {
        o.makeClassifier = [&, c = counter] {
            auto made = std::make_unique<StubClassifier>(c);
            stub = made.get();
            return made;
        };
    });
    bool finished = false;
    engine->ensureModel([&] { finished = true; });
    // The call came back while the load is still held: the GUI thread never waited for it.
    ASSERT_NE(stub, nullptr);
    // Had the load run on this thread, ensureModel() would have sat in the stub for its 10
    // seconds. Here the load is still held, one ticket is out and nothing has been reported.
    EXPECT_FALSE(finished);
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::preparing);
    EXPECT_EQ(counter->count(), 1);
    stub->release();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle);
    EXPECT_TRUE(engine->builtInModelLoaded());
    EXPECT_EQ(counter->count(), 0);
    // One entry means one load, and its value means that exactly one ticket was held during it.
    EXPECT_EQ(stub->ticketsSeen, std::vector<int>{1});
    // Loaded once: the next call answers at once.
    finished = false;
    engine->ensureModel([&] { finished = true; });
    // Checked without running the event loop: with the model loaded the callback comes before
    // ensureModel() returns.
    EXPECT_TRUE(finished);
}

TEST_F(AnalysisEngineTest, TheBuiltInRouteAnswersSuggestionsLookAlikesAndTrainingOffTheGuiThread)
{
    builtIn = true;
    StubClassifier* stub = nullptr;
    make([&](AnalysisEngine::Options& o) {
        o.makeClassifier = [&, c = counter] {
            auto made = std::make_unique<StubClassifier>(c);
            stub = made.get();
            return made;
        };
    });
    NeighbourPrior neighbours;
    // The value 3 has no effect on the stub's answer; it is there to be found again in the
    // recorded call "suggest /v/a.mp4 anna 3".
    neighbours.neighbours = 3;
    // The outer optional says whether the callback came, the inner one whether there is a result.
    // Suggestions report a refusal as an empty result without a reason, unlike the other commands,
    // which carry an error.
    std::optional<std::optional<SuggestionsResult>> suggested;
    engine->suggestTags("/v/a.mp4", false, false, {}, neighbours, [&](auto r) { suggested = r; });
    std::optional<std::optional<SuggestionSightings>> sightings;
    engine->suggestWithExplanations("/v/a.mp4", {{"Beach", 0.5, 3, std::nullopt}},
                                    [&](auto r) { sightings = r; });
    std::optional<std::expected<CandidatesResult, EngineError>> candidates;
    engine->findTagCandidates("Beach", {}, {}, 30, [&](auto r) { candidates = r; });
    std::optional<std::expected<std::vector<TrainedHeadFit>, EngineError>> fits;
    engine->trainTagHeads({{"Beach", {{"k", true}}}}, {{"k", {"h"}}}, [&](auto r) { fits = r; });
    std::optional<std::expected<NsfwCorrectionFit, EngineError>> nsfw;
    engine->trainNsfwCorrection({{"k", true}}, {{"k", {"h"}}}, [&](auto r) { nsfw = r; });
    ASSERT_TRUE(test::waitUntil([&] { return suggested && sightings && candidates && fits && nsfw; }));

    ASSERT_TRUE(*suggested);
    EXPECT_EQ((*suggested)->suggestions,
              (std::vector<TagSuggestion>{{"Beach", 0.5, 3, QStringLiteral("library")}}));
    ASSERT_TRUE(*sightings);
    EXPECT_EQ((*sightings)->times, (std::vector<double>{1.0, 2.0}));
    ASSERT_TRUE(*candidates);
    EXPECT_EQ((*candidates)->unseen, QStringList{"u"});
    ASSERT_TRUE(*fits);
    EXPECT_EQ((*fits)->front().tag, "Beach");
    ASSERT_FALSE(*nsfw);
    EXPECT_EQ(nsfw->error().description(), "the heads file could not be written");
    QStringList calls = stub->calls;
    // Sorted because the test asks only which calls arrived and with what arguments, not in which
    // order the workers made them.
    calls.sort();
    EXPECT_EQ(calls, (QStringList{"explain /v/a.mp4 1", "fit 1 anna", "lookalikes Beach 30", "nsfw",
                                  "suggest /v/a.mp4 anna 3"}));
    // Every call held a ticket while it ran, and gave it back.
    for (int held : stub->ticketsSeen)
        EXPECT_GE(held, 1);
    EXPECT_EQ(counter->count(), 0);

    // While a model pack is being replaced nothing reaches the classifier.
    ASSERT_TRUE(counter->beginPackOperation());
    // The optionals are emptied so that the wait below cannot be satisfied by the answers of the
    // first round.
    candidates.reset();
    suggested.reset();
    engine->findTagCandidates("Beach", {}, {}, 30, [&](auto r) { candidates = r; });
    engine->suggestTags("/v/a.mp4", false, false, {}, [&](auto r) { suggested = r; });
    ASSERT_TRUE(test::waitUntil([&] { return candidates && suggested; }));
    ASSERT_FALSE(*candidates);
    EXPECT_EQ(candidates->error().description(), AnalysisEngine::replacingModelsText);
    EXPECT_FALSE(*suggested);
    counter->endPackOperation();
    // The number of recorded calls is still the five from before, so both refusals were made
    // without asking the classifier.
    EXPECT_EQ(stub->calls.size(), 5);
}

namespace {

// A built-in classifier whose calls run one at a time, as the real one's do, and whose first call
// holds the others back until it is let go.
class HeldClassifier final : public BuiltInClassifier {
public:
    std::expected<void, QString> loadModels(bool) override { return {}; }
    std::expected<Verdict, QString> classify(const QString&, const std::atomic_bool&) override
    {
        return std::unexpected(QStringLiteral("not here"));
    }
    std::expected<CandidatesResult, QString> findLookAlikes(const QString&, const FrameHashes&,
                                                            const FrameHashes&, int) override
    {
        // Two locks with different jobs: `calls` is held for the whole call and lets one caller in
        // at a time, while `mutex` guards the flags and is free during the wait. Callers queue on
        // the first, so `started` stays at 1 until the release, and release() never has to wait
        // for them.
        std::lock_guard oneAtATime(calls);
        std::unique_lock lock(mutex);
        ++started;
        // Bounded, so that a mistake shows as a failed test, not a hang.
        letGo.wait_for(lock, 60s, [&] { return released; });
        return CandidatesResult{};
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        letGo.notify_all();
    }

    std::mutex calls;
    std::mutex mutex;
    std::condition_variable letGo;
    bool released = false;
    int started = 0;
};

} // namespace

TEST_F(AnalysisEngineTest, BuiltInCallsWaitingTheirTurnLeaveTheSharedPoolFree)
{
    builtIn = true;
    HeldClassifier* held = nullptr;
    make([&](AnalysisEngine::Options& o) {
        o.makeClassifier = [&] {
            auto made = std::make_unique<HeldClassifier>();
            held = made.get();
            return made;
        };
    });
    // More look-alike searches than the shared pool has threads, the first one still running.
    const int calls = QThreadPool::globalInstance()->maxThreadCount() + 1;
    int answered = 0;
    for (int i = 0; i < calls; ++i)
        engine->findTagCandidates("Beach", {}, {}, 30, [&](auto) { ++answered; });
    // The engine has made its classifier by the time the calls have returned, so the pointer can
    // be used from here on.
    ASSERT_NE(held, nullptr);
    // Waits until the first search is inside the classifier, so that the others have one to wait
    // for. The count is read under the classifier's mutex because a worker changes it.
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(held->mutex);
        return held->started == 1;
    }));

    // Work of the shared pool (a picture scaled down in parts, say) still runs meanwhile.
    std::atomic_bool ran = false;
    // With a shared pool of 8 threads there are 9 searches. If they waited on that pool they would
    // fill it, and this task could not run within the 10 seconds waitUntil() allows, which is less
    // than the 60 seconds the first search can hold.
    QThreadPool::globalInstance()->start([&] { ran = true; });
    const bool ranWhileHeld = test::waitUntil([&] { return ran.load(); });
    // The result is kept and checked last, so that the searches are released first whatever it was
    // and none is left waiting when the test ends.
    held->release();
    ASSERT_TRUE(test::waitUntil([&] { return answered == calls; }, 60000));
    // The task writes to a local variable, so it must have run before the test returns, even when
    // the wait for it had failed.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(ranWhileHeld);
}

TEST_F(AnalysisEngineTest, AJobsVideoIsMarkedOnDiskWhileTheEngineReadsIt)
{
    make();
    AnalysisStore store(support.path(), "anna");
    JobLedger ledger(support.path(), "anna");
    const QString path = clip("a.mp4");
    const QString id = ledger.request({path}).id;
    // The engine copies the jobs file as it stands when the request to read the video arrives.
    const QString snapshot = support.file("jobs-while-reading.json");
    // The variable names the file to copy and where to put the copy, separated by a bar. It is set
    // before the run, because the child gets its environment when it starts.
    qputenv("STUB_SNAPSHOT", (ledger.file() + "|" + snapshot).toUtf8());
    JobRunner runner(&ledger, engine.get(), &store);
    std::optional<JobRunner::Result> result;
    runner.run(id, [&](JobRunner::Result r) { result = r; });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->outcomes.value(path), "done");
    // The copy shows the job's entry in the middle of the reading, with the video's path under
    // "reading". The ledger's own file is read after the end, where the mark must be gone again,
    // or the video would still count as being read.
    EXPECT_EQ(test::readObject(snapshot).value(id).toObject().value("reading").toString(), path);
    EXPECT_FALSE(test::readObject(ledger.file()).value(id).toObject().contains("reading"));
}

// A video that cannot be marked as being read is not read: should it stop the program, nothing
// would keep it from being read again at every start. The job stops there and says why.
TEST_F(AnalysisEngineTest, AVideoThatCannotBeMarkedIsNotReadAndTheJobSaysWhy)
{
    make();
    AnalysisStore store(support.path(), "anna");
    JobLedger ledger(support.path(), "anna");
    const QString a = clip("a.mp4"), b = clip("b.mp4");
    const QString id = ledger.request({a, b}).id;
    const QString snapshot = support.file("jobs-while-reading.json");
    qputenv("STUB_SNAPSHOT", (ledger.file() + "|" + snapshot).toUtf8());
    JobRunner runner(&ledger, engine.get(), &store);
    QStringList told;
    QObject::connect(&runner, &JobRunner::stoppedUnmarked, [&](const QString& why) { told << why; });
    std::optional<JobRunner::Result> result;
    // The job is started before its folder is taken away, so it is the mark that fails and not the
    // request that made the job.
    runner.run(id, [&](JobRunner::Result r) { result = r; });
    // The engine starts on its own time; by then the profile folder is no folder, so no mark lands.
    const QString bundle = QFileInfo(ledger.file()).absolutePath();
    ASSERT_TRUE(QDir().rename(bundle, support.file("aside")));
    // A plain file under the folder's name makes each write below it fail, even for a writer that
    // would create a missing folder first.
    test::writeAll(bundle, "a file where the folder was");
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    // One report for two videos: the job ends at the first that cannot be marked and does not go
    // on to try the second.
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().startsWith("Could not save analysis history: ")) << told.first().toStdString();
    // The stub writes this copy when it is asked to read a video, so its absence shows that
    // neither video reached the engine.
    EXPECT_FALSE(QFile::exists(snapshot)) << "the engine was asked to read the video";
    for (const QString& path : {a, b})
        EXPECT_NE(store.record(path).value_or(VideoAnalysis()).phase, AnalysisPhase::done);
    // The engine itself has not failed, so it has to be idle and ready for another run, not
    // broken.
    EXPECT_EQ(engine->phase().kind, AnalysisEngine::Phase::Kind::idle);
}
