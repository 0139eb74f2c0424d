#pragma once
// The one writer of tags.json files, on a thread of its own, so that a tag edit never waits for
// the disk on the GUI thread.
//
// The GUI thread hands it an immutable snapshot of the store (a copy of the shared table costs
// nothing), or, once the writer holds the store of that file, only the entries edited
// since: the writer keeps its own copy of the store up to date with them, so the GUI thread's
// table is never shared with the writer while the user edits (sharing it would make the next
// edit copy the whole table). The writer starts at once; what is handed over while it writes is
// folded into what waits for the same file, so a burst of edits costs one more write, not one
// per edit. Files are written in the order they were handed over, each whole or not at all
// (writeFileAtomically). How each write ended waits in takeOutcomes until the GUI thread takes
// it; `outcomesWaiting` is called (on the writer's thread) after each one, so that the GUI thread
// learns of every write that ended without waiting for it. Each handing over gets a ticket: an
// outcome names the last ticket its write holds, and every handing over up to it has ended then.

#include "JsonFile.h"
#include "TagTable.h"

#include <QList>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace brc {

class TagStoreWriter {
public:
    // Writes the store to the path; the failure's text, or none.
    using Write = std::function<std::optional<QString>(const QString& path, const TagTable& store)>;

    // How one write ended. `generation` is the one the snapshot was handed over with.
    struct Outcome {
        QString path;
        quint64 generation = 0;
        quint64 ticket = 0; // the last handing over the write holds
        std::optional<QString> failure;
        std::optional<FileStamp> stamp; // the file's stamp right after a write that succeeded
    };

    explicit TagStoreWriter(std::function<void()> outcomesWaiting, Write write = defaultWrite());
    // Finishes every write handed over first: quitting never loses an edit.
    ~TagStoreWriter();
    TagStoreWriter(const TagStoreWriter&) = delete;
    TagStoreWriter& operator=(const TagStoreWriter&) = delete;

    // Hands the whole store over; what waits for the same path is dropped. Returns its ticket.
    quint64 submit(const QString& path, TagTable snapshot, quint64 generation);
    // Hands over the entries edited since the last handing over for `path` (an empty list: the
    // entry is gone). Only after a whole store was handed over for that path. Returns its ticket.
    quint64 submitEdits(const QString& path, TagTable edits, quint64 generation);
    // Blocks until every snapshot handed over is written.
    void wait();
    // The outcomes since the last call, in the order the writes ended.
    QList<Outcome> takeOutcomes();
    // Whether a write is waiting or running.
    bool busy() const;

    static Write defaultWrite();

private:
    struct Job {
        QString path;
        std::optional<TagTable> whole;
        TagTable edits;
        quint64 generation = 0;
        quint64 ticket = 0;
    };
    quint64 hand(Job job);
    void run();

    const std::function<void()> m_outcomesWaiting;
    const Write m_write;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    quint64 m_tickets = 0; // the last ticket given
    QList<Outcome> m_outcomes;
    // The writer thread's own copy of the store of m_storePath, edits applied.
    QString m_storePath;
    TagTable m_store;
    std::thread m_thread; // last: started once everything it uses exists
};

} // namespace brc
