#pragma once
// The engine log "engine/engine.log" in the support folder: the engine's spawn lines and the first
// 400 characters of every line it writes to its standard error, one entry a line as
// "[<ISO 8601 time>] <text>". Past 200,000 bytes the next entry first cuts the file back to a
// trimming head, the latest spawn line and its last 100,000 bytes. Failures are passed over: the
// log must never stop the engine.

#include <QDateTime>
#include <QString>
#include <optional>

namespace brc {

class EngineLog {
public:
    static constexpr qint64 trimAbove = 200000;
    static constexpr qint64 keepBytes = 100000;
    static constexpr int stderrLineLength = 400;

    // Queues one entry; entries are written in order on a thread of their own. A spawn line is
    // remembered for the head of a trimmed log.
    static void log(const QString& supportFolder, const QString& text, bool spawn);
    // Waits until every queued entry is written (tests, shutdown).
    static void flush();

    // Appends one entry now, trimming first when the file is too large. Synchronous.
    static void append(const QString& logPath, const QString& text, const std::optional<QString>& lastSpawn,
                       const QDateTime& now);

    static QString logPath(const QString& supportFolder);
};

} // namespace brc
