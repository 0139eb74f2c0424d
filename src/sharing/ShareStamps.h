#pragma once
// When, and on which device, a person last changed each video's list of tags. Every device keeps
// these stamps for the open profile and publishes them beside its tags file, so that a collect
// takes another device's list only when it is newer than the one held here, and a list taken in
// keeps the stamp of the edit it came from: an echo is never newer than its source, and every
// device settles on the same list. A stamp is a time, but an edit is always stamped after the
// list it replaces (editStampAt), so that an edit made after another was seen wins whatever the
// two devices' clocks say.
//
// On the shares the stamps sit in "stamps-<device slug>.json" beside "tags-<device slug>.json":
// an object from path inside the share to {"at": seconds since 1970, "by": device slug, "tags":
// [...]}, whole in itself. A reader that knows nothing of them reads the tags file as before.

#include "library/TagStore.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

struct evp_md_ctx_st; // OpenSSL's digest state

namespace brc {

class Library;

struct ListStamp {
    double at = 0; // seconds since 1970; 0: not known (older than any edit)
    QString by;    // slug of the device the edit was made on
    bool operator==(const ListStamp&) const = default;
};

struct StampedList {
    QStringList tags; // empty: the video's tags were taken off
    ListStamp stamp;
    // Of a removal kept here: it took off a list this device held (made here, or taken in over
    // such a list). Only those are kept and published again: a removal of a video this device
    // never had a list for takes nothing off, and another device could name any number of them.
    // Kept in the store here, not in the files on the shares.
    bool tookOff = false;
    bool operator==(const StampedList&) const = default;
};

// By video key (share, "/", path inside the share).
using StampedStore = QHash<QString, StampedList>;

// Whether `a` is the newer of the two. Equal times are told apart by the device slug, then by the
// lists themselves, so that every device picks the same one.
bool isNewer(const StampedList& a, const StampedList& b);

// An edit made here is stamped with this device's clock, but never earlier than just after the
// list it replaces: a device whose clock runs behind still makes an edit newer than the one it
// saw, and one whose clock runs ahead does not outrank the edits made after its own. Two edits
// that did not see each other are ordered by their stamps (isNewer), the same on every device.
// Never later than latestStampAt, which every reader takes.
inline constexpr double stampStep = 0.001; // seconds an edit is stamped after the list it replaces
double editStampAt(double now, double replacedAt);
// Stamps read from another device later than this (the year 3000) are refused, by this build and
// the builds before it. So that an edit made after any stamp taken in can still be stamped after
// it within that bound, a stamp later than `latestLeadingStampAt` (the year 2900, which no clock
// in use comes near) is taken only as the follow-up of a stamp known here: at most
// `followUpSeconds` after a stamp held here or taken in with it, as the edits made after one are.
// Whatever stamp is taken, the edits that follow it have the room of a century before the bound.
// A stamp more than `farAheadSeconds` ahead of this device's clock is taken, and told.
inline constexpr double latestStampAt = 32'503'680'000;
inline constexpr double latestLeadingStampAt = 29'348'006'400;
inline constexpr double followUpSeconds = 60;
inline constexpr double farAheadSeconds = 24 * 3600;

// The tags file a stamps file on a share was written with: its size and SHA-256 (hex). A stamps
// file whose pair is not the tags file beside it belongs to another write (a program that knows
// nothing of stamps wrote the tags file since, or the tags file of this write has not landed yet).
// It travels as the member "." (never a path inside a share) shaped as a list with its stamp, so
// that a reader that does not know it passes it over as a path it refuses:
// ".": {"at": 0, "by": "", "tags": [], "pair": {"bytes": 1234, "sha256": "…"}}.
struct StampsPair {
    qint64 bytes = 0;
    QString sha256;
    bool operator==(const StampsPair&) const = default;
};
inline constexpr auto stampsPairMember = ".";
StampsPair stampsPairOf(const QByteArray& tagsFileBytes);

// The pair of a tags file taken from its bytes as they are written, so that a large file need not
// be held whole in memory to be named.
class StampsPairDigest {
public:
    StampsPairDigest();
    ~StampsPairDigest();
    StampsPairDigest(const StampsPairDigest&) = delete;
    StampsPairDigest& operator=(const StampsPairDigest&) = delete;

