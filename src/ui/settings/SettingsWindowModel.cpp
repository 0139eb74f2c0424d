/*
 * Turns the state of the library, the password lock and the analysis engine into the texts, lists
 * and flags that the settings pages bind to, and carries out what their buttons ask. Little is
 * cached: the getters compute their value on each read, and the constructor funnels the sources'
 * signals into changed and engineChanged so that the pages read again. Wording comes from the free
 * functions of SettingsTexts, which get plain values from here. Actions write through the library
 * or the lock and then report through setStatus, which pairs a message with the page it belongs
 * to. Removing a password and checking the engine end in callbacks, so each has a flag that
 * refuses a second start while the first is pending.
 */
#include "SettingsWindowModel.h"

#include "AISettingsModel.h"
#include "SettingsTexts.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/EngineLog.h"
#include "library/Library.h"
#include "library/Support.h"
#include "playback/TransportBar.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/MainMenu.h"
#include "ui/shared/SettingsTab.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace brc {

namespace {

// The pages whose outcomes the status line tells.
const QString privacyTab = QStringLiteral("privacy");
const QString libraryTab = QStringLiteral("library");

} // namespace

// The default opener hands a local path to the desktop; setOpener replaces it. The engine is held
// through a QPointer and may be null from the start or become null later, so each use tests it
// first.
SettingsWindowModel::SettingsWindowModel(Library& library, AppModel& app, AIController& ai, QObject* parent)
    : QObject(parent), m_library(library), m_app(app), m_engine(ai.analysisEngine()),
      m_open([](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }),
      m_ai(new AISettingsModel(app, ai, this))
{
    // One shared signal serves several properties, so a change of tags also makes the pages read
    // the panel widths again. A new property that depends on other library state needs its signal
    // added to this list, or its page keeps showing the old value.
    for (auto signal : {&Library::playlistWidthChanged, &Library::librarySidebarWidthChanged,
                        &Library::hiddenChanged, &Library::recentChanged, &Library::tagsChanged,
                        &Library::personChanged, &Library::profileOpenChanged})
        connect(&m_library, signal, this, &SettingsWindowModel::changed);
    // The library may have no lock. Where it has one, these two signals refresh the password
    // buttons and canShowHidden, which depend on the lock rather than on the library's own
    // signals.
    if (HiddenLock* lock = m_library.lock()) {
        connect(lock, &HiddenLock::hasPasswordChanged, this, &SettingsWindowModel::changed);
        connect(lock, &HiddenLock::isUnlockedChanged, this, &SettingsWindowModel::changed);
    }
    // Without an engine, engineChanged comes from refreshEngine alone, because checkEngine returns
    // at once.
    if (m_engine) {
        connect(m_engine, &AnalysisEngine::phaseChanged, this, &SettingsWindowModel::engineChanged);
        connect(m_engine, &AnalysisEngine::statusTextChanged, this, &SettingsWindowModel::engineChanged);
        connect(m_engine, &AnalysisEngine::countsChanged, this, &SettingsWindowModel::engineChanged);
    }
}

// Each tab becomes a map with the keys "name", "title" and "icon", which the pages look up by
// these exact strings.
QVariantList SettingsWindowModel::tabs() const
{
    QVariantList list;
    for (const SettingsTab& tab : settingsTabs())
        list.append(QVariantMap{{QStringLiteral("name"), tab.name},
                                {QStringLiteral("title"), tab.title},
                                {QStringLiteral("icon"), QStringLiteral("qrc:/icons/") + tab.icon}});
    return list;
}

// ---- General and Appearance

QVariantList SettingsWindowModel::skipSteps() const
{
    QVariantList list;
    for (int seconds : skipChoices)
        list.append(seconds);
    return list;
}

// Runs over the same skipChoices in the same order as skipSteps, so the label at an index belongs
// to the step at that index. Sorting or filtering one list alone would pair labels with the wrong
// values.
QStringList SettingsWindowModel::skipLabels() const
{
    QStringList labels;
    for (int seconds : skipChoices)
        labels.append(skipStepLabel(seconds));
    return labels;
}

