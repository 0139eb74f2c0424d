#pragma once
// The app's side of the line protocol spoken with the external analysis engine. A request is one
// compact JSON object on one line ("cmd", the command's fields and the integer "id"); an event is
// one JSON object per line with a "type" and the "id" of the request it answers. The functions
// here are pure: framing, decoding an event, the text of a status, what a request's "done" turns
// into, and the failure text a broken engine shows.

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace brc {

// What an engine request or command fails with.
class EngineError {
public:
    enum class Kind {
        rejected,  // the engine or the program refused; the text says why
        cancelled, // "stopped"
        died,      // "the analysis engine stopped unexpectedly"
        timedOut,  // the engine did not answer in time; handled like `died`
    };

    static EngineError rejected(const QString& text) { return EngineError(Kind::rejected, text); }
    static EngineError cancelled() { return EngineError(Kind::cancelled, {}); }
    static EngineError died() { return EngineError(Kind::died, {}); }
    static EngineError timedOut() { return EngineError(Kind::timedOut, {}); }

    Kind kind() const { return m_kind; }
    // The user-facing sentence.
    QString description() const;
    bool operator==(const EngineError&) const = default;

private:
    EngineError(Kind kind, const QString& text) : m_kind(kind), m_text(text) {}
    Kind m_kind;
    QString m_text;
};

enum class EngineEventKind { hello, status, result, error, done };
QString engineEventKindRawValue(EngineEventKind kind);
std::optional<EngineEventKind> engineEventKindFromRawValue(const QString& text);

// One decoded line of the engine's output.
struct EngineEvent {
    int id = 0;
    EngineEventKind kind = EngineEventKind::result;
    QJsonObject raw; // the whole object, "type" and "id" included
    bool operator==(const EngineEvent&) const = default;
};

// Decodes one line (without its newline); none when it is not valid UTF-8, empty, not a JSON
// object, has no known text "type" or no integer "id".
std::optional<EngineEvent> parseEngineEvent(const QByteArray& line);

// The bytes read from the engine's output that do not end in a newline yet. One per child.
class EngineLineBuffer {
public:
    // Adds what was read; the complete lines, in order, without their newlines.
    QByteArrayList append(const QByteArray& bytes);
    const QByteArray& pending() const { return m_data; }

private:
    QByteArray m_data;
};

// The request's line: the fields with "id" added, compact, ended by one newline. Fails when a
// field holds a number JSON cannot carry.
std::expected<QByteArray, QString> encodeRequestLine(QJsonObject fields, int id);

// The text a "status" event shows: "stage: detail", or whichever is not empty.
QString engineStatusText(const QJsonObject& status);

// What a request ends with once its "done" arrived: the stored payload when "ok" is true, else
// the error message of the payload, the cancellation, the reason, or a general refusal.
std::expected<std::optional<EngineEvent>, EngineError>
engineDoneOutcome(const QJsonObject& done, const std::optional<EngineEvent>& payload);

// The failure text of a broken engine: the error's text, then " — engine said: " and the tail of
// the engine's standard error when there is one; at most 500 characters.
QString describeEngineFailure(const QString& errorText, const QStringList& stderrTail);

// The last lines of the engine's standard error: at most 12, each cut to 240 characters.
class EngineErrorTail {
public:
    static constexpr int maxLines = 12;
    static constexpr int maxLength = 240;
    void add(const QString& line);
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

} // namespace brc
