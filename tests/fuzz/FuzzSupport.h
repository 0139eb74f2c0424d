#pragma once
// What the fuzz targets share: the input as bytes, a check that stops the run with a message
// (libFuzzer keeps the input that did it), and a private folder for readers that take a path.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace brc::fuzz {

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken promise of the code under test: reported and stopped like a crash.
inline void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// A folder of this process, emptied before every input so that no run sees what one before it
// left (a copy kept aside, a rewritten file).
class Scratch {
public:
    Scratch() { require(m_dir.isValid(), "a temporary folder can be made"); }
    QString path() const { return m_dir.path(); }
    void clear()
    {
        QDir dir(m_dir.path());
        for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            QFileInfo info(dir.filePath(entry));
            if (info.isDir() && !info.isSymLink())
                QDir(info.filePath()).removeRecursively();
            else
                QFile::remove(info.filePath());
        }
    }
    // Writes `bytes` at `relative`, making its folders.
    void put(const QString& relative, const QByteArray& bytes)
    {
        const QString file = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        require(out.open(QIODevice::WriteOnly | QIODevice::Truncate), "the scratch file opens");
        require(out.write(bytes) == bytes.size(), "the scratch file is written");
    }

private:
    QTemporaryDir m_dir;
};

} // namespace brc::fuzz
