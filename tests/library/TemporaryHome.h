#pragma once
// A home folder of its own for one test, so that files the test deletes land in a Trash the test
// can look into (and that other Trash clients, started by the test, look into too).

#include "TestSupport.h"

#include <QFile>
#include <filesystem>

namespace brc::test {

class TemporaryHome {
public:
    enum Kind { used, fresh };
    // A fresh home has never held any data: it has no ~/.local/share yet.
    explicit TemporaryHome(Kind kind = used)
    {
        if (kind == used)
            QDir().mkpath(dataHome());
    }
    // Qt cannot remove names that are not UTF-8, which the Trash may hold.
    ~TemporaryHome() { std::filesystem::remove_all(QFile::encodeName(m_home.path()).toStdString()); }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString dataHome() const { return m_home.file(".local/share"); }
    QString configHome() const { return m_home.file(".config"); }
    QString trashed(const QString& name) const { return dataHome() + "/Trash/files/" + name; }

private:
    TempFolder m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path()};
    ScopedEnv m_dataEnv{"XDG_DATA_HOME", m_home.file(".local/share")};
};

} // namespace brc::test
