/*
 * Turns requests into lines for the engine and the engine's output back into typed events. Bytes
 * read go through a line buffer, and each complete line is then decoded on its own; when a
 * request's closing event arrives, it is weighed together with the payload kept for that request
 * to give a value or an error. Only the line buffer and the error tail hold state between calls.
 */
#include "analysis/EngineProtocol.h"

#include "analysis/JsonFields.h"
#include "library/JsonFile.h"

namespace brc {

QString EngineError::description() const
{
    switch (m_kind) {
    case Kind::rejected:
        return m_text;
    case Kind::cancelled:
        return QStringLiteral("stopped");
    case Kind::died:
        return QStringLiteral("the analysis engine stopped unexpectedly");
    case Kind::timedOut:
        return QStringLiteral("the analysis engine stopped answering and was stopped");
    }
    return {};
}

QString engineEventKindRawValue(EngineEventKind kind)
{
    switch (kind) {
    case EngineEventKind::hello:
        return QStringLiteral("hello");
    case EngineEventKind::status:
        return QStringLiteral("status");
    case EngineEventKind::result:
        return QStringLiteral("result");
    case EngineEventKind::error:
        return QStringLiteral("error");
    case EngineEventKind::done:
        return QStringLiteral("done");
    }
    return {};
}

std::optional<EngineEventKind> engineEventKindFromRawValue(const QString& text)
{
    // Compares with the texts of engineEventKindRawValue, so both directions agree; a new kind
    // must be added to this list as well, or its events are dropped as unknown.
    for (EngineEventKind kind : {EngineEventKind::hello, EngineEventKind::status, EngineEventKind::result,
                                 EngineEventKind::error, EngineEventKind::done})
        if (engineEventKindRawValue(kind) == text)
            return kind;
    return std::nullopt;
}

std::optional<EngineEvent> parseEngineEvent(const QByteArray& line)
{
    if (line.isEmpty())
        return std::nullopt;
    const auto json = parseJSON(line);
    if (!json || !json->isObject())
        return std::nullopt;
    const QJsonObject object = json->toObject();
    const auto type = json::text(object.value("type"));
    const auto kind = type ? engineEventKindFromRawValue(*type) : std::nullopt;
    const auto id = json::integer(object.value("id"));
    // The range is checked before the narrowing to int below: an id of 2147483648 drops the line
    // instead of wrapping round to another request's id.
    if (!kind || !id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max())
        return std::nullopt;
    return EngineEvent{int(*id), *kind, object};
}

QByteArrayList EngineLineBuffer::append(const QByteArray& bytes)
{
    m_data.append(bytes);
    QByteArrayList lines;
    // With "ab\ncd" read, "ab" is returned and "cd" stays; "e\n" read next gives "cde". An empty
    // line is returned too, and parseEngineEvent turns it into none.
    qsizetype start = 0;
    for (qsizetype end = m_data.indexOf('\n'); end >= 0; end = m_data.indexOf('\n', start)) {
        lines.append(m_data.mid(start, end - start));
        start = end + 1;
    }
    m_data.remove(0, start);
    return lines;
}

std::expected<QByteArray, QString> encodeRequestLine(QJsonObject fields, int id)
{
    // Replaces an "id" already among the fields; they were passed by value, so the caller's object
    // keeps its own.
    fields.insert("id", id);
    auto bytes = encodeJSON(fields, false);
    if (!bytes)
        return std::unexpected(bytes.error());
    bytes->append('\n');
    return *bytes;
}

QString engineStatusText(const QJsonObject& status)
{
    const QString stage = json::text(status.value("stage")).value_or(QString());
    const QString detail = json::text(status.value("detail")).value_or(QString());
    if (!stage.isEmpty() && !detail.isEmpty())
        return stage + QStringLiteral(": ") + detail;
    return stage.isEmpty() ? detail : stage;
}

// The order decides which text wins. Success returns the payload even when there is none, and a
// "done" without a readable "ok" counts as failure. A message in the payload then goes before the
// reason, so a request with such a message ends as rejected even if its reason is "cancelled".
std::expected<std::optional<EngineEvent>, EngineError>
engineDoneOutcome(const QJsonObject& done, const std::optional<EngineEvent>& payload)
{
    if (json::boolean(done.value("ok")).value_or(false))
        return payload;
    if (payload)
        if (const auto message = json::text(payload->raw.value("message")))
            return std::unexpected(EngineError::rejected(*message));
    if (const auto reason = json::text(done.value("reason")))
        return std::unexpected(*reason == QLatin1String("cancelled") ? EngineError::cancelled()
                                                                     : EngineError::rejected(*reason));
    return std::unexpected(EngineError::rejected(QStringLiteral("the engine refused the request")));
}

QString describeEngineFailure(const QString& errorText, const QStringList& stderrTail)
{
    QString text = errorText;
    if (!stderrTail.isEmpty())
        text += QStringLiteral(" \u2014 engine said: ") + stderrTail.join(QLatin1Char(' '));
    // The cut falls on the joined text from its end, so the error's own text is the last to be
    // shortened.
    return text.left(500);
}

void EngineErrorTail::add(const QString& line)
{
    // Drops the oldest line before adding, so the list never grows past maxLines.
    if (m_lines.size() >= maxLines)
        m_lines.removeFirst();
    m_lines.append(line.left(maxLength));
}

} // namespace brc
