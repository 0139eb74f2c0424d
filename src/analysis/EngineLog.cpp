/*
 * Writes a size-limited text log in the background. Each entry becomes a task on a one-thread
 * pool; the task notes the latest spawn line under a lock, then append trims the file if needed
 * and adds the line. The file is opened anew for each entry, so no handle is held in between.
 */
#include "analysis/EngineLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>

namespace brc {

namespace {

// One thread, so entries never interleave and keep their order.
QThreadPool& logQueue()
{
    // Created on first use and never deleted, so nothing waits for queued entries at exit unless
    // flush is called first.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(2000);
        return p;
    }();
    return *pool;
}

QMutex spawnLock;
std::optional<QString> lastSpawnLine;

} // namespace

QString EngineLog::logPath(const QString& supportFolder)
{
    return supportFolder + QStringLiteral("/engine/engine.log");
}

void EngineLog::log(const QString& supportFolder, const QString& text, bool spawn)
{
    const QString path = logPath(supportFolder);
    logQueue().start([path, text, spawn] {
        std::optional<QString> head;
        {
            QMutexLocker guard(&spawnLock);
            if (spawn)
                lastSpawnLine = text;
            head = lastSpawnLine;
        }
        append(path, text, head, QDateTime::currentDateTimeUtc());
    });
}

void EngineLog::flush()
{
    logQueue().waitForDone();
}

void EngineLog::append(const QString& path, const QString& text, const std::optional<QString>& lastSpawn,
                       const QDateTime& now)
{
    const QByteArray line = ("[" + now.toUTC().toString(Qt::ISODate) + "] " + text + "\n").toUtf8();
    QDir().mkpath(QFileInfo(path).absolutePath());

    const QFileInfo info(path);
    // The size is checked before the new line goes in: a file of exactly 200,000 bytes is left
    // alone, one of 200,001 is cut.
    if (info.exists() && info.size() > trimAbove) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) {
            const QByteArray content = old.readAll();
            old.close();
            QByteArray trimmed = QStringLiteral("[log trimmed \u2014 earlier lines dropped]\n").toUtf8();
            if (lastSpawn)
                trimmed += ("[last spawn] " + *lastSpawn + "\n").toUtf8();
            // Counted in bytes, so the kept part may begin in the middle of a line.
            trimmed += content.right(keepBytes);
            QFile out(path);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(trimmed);
        }
    }

    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line);
}

} // namespace brc
