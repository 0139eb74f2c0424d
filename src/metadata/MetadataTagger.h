#pragma once
// The model behind the "Tag from Metadata" sheet. Given one folder it lists the videos in it,
// dates them and works out a plan: for every rule (folder, year, month, camera, quality, city,
// country) which values each video would receive, how many videos receive one and which values
// occur. On request it reads each file's own metadata for the camera, quality and place rules,
// and it applies the chosen rules as readings of the videos in one batch that one undo reverts.
//
// Lives on the GUI thread. Listing, dating, reading and planning run off it; results come back
// as queued calls and are published only while the work that produced them is still current (a
// new scan or stop makes all earlier work stale). Nothing reaches the library before apply.

#include "FileMetadata.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace brc {

class Library;

class MetadataTagger final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(int phaseDone READ phaseDone NOTIFY phaseChanged)
    Q_PROPERTY(int phaseTotal READ phaseTotal NOTIFY phaseChanged)

public:
    // The rules, in their order of declaration.
    enum class Rule { folder, year, month, camera, quality, city, country };
    Q_ENUM(Rule)
    using Rules = QSet<Rule>;
    using Metadata = FileMetadata;

    static constexpr int ruleCount = 7;
    static const std::array<Rule, ruleCount>& allRules();
    // "folder", "year", … as stored and shown to the views.
    static QString ruleName(Rule rule);
    static std::optional<Rule> ruleFromName(const QString& name);
    // {folder, year}: the rules a new tagger and the sheet start with.
    static const Rules& defaultRules();
    // Whether the rule's values come from reading the file itself (camera, quality, city,
    // country) rather than from its path and dates.
    static bool needsDetails(Rule rule);

    struct Phase {
        enum class Kind { walking, dating, reading, failed, idle, done };
        Kind kind = Kind::idle;
        int done = 0;    // walking: videos found; dating and reading: files finished
        int total = 0;   // dating and reading
        QString message; // failed
        bool operator==(const Phase&) const = default;
    };

    // The values each rule gives one video; a rule that gives it nothing has no entry. Held in
    // place, as a plan holds one of these for every video.
    class RuleLists {
    public:
        RuleLists() = default;
        RuleLists(std::initializer_list<std::pair<Rule, QStringList>> lists)
        {
            for (const auto& [rule, values] : lists)
                insert(rule, values);
        }
        bool contains(Rule rule) const { return m_present & (1u << unsigned(rule)); }
        // The rule's values; none when it gives the video nothing.
        const QStringList& value(Rule rule) const { return m_lists[size_t(rule)]; }
        void insert(Rule rule, QStringList values)
        {
            m_lists[size_t(rule)] = std::move(values);
            m_present |= quint8(1u << unsigned(rule));
        }
        bool operator==(const RuleLists&) const = default;

    private:
        std::array<QStringList, ruleCount> m_lists;
        quint8 m_present = 0;
    };

    struct Plan {
        QString root;
        int videos = 0;
        QHash<Rule, int> hits;          // videos that receive at least one value
        QHash<Rule, int> distinct;      // different values
        QHash<Rule, QStringList> names; // the different values in code-point order
        // Per planned video (full path), the values each rule gives it; a rule that gives it
        // nothing has no key.
        QHash<QString, RuleLists> detail;
        bool readDetails = false; // camera, quality and place values are in
        bool operator==(const Plan&) const = default;
    };

    struct Result {
        int files = 0;   // videos whose readings grew
        int tags = 0;    // readings added
        int leftOut = 0; // values beyond what a video may hold (TagLimits.h), not added
        bool operator==(const Result&) const = default;
    };

    // Why apply wrote nothing.
    enum class ApplyError { noPlan, noProfile };
    static QString describe(ApplyError error);

    explicit MetadataTagger(QObject* parent = nullptr);
    ~MetadataTagger() override;

    const Phase& phase() const { return m_phase; }
    QString phaseName() const;
    int phaseDone() const { return m_phase.done; }
    int phaseTotal() const { return m_phase.total; }
    const std::optional<Plan>& plan() const { return m_plan; }
    const std::optional<Result>& result() const { return m_result; }
    // The sheet clears the result after an undo.
    void setResult(const std::optional<Result>& result);
    const Rules& enabled() const { return m_enabled; }
    void setEnabled(const Rules& rules);

    // Plans the folder: lists its videos (and those of its subfolders when asked), leaves out
    // those whose video key is in `hidden`, dates the files not dated yet and publishes the plan.
    // Cancels the scan before it. Listings and dates are kept while the root stays the same.
    void scan(const QString& root, bool includeSubfolders, const QSet<QString>& hidden);
    // Ends the running scan or reading; nothing it finds afterwards is published. Phase idle.
    void stop();

    // Reads every planned video's own metadata (at most 6 files at a time) and, when the city or
    // country rule is enabled, its place names, and merges the values into the plan. Declines
    // (calling `done(false)` at once) without a plan, with a plan already read, with no videos,
    // or while walking, dating or reading. `done(merged)` runs on the GUI thread when the
    // reading has ended, merged true only when its values reached the plan; it never runs after
    // the tagger is gone.
    void readDetails(std::function<void(bool merged)> done);

    // Adds the values of the enabled rules to the videos' readings in the library, after one
    // undo snapshot labelled "auto-tag “<folder>”", and publishes the result. Refuses, taking no
    // snapshot, without a plan or while no profile is open.
    std::expected<Result, ApplyError> apply(const Rules& enabled, Library& library);

    // A file's date: the earlier of its creation (birth) and modification times, in UTC; none
    // when neither can be read.
    static std::optional<QDateTime> fileDate(const QString& path);

