#include "library/Support.h"

#include "BuildPaths.h"
#include "library/TextFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>
#include <cmath>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace brc {

namespace {

// Joins a folder and a relative path with exactly one "/" between them, so that a home folder
// of "/" does not give "//x".
QString joinPath(const QString& folder, const QString& relative)
{
    if (relative.isEmpty())
        return folder;
    if (folder.endsWith(u'/'))
        return folder + relative;
    return folder + u'/' + relative;
}

// Blanks in the settings file: spaces, tabs and the other space separators, but no line
// breaks, so that a stray carriage return stays visible in the value instead of being hidden.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// A canonical path when the file exists, else the cleaned path: the build folder may be reached
// through a symbolic link while the executable's folder is reported resolved.
QString comparablePath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool liesInside(const QString& path, const QString& folder)
{
    if (folder == u"/")
        return true;
    return path == folder || path.startsWith(folder + u'/');
}

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

SettingsMap readSettingsFile()
{
    if (!runsInstalled())
        return {};
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseSettingsText(file.readAll());
}

struct ProfileSlug {
    QMutex mutex;
    QString slug;
    ProfileSlug() : slug(slugify(loginUserName())) {}
};

ProfileSlug& profileSlug()
{
    static ProfileSlug state;
    return state;
}

const QString& labelOf(int rating)
{
    static const std::vector<QString> labels{
        QStringLiteral("1 Star"),  QStringLiteral("2 Stars"),  QStringLiteral("3 Stars"),
        QStringLiteral("4 Stars"), QStringLiteral("Favorite"),
    };
    return labels[rating - 1];
}

// Whole units of an age. The age may be too large for any integer type (a clock gone wrong),
// so it stays a double rather than risk an undefined conversion.
QString wholeUnits(double value)
{
    return QString::number(std::trunc(value), 'f', 0);
}

} // namespace

QString supportFolder()
{
    static const QString folder = [] {
        std::optional<QString> env;
        if (qEnvironmentVariableIsSet("BRC_SUPPORT"))
            env = qEnvironmentVariable("BRC_SUPPORT");
        return resolveSupportFolder(env, settings(), QDir::homePath());
    }();
    return folder;
}

QString settingsFilePath()
{
    return joinPath(QDir::homePath(), QStringLiteral(".brc-engine"));
}

const SettingsMap& settings()
{
    static const SettingsMap map = readSettingsFile();
    return map;
}

SettingsMap currentSettings()
{
    return readSettingsFile();
}

SettingsMap parseSettingsText(const QByteArray& utf8)
{
    // Stateless, so that a sequence cut off at the end of the file counts as an error instead of
    // waiting for bytes that never come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(utf8);
    if (decoder.hasError())
        return {};

    SettingsMap map;
    for (const QStringView piece : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringView line = trimBlanks(piece);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = trimBlanks(line.first(equals)).toString().toLower();
        const QString value = trimBlanks(line.sliced(equals + 1)).toString();
        if (key.isEmpty() || value.isEmpty())
            continue;
        map.insert(key, value);
    }
    return map;
}

std::optional<QString> configuredSupportFolder(const SettingsMap& settings, const QString& home)
{
    const QString value = settings.value(QStringLiteral("support"));
    // An empty value would put every file relative to the working folder; treat it as absent.
    if (value.isEmpty())
        return std::nullopt;
    if (value == u"~")
        return home;
    if (value.startsWith(u"~/"))
        return joinPath(home, value.sliced(2));
    return value;
}

QString resolveSupportFolder(const std::optional<QString>& brcSupportEnv, const SettingsMap& settings,
                             const QString& home)
{
    // An empty BRC_SUPPORT counts as unset: taken literally it made every store write
    // relative to whatever folder the program was started in.
    if (brcSupportEnv && !brcSupportEnv->isEmpty())
        return *brcSupportEnv;
    if (auto configured = configuredSupportFolder(settings, home))
        return *configured;
    return joinPath(home, QStringLiteral(".local/share/Brindlecast"));
}

bool runsInstalled()
{
    static const bool installed = [] {
        const QString buildFolder = comparablePath(QStringLiteral(BRC_BUILD_DIR));
        return !liesInside(comparablePath(executableFolder()), buildFolder);
    }();
    return installed;
}

QString currentProfileSlug()
{
    ProfileSlug& state = profileSlug();
    QMutexLocker lock(&state.mutex);
    return state.slug;
}

void setCurrentProfileSlug(const QString& slug)
{
    ProfileSlug& state = profileSlug();
    QMutexLocker lock(&state.mutex);
    state.slug = slug;
}

QString loginUserName()
{
    // getpwuid_r rather than getpwuid: its static buffer is not safe across threads.
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0)
        bufferSize = 16384;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return QString::fromLocal8Bit(found->pw_name);

    const QString user = qEnvironmentVariable("USER");
    if (!user.isEmpty())
        return user;
    return QStringLiteral("user");
}

const QSet<QString>& videoExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("mov"),  QStringLiteral("flv"),
        QStringLiteral("webm"), QStringLiteral("avi"),  QStringLiteral("mkv"),  QStringLiteral("wmv"),
        QStringLiteral("mpg"),  QStringLiteral("mpeg"), QStringLiteral("m2ts"), QStringLiteral("ts"),
        QStringLiteral("rm"),   QStringLiteral("rmvb"), QStringLiteral("3gp"),  QStringLiteral("ogv"),
        QStringLiteral("divx"), QStringLiteral("vob"),  QStringLiteral("asf"),  QStringLiteral("f4v"),
    };
    return extensions;
}

bool isVideoPath(const QString& path)
{
    return videoExtensions().contains(QFileInfo(path).suffix().toLower());
}

QString starLabel(int rating)
{
    if (rating < 1 || rating > 5)
        return {};
    return labelOf(rating);
}

std::optional<int> parseStarLabel(const QString& text)
{
    for (int rating = 1; rating <= 5; ++rating) {
        if (text.compare(labelOf(rating), Qt::CaseInsensitive) == 0)
            return rating;
    }
    return std::nullopt;
}

std::optional<QString> profileStatusLine(const QString& name, bool profileOpen, bool isPublishing,
                                         bool publishedClean, double lastPublishedAt, double now)
{
    if (!profileOpen || name.isEmpty())
        return std::nullopt;
    if (isPublishing)
        return name + QStringLiteral(" \u2014 Publishing\u2026");
    if (!publishedClean)
        return name + QStringLiteral(" \u2014 Edited");
    // Written this way round so that a time that is not a number also counts as never.
    if (!(lastPublishedAt > 0))
        return name;

    const double age = now - lastPublishedAt;
    QString ageText;
    // Also catches an age that is not a number: every comparison with it is false.
    if (!(age >= 10))
        ageText = QStringLiteral("just now");
    else if (age < 60)
        ageText = wholeUnits(age) + QStringLiteral(" sec ago");
    else if (age < 3600)
        ageText = wholeUnits(age / 60) + QStringLiteral(" min ago");
    else if (age < 86400)
        ageText = wholeUnits(age / 3600) + QStringLiteral(" h ago");
    else
        ageText = wholeUnits(age / 86400) + QStringLiteral(" d ago");
    return name + QStringLiteral(" \u2014 Published ") + ageText;
}

} // namespace brc