    void add(const char* data, size_t size);
    // The pair of every byte added so far.
    StampsPair pair() const;

private:
    evp_md_ctx_st* m_context;
    qint64 m_bytes = 0;
};

// The form of the stamps file on a share (keys are paths inside the share) and of the record kept
// in each profile's folder here (whole video keys); with `pair`, its member comes first.
QByteArray encodeStampedStore(const StampedStore& store, qsizetype keyPrefix = 0,
                              const std::optional<StampsPair>& pair = std::nullopt);
// Written as it is encoded, without a second copy of a large store in memory; none on success,
// else why not.
std::optional<QString> writeStampedStore(const QString& path, const StampedStore& store,
                                         qsizetype keyPrefix = 0,
                                         const std::optional<StampsPair>& pair = std::nullopt);
// One entry of a stamps file as it is written: its key as the file names it, the list and its
// stamp.
struct StampedFileEntry {
    std::u16string_view key;
    const QStringList* tags = nullptr;
    const ListStamp* stamp = nullptr;
    bool tookOff = false; // written as "tookOff": true (the store here only)
};
// The stamps file of entries already in code-point order of their keys, for a writer that puts it
// together from several stores without copying them into one; as writeStampedStore.
std::optional<QString> writeStampedFile(const QString& path, std::span<const StampedFileEntry> entries,
                                        const std::optional<StampsPair>& pair);
// The same file in two steps, for a writer that encodes the entries while the tags file that the
// pair names is still being made: the entries' members (no braces, no pair), then the file of
// those members behind the pair. The bytes are those of the call above; members that could not be
// encoded (a stamp that is not a number) fail the write as the call above does.
std::optional<QByteArray> encodeStampedEntryMembers(std::span<const StampedFileEntry> entries);
std::optional<QString> writeStampedFile(const QString& path, const std::optional<QByteArray>& entryMembers,
                                        const std::optional<StampsPair>& pair);
// Strict: an object whose every value is {"at": number, "by": text, "tags": [texts]}, with
// "tookOff": true or false where the store here marks a removal.
std::optional<StampedStore> decodeStampedStore(const QByteArray& bytes);

// The stamps of the open profile, kept in "share-stamps.json" of the profile's folder. Used on the
// GUI thread; stampsOf may be called from any thread (the writer of the share files).
class ShareStamps final {
public:
    static constexpr auto fileName = "share-stamps.json";

    explicit ShareStamps(Library& library);

    // The clock edits are stamped with (seconds since 1970); the system clock unless set.
    void setClock(std::function<double()> clock);
    double now() const { return m_clock(); }

    // Stamps every list of the open profile that differs from what was last known of it as an
    // edit made now on this device; stored at the next flush. Runs at every change of the tags.
    void observe();
    // A list taken in from another device, with the stamp it came with; stored at the next flush.
    // A removal is taken only where it takes off a list held here, or follows a removal kept here;
    // false when there was nothing to take off, and nothing is stored.
    bool take(const QString& key, const QStringList& tags, const ListStamp& stamp);
    // Drops the removals kept from before they were held to that (another device's removals of
    // videos this device may never have had a list for); those stamped by this device
    // (`ownDevices`: its slug now and its former ones) are its own edits, and stay.
    void settleRemovals(const QSet<QString>& ownDevices);
    // How a flush ended.
    enum class Flush {
        done,    // written, or nothing to write
        waiting, // held back until tags.json holds what the store holds
        failed,  // a write failed: told (once) through the library, kept here to be written again
    };
    // Writes the stamps to the profile's folder when they changed, but not while a save of
    // tags.json is on the way or the last one failed (they wait for one that succeeds); also done
    // before another profile is bound. Stamps of a profile closed before they could be written
    // are written with them.
    Flush flush();
    // What is known of a video of the open profile.
    std::optional<StampedList> recordOf(const QString& key) const;
    // The stamps of a profile (by slug): the open one's as held, another's as last stored.
    StampedStore stampsOf(const QString& slug) const;

    // When the stored stamps were missing or damaged, the lists held here start with no stamp
    // (older than any edit); those this device published keep the stamps they were published
    // with, taken back from its stamps file on each share. Any thread.
    // Whether `share` is still to be taken back from for the open profile (by slug).
    bool awaitsShare(const QString& slug, const QString& share) const;
    // `published`: this device's stamps file of the profile on `share` (by video key; empty when
    // it has none).
    void restorePublished(const QString& slug, const QString& share, const StampedStore& published);

private:
    void bind();
    // Writes what is unsaved, whatever tags.json holds.
    Flush write();
    // Writes one profile's stamps, telling the library how it went; whether they were written.
    bool save(const QString& slug, const StampedStore& records);
    QString pathOf(const QString& slug) const;
    // Reads the stored stamps of the open profile; none when they must be rebuilt.
    std::optional<StampedStore> readStored(const QString& slug);

    Library& m_library;
    const QString m_support;
    std::function<double()> m_clock;
    QUuid m_context;
    QString m_slug;
    mutable QMutex m_mutex; // guards what follows against the share threads
    StampedStore m_records;
    bool m_unsaved = false;
    bool m_rebuilt = false;         // the records were rebuilt from the lists held here
    QSet<QString> m_restoredShares; // of a rebuild: the shares taken back from
    bool m_keptAside = true;        // false: the damaged file could not be copied aside: left as it is
    // By slug: the stamps of profiles closed while their write was failing, to be written still.
    QHash<QString, StampedStore> m_unwritten;
};

} // namespace brc