QVariantList SettingsWindowModel::speeds() const
{
    QVariantList list;
    for (double speed : speedChoices)
        list.append(speed);
    return list;
}

// Parallel to speeds, index by index, as the skip labels are to the skip steps.
QStringList SettingsWindowModel::speedLabels() const
{
    QStringList labels;
    for (double speed : speedChoices)
        labels.append(menuSpeedLabel(speed));
    return labels;
}

QStringList SettingsWindowModel::orderLabels() const
{
    return playOrderNames();
}

QString SettingsWindowModel::defaultViewDetail() const
{
    // The brc:: prefix is needed here and in the other getters that share a name with a free
    // function: inside the class the member hides it. The list view's keys go first, the poster
    // frames' second; both are strings, so a swap would compile and tell the user the wrong keys.
    return brc::defaultViewDetail(menuKeys(QStringLiteral("asList")), menuKeys(QStringLiteral("asIcons")));
}

QString SettingsWindowModel::panelWidthText() const
{
    return brc::panelWidthText(m_library.librarySidebarWidth(), m_library.playlistWidth());
}

void SettingsWindowModel::resetPanelWidths()
{
    // An empty width means none is stored, for which panelWidthText shows the default of 250;
    // after a reset the line therefore reads 250 and 320.
    m_library.setLibrarySidebarWidth(std::nullopt);
    m_library.setPlaylistWidth(320);
    m_library.saveState();
}

// ---- Privacy

int SettingsWindowModel::hiddenCount() const
{
    return int(m_library.hidden().size());
}

QString SettingsWindowModel::hiddenSummary() const
{
    return brc::hiddenSummary(hiddenCount());
}

// With nothing hidden the answer is "set" alone, even where a password exists; canSetPassword is
// then false. With 3 videos hidden, a password gives "show", "change", "remove", and no password
// gives "show", "set". A missing lock counts as no password.
QStringList SettingsWindowModel::hiddenButtons() const
{
    const HiddenLock* lock = m_library.lock();
    const bool hasPassword = lock && lock->hasPassword();
    if (hiddenCount() == 0)
        return {QStringLiteral("set")};
    if (hasPassword)
        return {QStringLiteral("show"), QStringLiteral("change"), QStringLiteral("remove")};
    return {QStringLiteral("show"), QStringLiteral("set")};
}

bool SettingsWindowModel::canSetPassword() const
{
    const HiddenLock* lock = m_library.lock();
    // False in one case only: nothing is hidden and a password already exists.
    return !(hiddenCount() == 0 && lock && lock->hasPassword());
}

bool SettingsWindowModel::canShowHidden() const
{
    const HiddenLock* lock = m_library.lock();
    // Without a lock this is true; it turns false once a lock exists and is unlocked.
    return !(lock && lock->isUnlocked());
}

QString SettingsWindowModel::removePasswordText() const
{
    return brc::removePasswordText(hiddenCount());
}

// Any kind other than "create" and "change" leaves the status line as it was.
void SettingsWindowModel::passwordSet(const QString& kind)
{
    if (kind == QLatin1String("create") || kind == QLatin1String("change"))
        setStatus(passwordSetStatus(hiddenCount()), privacyTab);
}

void SettingsWindowModel::removePassword(const QString& current)
{
    HiddenLock* lock = m_library.lock();
    if (!lock || m_removing)
        return;
    // Raised before the lock is asked, so the callback finds the flag set and lowers it even if it
    // runs before removePassword returns.
    m_removing = true;
    emit removingChanged();
    // The answer may arrive after this model is gone; the QPointer turns null then, and the
    // callback touches nothing.
    lock->removePassword(current, [self = QPointer(this)](const HiddenLock::Outcome& outcome) {
        if (!self)
            return;
        self->m_removing = false;
        emit self->removingChanged();
        // A failure goes out through removeFailed and leaves the status line alone. The error's
        // text is made a sentence, so "no match" would become "No match."; the test for an empty
        // text guards the access to its first character.
        if (!outcome) {
            QString message = outcome.error().message();
            if (!message.isEmpty())
                message[0] = message[0].toUpper();
            emit self->removeFailed(message + QLatin1Char('.'));
            return;
        }
        self->setStatus(QStringLiteral("Password removed. The hidden list is unchanged."), privacyTab);
        emit self->passwordRemoved();
    });
}

