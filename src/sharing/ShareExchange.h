#pragma once
// The exchange of the open profile's tags with the other devices, through the shares: making the
// profile's folder on them, taking in what the other devices published (collecting), adopting
// the published tags of a profile that has none here (catch-up), reading any profile's tags, and
// listing the profiles found on the shares. Publishing itself is the library's; this installs
// its writer (ShareTagsWriter).
//
// Lives on the GUI thread. File work runs on share threads (ShareWork.h) and each result comes
// back to the GUI thread, where it is applied only while the profile it was made for is still
// open (the library's profile context is unchanged).

#include "ShareFiles.h"
#include "ShareMarks.h"
#include "SharePerson.h"
#include "ShareStamps.h"
#include "library/MetadataFacts.h"
#include "library/SharePublisher.h"
#include "library/TagStore.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

namespace brc {

class Library;
class MountTable;
class ShareTagsWriter;

class ShareExchange final : public QObject {
    Q_OBJECT
public:
    // Installs the share writer into the library. Volumes come from `table`, or from the
    // process's mount table when none is given.
    explicit ShareExchange(Library& library, std::shared_ptr<MountTable> table = {},
                           QObject* parent = nullptr);
    ~ShareExchange() override;

    // How long after an edit its stamp waits to be written with those of the edits that follow.
    static constexpr int stampsSaveDelayMs = 2000;
    // How long after a failed write of the stamps it is tried again.
    static constexpr int stampsRetryDelayMs = 10000;
    void setStampsRetryDelay(int ms) { m_stampsRetry.setInterval(ms); }

    Library& library() const { return m_library; }
    ShareMarks& marks() const { return *m_marks; }
    ShareStamps& stamps() const { return *m_stamps; }
    // The volumes that are there now.
    ShareVolumes volumes() const;

    // This device's tags file of the open profile, relative to a share root.
    QString shareTagsPath() const;
    // The open profile's tags of videos on shares, by share.
    share::ShareGrouping groupTagsByShare() const;
    // Whether `name` is the open profile (same slug); with none open, no name is.
    bool isCurrentProfile(const QString& name) const;

    // Makes the open profile's folder on every network share; hands over the shares where it
    // exists now (none with no profile open).
    void createShareFolders(std::function<void(const QStringList&)> done);
    // Clears what killed publishes of this device left on the network shares
    // (clearOwnLeftoversOnShares), on a share thread; `done` is called back once it has.
    void clearOwnLeftovers(std::function<void()> done = {});

    struct CollectOutcome {
        int applied = 0;   // entries taken in (one that leaves a video's list as it was counts)
        QStringList notes; // files skipped, entries refused
    };
    // Takes in the tags files of the other devices that changed since they were last taken in,
    // from every mounted network share and every share the open profile's videos lie on. A stamped
    // entry replaces this device's list of that video only when its stamp is newer (and is taken
    // at all only as reviewStamps allows); an entry without a stamp replaces it always (an empty
    // list takes its tags off), but from a share never merged from before only fills in a video
    // that has no tags here. A removal of a video that has no list here is passed over. Saves the
    // tags once when they changed. Nothing with no profile open, or when another profile was opened
    // meanwhile.
    void collectShareTags(std::function<void(const CollectOutcome&)> done);
    // When the open profile has no tags: adopts what every device published of it.
    void catchUpFromShares(std::function<void()> done);
    // Catch-up, share folders, collect, publish, each only while the same profile stays open.
    void syncWithShares(std::function<void()> done);
    // Publishes through the library (one publish at a time).
    void publishShareTags(std::function<void(const PublishResult&)> done);
    // At quit: writes this device's files at once when the tags are unpublished, waiting at most
    // `timeoutMs`; then stops every wait for shares. True when the files were written in time.
    bool publishAtQuit(int timeoutMs);

    // Every device's published tags of a profile, from every mounted volume, merged.
    void fetchPublishedTags(const QString& profile, std::function<void(const TagStore&)> done);
    // The profile's tags.json here, or its published tags when that holds none; the live tags for
    // the open profile.
    void tagsOfProfile(const QString& profile, std::function<void(const TagStore&)> done);
    // The profile's readings.json here; the live readings for the open profile.
    MetadataFacts readingsOfProfile(const QString& profile) const;
    // The profiles published on the mounted network shares and the open profile's shares.
    void sharedPeople(std::function<void(const QList<SharePerson>&)> done);

    // The share workers of the profile operations, over every mounted volume. A moved folder's
    // profile file names `newName` after.
    void moveFolderOnShares(const QString& from, const QString& to, const QString& newName,
                            std::function<void(const QStringList&)> done);
    void removeFolderOnShares(const QString& folder, std::function<void(const FolderRemoval&)> done);
    void renameDeviceFiles(const QString& from, const QString& to,
                           std::function<void(const QStringList&)> done);

    // Passes on the notes not reported before (troubleFound) and answers them.
    QStringList reportTrouble(const QStringList& notes);
    // Counts them as reported (a command that shows them itself).
    void markReported(const QStringList& notes);
    // Passes on, once per share, that a publish left videos out of a share's file (share, what to
    // tell; publishedInPart).
    void tellLeftOut(const QList<std::pair<QString, QString>>& leftOut);
    // How many videos this device's file on a share may name (share::maxEntriesPerFile unless set).
    void setMaxEntriesPerFile(qsizetype count);

signals:
    // Files on the shares that were skipped, or entries left out; each note once per run.
    void troubleFound(const QStringList& notes);
    // This device's file on a share names only part of its videos there (leftOutOfShareText), each
    // share once per run.
    void publishedInPart(const QStringList& notes);

private:
    std::function<ShareVolumes()> volumeSource() const;
    // Writes the stamps when tags.json holds what they name: at once, once the save on the way
    // has ended, or again a moment after a write that failed (told by the library); then records
    // the merge marks that waited for them.
    void saveStamps();
    void recordWaitingMarks();
    void scanPeople(int retries, std::function<void(const QList<SharePerson>&)> done);

    Library& m_library;
    std::shared_ptr<MountTable> m_table;
    std::shared_ptr<ShareMarks> m_marks;
    std::shared_ptr<ShareStamps> m_stamps;
    // Stamps are written a moment after the last edit of a run of edits, and when the exchange
    // ends, not once per click; a publish reads them from memory.
    QTimer m_stampsSave;
    QTimer m_stampsRetry;
    bool m_stampsAwaitSave = false; // saveStamps runs again when the saves on the way have ended
    // Marks of collects whose lists are in tags.json, recorded once the stamps naming them are.
    struct WaitingMarks {
        QUuid context;
        QString slug;
        ShareMarks::MergeMarks marks;
    };
    std::vector<WaitingMarks> m_marksAfterStamps;
    std::shared_ptr<ShareTagsWriter> m_writer;
    QSet<QString> m_reported;
    QSet<QString> m_toldLeftOut;
};

} // namespace brc
