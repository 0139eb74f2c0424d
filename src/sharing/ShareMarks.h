#pragma once
// What this device remembers about the shares, in "share-marks.json" of the support folder:
//
// - per profile and share, the other devices' tags files already taken in (each with the time
//   and size it had), so that a file is taken in again only when it changed, whichever profile
//   was open meanwhile and whether or not the share was mounted at the last collect; a share
//   with no record yet has never been merged from;
// - per profile, the shares whose tags file of this device still names tagged videos, so that a
//   publish goes back to a share that no tagged video names any more and writes its removals;
// - the device names this device published under before, whose files are its own and never
//   another device's.
//
// One object per support folder, shared by the threads that publish and collect; every change is
// written at once. A file that cannot be read, is too large or does not decode is kept aside (and
// told once, takeProblem) and the marks start empty, which makes the next collect from each share
// careful rather than wrong.

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

namespace brc {

class ShareMarks {
public:
    static constexpr auto fileName = "share-marks.json";

    struct FileMark {
        double modified = 0; // seconds since 1970
        qint64 size = 0;
        bool operator==(const FileMark&) const = default;
    };
    // tags file name → its mark
    using FileMarks = QHash<QString, FileMark>;
    // share name → the files taken in from it
    using MergeMarks = QHash<QString, FileMarks>;

    explicit ShareMarks(QString supportFolder);

    // The marks of one profile (by slug).
    MergeMarks merged(const QString& slug) const;
    // Replaces the marks of the shares named in `update`, keeping those of other shares.
    void recordMerged(const QString& slug, const MergeMarks& update);

    // The shares on which this device's file of the profile names tagged videos.
    QSet<QString> holding(const QString& slug) const;
    void setHolding(const QString& slug, const QString& share, bool holds);

    // Slugs of the names this device published under before.
    QSet<QString> formerDevices() const;
    // The device slug changed from `from` to `to`: `from` becomes a former name, `to` is this
    // device's own again.
    void noteDeviceRenamed(const QString& from, const QString& to);

    // Why the file was kept aside at start, once; empty when it was read (or missing).
    QString takeProblem();

    // A profile's folder on the shares moved to another slug, or is gone.
    void renameProfile(const QString& from, const QString& to);
    void forgetProfile(const QString& slug);

private:
    struct ProfileMarks {
        MergeMarks merged;
        QSet<QString> holding;
    };
    void load();
    void keepAside();
    void save();

    QString m_path;
    mutable QMutex m_mutex;
    QHash<QString, ProfileMarks> m_profiles;
    QSet<QString> m_formerDevices;
    QString m_problem;
};

} // namespace brc