QString SettingsWindowModel::tagsFolder() const
{
    // The open profile's own folder holds its tags.json; with none open, the folder of every
    // profile.
    if (!m_library.profileOpen())
        return QDir(m_library.support()).filePath(QStringLiteral("profiles"));
    return m_library.bundle();
}

void SettingsWindowModel::openTagsFolder()
{
    m_open(tagsFolder());
}

void SettingsWindowModel::openModelsFolder()
{
    m_open(QDir(m_library.support()).filePath(QStringLiteral("models")));
}

// ---- Library

QString SettingsWindowModel::recentText() const
{
    return recentListText(int(m_library.recent().size()));
}

QString SettingsWindowModel::tagCountText() const
{
    // A star rating is kept among a video's tags but is no tag to the user: it shows as stars, and
    // Tag Profiles and the library's lists leave it out of the tags they count.
    int videos = 0;
    // Counts videos, not tags: one carrying two plain tags and a rating adds 1, while one with
    // only a rating, or with an empty list, adds 0.
    for (auto it = m_library.tags().cbegin(); it != m_library.tags().cend(); ++it) {
        const auto tags = it.value();
        if (std::any_of(tags.cbegin(), tags.cend(), [](const QString& tag) { return !parseStarLabel(tag); }))
            ++videos;
    }
    return brc::tagCountText(int(m_library.plainTags().size()), videos);
}

bool SettingsWindowModel::canSaveCopy() const
{
    return !m_library.sortedTags().isEmpty();
}

QUrl SettingsWindowModel::saveFolder() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

void SettingsWindowModel::forgetRecent()
{
    m_library.setRecent({});
    m_library.saveState();
    setStatus(QStringLiteral("Recent folders cleared."), libraryTab);
}

namespace {

// The path of the file a save panel answered with. Qt's own save dialog answers a name typed
// after a change of folder with a bare path, without the file scheme.
QString savePathOf(const QUrl& file)
{
    // A file address gives its local path, and a bare absolute path is taken as it is. A relative
    // path or another scheme gives an empty string, which saveCopy reports as not being a file on
    // this computer.
    if (file.isLocalFile())
        return file.toLocalFile();
    if (file.scheme().isEmpty() && QDir::isAbsolutePath(file.path()))
        return file.path();
    return {};
}

} // namespace

void SettingsWindowModel::saveCopy(const QUrl& file)
{
    if (file.isEmpty())
        return; // nothing was chosen
    const QString destination = savePathOf(file);
    if (destination.isEmpty() || destination.endsWith(QLatin1Char('/'))) {
        // Said, so that an earlier "Saved …" does not stand for this attempt.
        setStatus(QStringLiteral("Could not write that file: ") + file.toDisplayString() +
                  QStringLiteral(" is not a file on this computer."), libraryTab);
        return;
    }
    // Read first, so that a profile whose tags cannot be read leaves the chosen file alone; the
    // last edit is in the file once the save handed over is done.
    m_library.waitForSaves();
    QFile source(QDir(m_library.bundle()).filePath(QLatin1String(Library::tagsFileName)));
    if (!source.open(QIODevice::ReadOnly)) {
        setStatus(QStringLiteral("Could not read your tags file: ") + source.errorString(), libraryTab);
        return;
    }
    const QByteArray bytes = source.readAll();
    // readAll returns what it got before an error, so its result alone does not show a failed
    // read. Without this test a shortened copy could be written and reported as saved.
    if (source.error() != QFileDevice::NoError) {
        setStatus(QStringLiteral("Could not read your tags file: ") + source.errorString(), libraryTab);
        return;
    }
    source.close();
    QFile target(destination);
    // The tests run left to right and stop at the first failure. A write that takes fewer bytes
    // than were read counts as failed, and flush pushes out what is still buffered, so that an
    // error such as a full disk shows before success is told.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate) || target.write(bytes) != bytes.size() ||
        !target.flush()) {
        setStatus(QStringLiteral("Could not write that file: ") + target.errorString(), libraryTab);
        return;
    }
    target.close();
    if (target.error() != QFileDevice::NoError) {
        setStatus(QStringLiteral("Could not write that file: ") + target.errorString(), libraryTab);
        return;
    }
    // The number is that of the plain tags, the same one tagCountText shows, although the copied
    // bytes are the whole file. Only the file's name is told, not its folder.
    setStatus(savedCopyStatus(int(m_library.plainTags().size()), QFileInfo(destination).fileName()),
              libraryTab);
}

