// The line protocol with the analysis engine: framing, decoding events, status texts, what a
// request's "done" turns into, the failure text and the log.

#include "analysis/EngineProtocol.h"

#include "TestSupport.h"
#include "analysis/EngineLog.h"
#include "analysis/EngineResult.h"

#include <QJsonDocument>
#include <QTimeZone>

using namespace brc;

namespace {

// Text that does not parse gives an empty object and no error, so a slip in a test's JSON shows up
// as missing keys.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(EngineProtocol, DecodesOnlyWellFormedEvents)
{
    struct Case {
        QByteArray line;
        std::optional<EngineEventKind> kind;
    };
    const Case cases[] = {
        {R"({"type":"result","id":3,"x":1})", EngineEventKind::result},
        {R"({"type":"hello","id":1})", EngineEventKind::hello},
        {R"({"type":"done","id":2,"ok":true})", EngineEventKind::done},
        {R"({"type":"status","id":2.0})", EngineEventKind::status},
        {R"({"type":"shout","id":1})", std::nullopt},
        {R"({"type":"result","id":"1"})", std::nullopt},
        {R"({"type":"result","id":1.5})", std::nullopt},
        {R"({"type":"result"})", std::nullopt},
        {R"({"id":1})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {"{\"type\":\"result\",\"id\":1,\"x\":\"\xff\"}", std::nullopt},
        {R"({"type":"result","id":1,"x":"\a"})", std::nullopt},
        {"{\"type\":\"result\",\"id\":1,\"x\":\"a\x01\"}", std::nullopt},
        {R"({"type":"result","id":1,"x":2.})", std::nullopt},
        {R"({"type":"result","id":1,"x":[1,]})", std::nullopt},
        {R"({"type":"result","id":1,"path":"/v/caf\udce9.mp4"})", EngineEventKind::result},
    };
    for (const Case& c : cases) {
        const auto event = parseEngineEvent(c.line);
        EXPECT_EQ(event.has_value(), c.kind.has_value()) << c.line.toStdString();
        // The kind is compared only where both sides have one; a mismatch in presence has already
        // been reported above.
        if (event && c.kind) {
            EXPECT_EQ(event->kind, *c.kind) << c.line.toStdString();
        }
    }
    // The whole object is kept in raw, so fields that belong to one kind of event can still be
    // read from it.
    EXPECT_EQ(parseEngineEvent(R"({"type":"result","id":3,"x":1})")->raw.value("x").toInt(), 1);
}

TEST(EngineProtocol, LinesAreSplitAtNewlinesAndPartsWaitForTheRest)
{
    EngineLineBuffer buffer;
    // A finished line comes back without its newline, and the rest waits in pending() for the next
    // append.
    EXPECT_EQ(buffer.append("{\"a\":1}\n{\"b\""), QByteArrayList{"{\"a\":1}"});
    EXPECT_EQ(buffer.pending(), "{\"b\"");
    // The first piece completes the waiting part. The blank line comes out as an empty entry and
    // is not skipped; parseEngineEvent() then refuses it, as the table above shows.
    EXPECT_EQ(buffer.append(":2}\n\nx\n"), (QByteArrayList{"{\"b\":2}", "", "x"}));
    EXPECT_TRUE(buffer.pending().isEmpty());
}

TEST(EngineProtocol, RequestLinesAreCompactWithTheirIdAndRefuseNonFiniteNumbers)
{
    // The id is given apart from the request and put in by the encoder, so the request object need
    // not carry one.
    const auto line = encodeRequestLine(QJsonObject{{"cmd", "analyse"}, {"path", "/v/a b.mp4"}}, 7);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->endsWith('\n'));
    // The only newline may be the one at the end. Indented JSON would reach a reader that splits
    // at newlines as several broken lines.
    EXPECT_EQ(line->count('\n'), 1);
    const QJsonObject back = QJsonDocument::fromJson(*line).object();
    EXPECT_EQ(back.value("id").toInt(), 7);
    EXPECT_EQ(back.value("path").toString(), "/v/a b.mp4");
    // Infinity cannot be written as JSON, so no line is returned at all.
    EXPECT_FALSE(
        encodeRequestLine(QJsonObject{{"cmd", "x"}, {"v", std::numeric_limits<double>::infinity()}}, 1));
}

TEST(EngineProtocol, StatusTexts)
{
    // The stage and detail are joined by ": " only when both are texts with something in them. A
    // missing, empty or non-text part, such as 7, is left out together with the separator.
    EXPECT_EQ(engineStatusText(object(R"({"stage":"load","detail":"model"})")), "load: model");
    EXPECT_EQ(engineStatusText(object(R"({"detail":"model"})")), "model");
    EXPECT_EQ(engineStatusText(object(R"({"stage":"load","detail":7})")), "load");
    EXPECT_EQ(engineStatusText(object(R"({"stage":"","detail":""})")), "");
}

TEST(EngineProtocol, DoneOutcomes)
{
    const EngineEvent result{1, EngineEventKind::result, object(R"({"type":"result","id":1,"v":2})")};
    const EngineEvent error{1, EngineEventKind::error,
                            object(R"({"type":"error","id":1,"message":"no file"})")};
    struct Case {
        const char* done;
        std::optional<EngineEvent> payload;
        std::optional<QString> failure; // none: success
    };
    // A payload's error message is used first, then the reason, then a fixed sentence. The reason
    // "cancelled" is worded as "stopped". A done without "ok" is a failure even though a result
    // came before it, while "ok" without a result is a success with nothing in it.
    const Case cases[] = {
        {R"({"ok":true})", std::nullopt, std::nullopt},
        {R"({"ok":true})", result, std::nullopt},
        {R"({"ok":false})", error, "no file"},
        {R"({"ok":false,"reason":"cancelled"})", std::nullopt, "stopped"},
        {R"({"ok":false,"reason":"out of memory"})", std::nullopt, "out of memory"},
        {R"({"ok":false})", std::nullopt, "the engine refused the request"},
        {R"({})", result, "the engine refused the request"},
    };
    for (const Case& c : cases) {
        const auto outcome = engineDoneOutcome(object(c.done), c.payload);
        ASSERT_EQ(outcome.has_value(), !c.failure) << c.done;
        if (outcome)
            EXPECT_EQ(*outcome, c.payload);
        else
            EXPECT_EQ(outcome.error().description(), *c.failure);
    }
    // The text is for people; code that must tell a cancelled request from a real failure can go
    // by the kind.
    EXPECT_EQ(engineDoneOutcome(object(R"({"ok":false,"reason":"cancelled"})"), std::nullopt).error().kind(),
              EngineError::Kind::cancelled);
}

TEST(EngineProtocol, FailureTextCarriesTheErrorTailAndStopsAt500)
{
    EXPECT_EQ(describeEngineFailure("no python3", {}), "no python3");
    EXPECT_EQ(describeEngineFailure("died", {"a", "b"}), QString("died \u2014 engine said: a b"));
    EngineErrorTail tail;
    // Thirteen lines of 300 characters go in, from 'a' to 'm'. Twelve are kept, so the 'a' line
    // drops out, and each is cut to 240. Together they are far longer than 500, which makes the
    // last check meet the limit.
    for (int i = 0; i < 13; ++i)
        tail.add(QString(300, QChar('a' + i)));
    ASSERT_EQ(tail.lines().size(), 12);
    EXPECT_TRUE(tail.lines().first().startsWith('b'));
    EXPECT_EQ(tail.lines().first().size(), 240);
    EXPECT_EQ(describeEngineFailure("died", tail.lines()).size(), 500);
}

TEST(EngineLog, TrimsOnlyPast200000BytesKeepingTheLastSpawnAndTheTail)
{
    test::TempFolder support;
    const QString path = EngineLog::logPath(support.path());
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

    // The file is exactly at the limit, and only a file past it is trimmed, so the first append
    // just adds its 28 bytes.
    test::writeAll(path, QByteArray(EngineLog::trimAbove, 'x'));
    EngineLog::append(path, "line", QString("spawn python=/usr/bin/python3"), now);
    const QByteArray untouched = test::readAll(path);
    EXPECT_EQ(untouched.size(), EngineLog::trimAbove + qsizetype(strlen("[2023-11-14T22:13:20Z] line\n")));
    EXPECT_TRUE(untouched.endsWith("[2023-11-14T22:13:20Z] line\n"));

    // The file now has 200028 bytes, so this append trims it. The x's hold no spawn line, so the
    // one in the new header has to come from the argument.
    EngineLog::append(path, "next", QString("spawn python=/usr/bin/python3"), now);
    const QByteArray trimmed = test::readAll(path);
    EXPECT_TRUE(trimmed.startsWith(QString("[log trimmed \u2014 earlier lines dropped]\n[last spawn] spawn "
                                           "python=/usr/bin/python3\n")
                                       .toUtf8()));
    EXPECT_TRUE(trimmed.endsWith("] line\n[2023-11-14T22:13:20Z] next\n"));
    // Trimming goes down to about half the limit, which leaves room for many appends before the
    // next trim.
    EXPECT_LT(trimmed.size(), 100200);
}

TEST(EngineLog, StartsTheFileAndItsFolder)
{
    test::TempFolder support;
    EngineLog::log(support.path(), "spawn python=x", true);
    // The line must be on disk before the file is read, so the log is flushed first.
    EngineLog::flush();
    EXPECT_TRUE(test::readAll(EngineLog::logPath(support.path())).endsWith("] spawn python=x\n"));
}
