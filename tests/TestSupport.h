#pragma once
// Small helpers shared by the tests: a temporary folder, whole-file reads and writes.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace brc::test {

// Sets an environment variable (unsets it for none) for the life of the object, then puts back
// what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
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

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QJsonObject readObject(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// Runs the event loop until `done` holds or the guard time passes; returns whether it holds.
// The guard only keeps a broken test from hanging.
template <class Predicate> bool waitUntil(Predicate done, int guardMs = 10000)
{
    QDeadlineTimer deadline(guardMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder() { EXPECT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    QStringList entries(const QString& relative = {}) const
    {
        return QDir(file(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QTemporaryDir m_dir;
};

// A folder of fixture files made once and then shared by every test process that asks for the
// same recipe. ctest runs each test in a process of its own, so a group's own setup would
// otherwise make the same clips again for every test. `make` fills the folder it is handed; the
// folder takes its final name only once complete, and a lock keeps two processes from making it
// at the same time. The folder lives beside the test program (a fresh build starts empty), and
// its name carries a digest of `recipe`: change the recipe whenever `make` changes. Tests only
// read what is in it.
inline QString sharedFixtureFolder(const QString& name, const QString& recipe,
                                   const std::function<void(const QString& folder)>& make)
{
    const QString root = QCoreApplication::applicationDirPath() + "/fixture-cache";
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(recipe.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    const QString folder = root + "/" + name + "-" + digest;
    QDir().mkpath(root);
    QLockFile lock(folder + ".lock");
    lock.setStaleLockTime(0);
    EXPECT_TRUE(lock.lock()) << folder.toStdString();
    if (QFileInfo(folder).isDir())
        return folder;
    const QString partial = folder + ".partial";
    QDir(partial).removeRecursively();
    QDir().mkpath(partial);
    make(partial);
    if (::testing::Test::HasFailure())
        return partial;
    EXPECT_TRUE(QDir().rename(partial, folder)) << folder.toStdString();
    return folder;
}

} // namespace brc::test
