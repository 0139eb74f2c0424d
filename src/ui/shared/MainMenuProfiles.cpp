// The profile commands of the main menu: New Profile…, Open Profile…, Open Recent Profile,
// Publish, Export Profile…, Close Profile and Check Other Devices Now, with their questions and
// notices.

#include "AppModel.h"
#include "DialogRequests.h"
#include "MainMenu.h"
#include "library/Library.h"
#include "library/ProfileBundle.h"
#include "library/TextFormat.h"
#include "playback/PlaybackController.h"
#include "sharing/Profiles.h"
#include "sharing/ShareExchange.h"
#include "sharing/ShareWork.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>
#include <filesystem>

namespace brc {

namespace {

// Wraps a name in curly quotation marks for the notices and questions below.
QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// What a typed name is taken as: spaces and tabs at either end go, line breaks stay.
QString trimmedHorizontally(const QString& text)
{
    // Two indexes close in from both ends, so the text is cut once. "\t Anna " gives start 2 and
    // end 6, which leaves "Anna". A line break stops either loop: "Anna \n" keeps its space and
    // its break. For blank input start runs up to end and the result is empty.
    qsizetype start = 0, end = text.size();
    auto horizontal = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && horizontal(text[start]))
        ++start;
    while (end > start && horizontal(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// Copies a whole folder to a place that does not exist yet; the reason when it could not.
std::optional<QString> copyFolder(const QString& source, const QString& target)
{
    // exists() follows links and reports false for a link whose target is missing, so isSymLink()
    // is asked as well. Without this check a recursive copy onto an existing folder would mix the
    // two contents.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return quoted(QFileInfo(target).fileName()) +
               QStringLiteral(" could not be copied because an item with the same name already exists.");
    // Checked ahead of the copy so that a missing source gets its own message and is not taken for
    // a missing target folder further down.
    if (!QFileInfo(source).isDir())
        return QStringLiteral("The profile's folder is not there: ") + source;
    std::error_code error;
    // The overload with an error code reports failures there instead of throwing the filesystem
    // error. The recursive option is what takes subfolders along. encodeName turns the path into
    // the bytes Qt itself uses for file names.
    std::filesystem::copy(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(),
                          std::filesystem::copy_options::recursive, error);
    if (!error)
        return std::nullopt;
    // The system's own words ("No such file or directory") leave the user guessing which file.
    const QString name = quoted(QFileInfo(target).fileName());
    const QString folder = quoted(QFileInfo(QFileInfo(target).path()).fileName());
    // The same error can also come from something inside the source that vanished during the copy.
    // The target's parent folder is therefore blamed only when it really is absent; otherwise the
    // general message at the end applies.
    if (error == std::errc::no_such_file_or_directory && !QFileInfo(QFileInfo(target).path()).isDir())
        return name + QStringLiteral(" could not be copied because the folder ") + folder +
               QStringLiteral(" is not there any more.");
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return name + QStringLiteral(" could not be copied because you don't have permission to write in ") +
               folder + QStringLiteral(".");
    if (error == std::errc::read_only_file_system)
        return name + QStringLiteral(" could not be copied because the volume holding ") + folder +
               QStringLiteral(" is read-only.");
    if (error == std::errc::no_space_on_device)
        return name + QStringLiteral(" could not be copied because there is not enough space left in ") +
               folder + QStringLiteral(".");
    // Errors without a wording of their own end here, with the system's text decoded from the
    // local 8-bit encoding.
    return name + QStringLiteral(" could not be copied: ") + QString::fromLocal8Bit(error.message()) +
           QStringLiteral(".");
}

} // namespace

// Hands the menu the object its profile commands work on. Until this has run, those commands that
// need it return at once. Both connections feed `changed`, so a new list of recent profiles and a
// switch of the person each refresh the menu.
void MainMenu::setProfiles(Profiles* profiles)
{
    m_profiles = profiles;
    connect(profiles, &Profiles::recentProfilesChanged, this, &MainMenu::changed);
    connect(&m_library, &Library::personChanged, this, &MainMenu::changed);
}

// Builds the rows for the recent profiles, each with a name and whether it is the open one. Names
// count as the same when their slugs are equal, so the open profile is not listed a second time
// under another spelling.
QVariantList MainMenu::recentProfiles() const
{
    QVariantList rows;
    QStringList names = m_library.recentProfiles();
    // The profile open since the start was never opened through a command that notes it: it is
    // listed all the same, first, as the one in use.
    const QString open = m_library.person();
    if (m_library.profileOpen() && !open.trimmed().isEmpty() &&
        std::none_of(names.cbegin(), names.cend(),
                     [&](const QString& name) { return slugify(name) == slugify(open); }))
        names.prepend(open);
    // Before setProfiles has run no row is marked as open, though the names are still listed.
    for (const QString& name : std::as_const(names))
        rows.append(QVariantMap{{QStringLiteral("name"), name},
                                {QStringLiteral("open"), m_profiles && m_profiles->isOpenProfile(name)}});
    return rows;
}

// Leaves nothing of the former profile's playback or selection behind. The selection is cleared
// even when guard() says no and the player is left alone.
void MainMenu::resetPlaylist()
{
    if (guard())
        m_app.player()->closePlaylist();
    m_app.clearSelection();
}

// Asks for a name and then makes the profile. The work happens in the answer's callback, so this
// method itself changes nothing.
void MainMenu::newProfile()
{
    if (!m_profiles)
        return;
    QString informative = QStringLiteral(
        "A profile is one person's tags, readings, people and trained heads, kept together and "
        "published to its own folder on the shares. A new profile starts empty.");
    const qsizetype tagCount = m_library.plainTags().size();
    // The sentence about existing tags is added only when there are any, and verb and noun follow
    // the count: 1 gives "Your 1 tag stays with … and comes back", 3 gives "Your 3 tags stay with
    // … and come back".
    if (tagCount != 0)
        informative += QStringLiteral(" Your ") + QString::number(tagCount) + u' ' +
                       countWord(tagCount, QStringLiteral("tag stays"), QStringLiteral("tags stay")) +
                       QStringLiteral(" with ") + quoted(m_library.person()) +
                       countWord(tagCount, QStringLiteral(" and comes back"), QStringLiteral(" and come back")) +
                       QStringLiteral(" when you choose it again.");
    const DialogRequests::Alert alert{.message = QStringLiteral("New Profile"),
                                      .informativeText = informative,
                                      .confirmTitle = QStringLiteral("OK"),
                                      .field = QString(),
                                      .fieldWidth = 240};
    // The answer may arrive after the menu is gone. The callback holds a QPointer, which turns
    // null then, and checks it before touching a member.
    QPointer<MainMenu> self(this);
    m_app.dialogs()->ask(alert, [self](std::optional<QString> answer) {
        if (!self || !answer)
            return;
        // No answer means the question was cancelled. A name of only spaces and tabs is treated
        // the same way, without a notice.
        const QString name = trimmedHorizontally(*answer);
        if (name.isEmpty())
            return;
        // A taken name ends the command after the notice; the question is not asked again.
        if (self->m_profiles->hasProfile(name)) {
            self->m_app.showNotice(QStringLiteral("That name is taken"),
                                   QStringLiteral("A profile is already called ") + quoted(name) +
                                       QStringLiteral(". Choose another name."));
            return;
        }
        // The profile is created before the playlist and selection are reset, and the exchange
        // with the shares starts last, when the new profile is in place. Its empty callback means
        // the end of that exchange is not announced from here.
        self->m_profiles->newProfile(name);
        self->resetPlaylist();
        self->m_profiles->shares().syncWithShares([] {});
    });
}

// Offers the local profiles together with those found on the shares. The list is put together only
// when sharedPeople calls back, so the question can appear some time after the click.
void MainMenu::openProfile()
{
    if (!m_profiles)
        return;
    QPointer<MainMenu> self(this);
    m_profiles->shares().sharedPeople([self](const QList<SharePerson>& people) {
        if (!self)
            return;
        const Library& library = self->m_library;
        // Slugs of the local profiles, against which the people on the shares are compared:
        // someone known here is listed once, as local.
        QSet<QString> local;
        for (const QString& name : library.profiles())
            local.insert(slugify(name));
        QStringList names = library.profiles();
        QStringList labels;
        for (const QString& name : std::as_const(names))
            labels.append(name + QStringLiteral("  —  on this computer"));
        // `names` and `labels` must grow in step, because the chosen row is an index into both.
        // With two local profiles and one from the shares, row 2 is the one from the shares.
        // Hidden profiles are matched by slug too.
        for (const SharePerson& person : people) {
            const QString slug = slugify(person.name);
            if (local.contains(slug) || library.hiddenProfiles().contains(slug))
                continue;
            names.append(person.name);
            labels.append(person.name + QStringLiteral("  —  found on your shares"));
        }
        if (names.isEmpty()) {
            self->m_app.showNotice(
                QStringLiteral("No profiles yet"),
                QStringLiteral("File ▸ New Profile makes one. It is kept on this computer and "
                               "published to your shares for the other devices."));
            return;
        }
        self->chooseProfile(
            QStringLiteral("Open Profile"),
            QStringLiteral("Opening a profile keeps the profile you are in where it is — its tags "
                           "stay in its own folder and come back when you choose it again."),
            labels, [self, names](std::optional<int> index) {
                // The index is checked against the captured copy of the names, the same list the
                // labels were made from.
                if (self && index && *index >= 0 && *index < names.size())
                    self->openProfileNamed(names.at(*index));
            });
    });
}

// Turns the dialog's text answer into a row number for `chosen`. "2" becomes 2; a cancelled
// question, text that is no number and a negative number all become nullopt. The upper bound is
// left to the caller, who knows the list.
void MainMenu::chooseProfile(const QString& message, const QString& informativeText,
                             const QStringList& labels, std::function<void(std::optional<int>)> chosen)
{
    const DialogRequests::Alert alert{.message = message,
                                      .informativeText = informativeText,
                                      .confirmTitle = QStringLiteral("Open"),
                                      .choices = labels};
    m_app.dialogs()->ask(alert, [chosen = std::move(chosen)](std::optional<QString> answer) {
        bool ok = false;
        const int index = answer ? answer->toInt(&ok) : -1;
        chosen(ok && index >= 0 ? std::optional<int>(index) : std::nullopt);
    });
}

void MainMenu::openProfileNamed(const QString& name)
{
    // Choosing the profile that is already open must not close its playlist, so this check comes
    // before the reset.
    if (!m_profiles || m_profiles->isOpenProfile(name))
        return;
    // The playlist is closed while the old profile is still open. The rows are rebuilt only in the
    // callback, after openProfile has reported back.
    resetPlaylist();
    QPointer<MainMenu> self(this);
    m_profiles->openProfile(name, [self] {
        if (self && self->guard())
            self->m_app.player()->rebuildRows();
    });
}

// Runs in two steps, each started from the callback of the one before: first the folders on the
// shares, then the tags written into them. The list that the first step hands over is not used.
void MainMenu::publishNow()
{
    if (!m_profiles)
        return;
    QPointer<MainMenu> self(this);
    ShareExchange& shares = m_profiles->shares();
    shares.createShareFolders([self, &shares](const QStringList&) {
        if (!self)
            return;
        shares.publishShareTags([self](const PublishResult& result) {
            if (!self)
                return;
            // One line for each share, written ones first and those with a note after them. The
            // notes alone decide the title, so a publish that reached one share and failed on
            // another is headed "Some shares were not written". With neither kind there was
            // nothing to publish.
            QStringList lines;
            for (const auto& [share, count] : result.written)
                lines.append(QStringLiteral("✓ ") + share + QStringLiteral(": ") + QString::number(count) +
                             QStringLiteral(" videos"));
            for (const auto& [share, note] : result.notes)
                lines.append(QStringLiteral("✗ ") + share + QStringLiteral(": ") + note);
            const QString detail =
                lines.isEmpty()
                    ? QStringLiteral("This profile has no tags on any mounted share, so there was "
                                     "nothing to publish.")
                    : lines.join(QStringLiteral("\n\n"));
            self->m_app.showNotice(result.notes.isEmpty() ? QStringLiteral("Tags published")
                                                          : QStringLiteral("Some shares were not written"),
                                   detail);
        });
    });
}

void MainMenu::exportProfile()
{
    if (!m_library.profileOpen())
        return;
    // Name and folder are fixed before the dialog opens, so the export still concerns this profile
    // if another one is opened while the dialog is up.
    const QString person = m_library.person();
    const QString source = ProfileBundle::bundlePath(person, m_library.support());
    QPointer<MainMenu> self(this);
    m_app.dialogs()->chooseSaveLocation(
        QStringLiteral("Export Profile"), person + QLatin1String(ProfileBundle::bundleExtension),
        QDir::homePath(), [self, person, source](std::optional<QString> target) {
            if (!self || !target || target->isEmpty())
                return;
            // The folder may be large and the place a share: copied off the GUI thread.
            runShareWork([self, person, source, target = *target] {
                // The worker uses only values copied into the lambda. The outcome goes through
                // postBack, which supplies the menu as a reference, and the notice is shown there
                // and not from the worker.
                const std::optional<QString> failure = copyFolder(source, target);
                postBack(self, [person, target, failure](MainMenu& menu) {
                    if (failure)
                        menu.m_app.showNotice(QStringLiteral("Could not export the profile"), *failure);
                    else
                        menu.m_app.showNotice(
                            QStringLiteral("Profile exported"),
                            QStringLiteral("A complete copy of ") + quoted(person) +
                                QStringLiteral(" — tags, readings, people, trained heads — is at ") + target +
                                QStringLiteral("."));
                });
            });
        });
}

// Closes the open profile, asking first only when it has tags.
void MainMenu::closeProfile()
{
    if (!m_profiles)
        return;
    const qsizetype tagCount = m_library.plainTags().size();
    QPointer<MainMenu> self(this);
    // Shared by the direct way and the confirmed one. It holds its own guarded pointer because the
    // second way runs after this method has returned.
    auto close = [self] {
        if (!self)
            return;
        self->m_profiles->closeProfile();
        self->resetPlaylist();
    };
    if (tagCount == 0) {
        close();
        return;
    }
    const DialogRequests::Alert alert{
        .message = QStringLiteral("Close ") + quoted(m_library.person()) + QStringLiteral("?"),
        .informativeText =
            QStringLiteral("Its ") + QString::number(tagCount) + u' ' +
            countWord(tagCount, QStringLiteral("tag"), QStringLiteral("tags")) +
            QStringLiteral(", readings and people stay in their own folder and come back when "
                           "you open it. The player keeps working; tagging is off until a profile "
                           "is open."),
        .confirmTitle = QStringLiteral("Close Profile")};
    m_app.dialogs()->ask(alert, [close](std::optional<QString> answer) {
        // For a question without a field, having an answer is itself the confirmation; its text is
        // not looked at.
        if (answer)
            close();
    });
}

// Collects what other devices left on the shares and reports the outcome in one notice, even when
// nothing came in.
void MainMenu::checkOtherDevices()
{
    if (!m_profiles)
        return;
    QPointer<MainMenu> self(this);
    ShareExchange& shares = m_profiles->shares();
    shares.collectShareTags([self, &shares](const ShareExchange::CollectOutcome& outcome) {
        if (!self)
            return;
        QString detail = outcome.applied != 0
                             ? QStringLiteral("Took in ") + QString::number(outcome.applied) +
                                   QStringLiteral(" entries from your other devices.")
                             : QStringLiteral("Nothing new since the last merge.");
        // Notes are added whatever the count is: with 0 entries applied and one note, the notice
        // reads "Nothing new since the last merge." followed by the "Left out" part. The same
        // notes are passed to markReported, as this notice names them.
        if (!outcome.notes.isEmpty()) {
            detail += QStringLiteral("\n\nLeft out:\n") + outcome.notes.join(QLatin1Char('\n'));
            shares.markReported(outcome.notes);
        }
        self->m_app.showNotice(QStringLiteral("Merge finished"), detail);
    });
}

} // namespace brc