// ---- Advanced

QString SettingsWindowModel::supportPath() const
{
    return QDir::toNativeSeparators(m_library.support());
}

QString SettingsWindowModel::engineTitle() const
{
    // With no engine the title is the word for the idle phase.
    return phaseWord(m_engine ? m_engine->phase().kind : AnalysisEngine::Phase::Kind::idle);
}

QString SettingsWindowModel::engineDetail() const
{
    // The engine publishes no model text of its own; its status line says what it loaded.
    if (!m_engine)
        return installLine(m_library.support());
    return brc::engineDetail(m_engine->phase(), QString(), m_engine->statusText(), m_engine->currentName(),
                             m_library.support());
}

QString SettingsWindowModel::logText() const
{
    return engineLogText(m_library.support());
}

QString SettingsWindowModel::logPath() const
{
    return EngineLog::logPath(m_library.support());
}

bool SettingsWindowModel::canOpenLog() const
{
    return QFileInfo(logPath()).isFile();
}

void SettingsWindowModel::revealSupportFolder()
{
    m_open(m_library.support());
}

void SettingsWindowModel::openLog()
{
    // Asks the disk again, since the log may have gone after the page last read canOpenLog.
    if (canOpenLog())
        m_open(logPath());
}

void SettingsWindowModel::checkEngine()
{
    if (m_checking || !m_engine)
        return;
    setChecking(true);
    // Emptied first, so a check that ends with the same words as the last one still signals a
    // change.
    setCheckResult(QString());
    m_engine->ensureModel([self = QPointer(this)] {
        if (!self)
            return;
        self->setChecking(false);
        // The engine may have gone while the check ran; the result is then worded for an idle
        // phase.
        const AnalysisEngine::Phase phase =
            self->m_engine ? self->m_engine->phase()
                           : AnalysisEngine::Phase{AnalysisEngine::Phase::Kind::idle, {}};
        self->setCheckResult(engineCheckResult(phase, QString()));
        // The log's text and canOpenLog are read from disk and have no signal of their own, so the
        // page is told to read them again even if the phase did not change.
        emit self->engineChanged();
    });
}

// ---- window state

void SettingsWindowModel::windowOpened()
{
    setStatus({}, {});
}

void SettingsWindowModel::setStatus(const QString& text, const QString& tab)
{
    // Both fields are set before the one signal that announces them, so no page sees a new text
    // with the old tab. There is no comparison with the old text: a repeated message is announced
    // again.
    m_status = text;
    m_statusTab = tab;
    emit statusChanged();
}

void SettingsWindowModel::setChecking(bool value)
{
    if (m_checking == value)
        return;
    m_checking = value;
    emit checkingChanged();
}

void SettingsWindowModel::setCheckResult(const QString& text)
{
    if (m_checkResult == text)
        return;
    m_checkResult = text;
    emit checkResultChanged();
}

} // namespace brc

#include "moc_SettingsWindowModel.cpp"