signals:
    void phaseChanged();
    void planChanged();
    void resultChanged();
    void enabledChanged();

private:
    void setPhase(const Phase& phase);
    void setPlan(std::optional<Plan> plan);
    void continueScan(quint64 generation, const QString& root, bool includeSubfolders,
                      const QSet<QString>& hidden);
    void dateAndPlan(quint64 generation, const QString& root);
    void publishPlan(quint64 generation, const QString& root);
    // Whether work of `generation` is stale: a newer scan or stop came, or the tagger is gone.
    // Safe on any thread.
    std::function<bool()> staleness(quint64 generation) const;

    Phase m_phase;
    std::optional<Plan> m_plan;
    std::optional<Result> m_result;
    Rules m_enabled;
    QStringList m_walked;
    // Grows with every scan and stop: work started under an older value publishes nothing.
    quint64 m_generation = 0;
    std::optional<QString> m_cacheRoot;
    QHash<bool, QStringList> m_walkCache;
    QHash<QString, QDateTime> m_dateCache;
    std::shared_ptr<std::atomic<quint64>> m_current; // m_generation, for worker threads
};

inline size_t qHash(MetadataTagger::Rule rule, size_t seed = 0)
{
    return ::qHash(int(rule), seed);
}

// ---- the pure steps of the tagger, for tests and benchmarks

// The video files under `root`, in listing order: hidden files and folders skipped, only files
// with a video extension, subfolders only when asked. Stops early (returning what it has) once
// `cancelled` answers true.
QStringList walkFolder(const QString& root, bool includeSubfolders,
                       const std::function<bool()>& cancelled = {});

// The plan of the folder, year and month rules over the walked videos.
MetadataTagger::Plan buildPlan(const QString& root, const QStringList& walked,
                               const QHash<QString, QDateTime>& dates);

// The plan with the camera, quality and (where read) city and country values of the files.
MetadataTagger::Plan mergeDetails(MetadataTagger::Plan plan, const QStringList& walked,
                                  const QHash<QString, FileMetadata>& results);

// What apply adds: for each planned video the values of the enabled rules (folder, year, month,
// camera, quality, country, city), merged after its existing readings ignoring case. The facts
// change only where something is new.
struct PlannedReadings {
    QHash<QString, QStringList> byKey; // the new reading list of each video that gains some
    MetadataTagger::Result result;
};
PlannedReadings planReadings(const MetadataTagger::Plan& plan, const MetadataTagger::Rules& enabled,
                             const QHash<QString, QStringList>& existing);

} // namespace brc
