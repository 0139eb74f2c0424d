#include "MetadataTagger.h"

#include "CountryNames.h"
#include "LimitedRun.h"
#include "PlaceIndex.h"
#include "PlaceNames.h"
#include "RuleValues.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/Support.h"
#include "library/TagKinds.h"
#include "library/TagLimits.h"
#include "library/TextOrder.h"
#include "library/VolumeMap.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace brc {

namespace {

// Files dated and read at once.
constexpr int fileWidth = 6;
// The dating phase is published once per this many files, and for the last.
constexpr int datingStride = 50;
// Files a dating worker takes at once.
constexpr qsizetype datingRun = 25;

// The rules in the order apply appends their values: country before city.
constexpr std::array<MetadataTagger::Rule, MetadataTagger::ruleCount> applyOrder{
    MetadataTagger::Rule::folder, MetadataTagger::Rule::year,    MetadataTagger::Rule::month,
    MetadataTagger::Rule::camera, MetadataTagger::Rule::quality, MetadataTagger::Rule::country,
    MetadataTagger::Rule::city};

// Adds a value list of a rule to a video's entry and to the rule's counts.
struct PlanTally {
    std::array<int, MetadataTagger::ruleCount> hits{};
    std::array<std::optional<QSet<QString>>, MetadataTagger::ruleCount> values;
    // The list each rule added last: the videos of one folder, year or camera share one list, whose
    // values need counting only once.
    std::array<QStringList, MetadataTagger::ruleCount> last;
    void add(MetadataTagger::RuleLists& entry, MetadataTagger::Rule rule, const QStringList& list)
    {
        entry.insert(rule, list);
        const size_t at = size_t(rule);
        hits[at] += 1;
        QSet<QString>& set = values[at] ? *values[at] : values[at].emplace();
        if (!list.isEmpty() && list.isSharedWith(last[at]))
            return;
        for (const QString& value : list)
            set.insert(value);
        last[at] = list;
    }
    void finish(MetadataTagger::Plan& plan) const
    {
        for (MetadataTagger::Rule rule : MetadataTagger::allRules()) {
            const size_t at = size_t(rule);
            if (!values[at])
                continue;
            plan.hits[rule] += hits[at];
            QStringList sorted(values[at]->cbegin(), values[at]->cend());
            std::sort(sorted.begin(), sorted.end(), codePointLess);
            plan.distinct.insert(rule, int(sorted.size()));
            plan.names.insert(rule, sorted);
        }
    }
};

// The local year and month of an instant. For instants from 1970 to 2038 this is libc's
// conversion, as Qt makes it, with the time zone read once by the caller (tzset): Qt reads the
// zone again for every date, a stat of /etc/localtime under a lock all threads share. Other
// instants are left to Qt, which treats them its own way.
std::pair<int, int> localYearAndMonth(const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    if (ms >= 0 && ms / 1000 <= std::numeric_limits<qint32>::max()) {
        const time_t seconds = time_t(ms / 1000);
        struct tm local {};
        if (::localtime_r(&seconds, &local))
            return {local.tm_year + 1900, local.tm_mon + 1};
    }
    const QDate day = date.toLocalTime().date();
    return {day.year(), day.month()};
}

// The values last worked out for a few keys, for keys that repeat from one video to the next;
// once it holds `capacity` keys, a new key's value is worked out every time it is asked for.
template <class Key, class Value, size_t capacity = 32> class RecentValues {
public:
    template <class Make> const Value& get(const Key& key, Make make)
    {
        for (const auto& [known, value] : m_values)
            if (known == key)
                return value;
        if (m_values.size() < capacity) {
            m_values.emplace_back(key, make());
            return m_values.back().second;
        }
        m_spare = make();
        return m_spare;
    }

private:
    std::vector<std::pair<Key, Value>> m_values;
    Value m_spare;
};

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.section(u'/', -1);
}

// The city and country of every result that holds a position. Done once the files are read, so
// that the readers never wait for the place index while it is built.
void namePlaces(QHash<QString, FileMetadata>& results, bool wantCity)
{
    // Videos taken at one place state it in the same words: each text is parsed and looked up
    // once.
    using Names = std::pair<std::optional<QString>, std::optional<QString>>;
    QHash<QString, std::optional<Names>> byText;
    for (FileMetadata& metadata : results) {
        if (!metadata.iso6709)
            continue;
        auto known = byText.find(*metadata.iso6709);
        if (known == byText.end()) {
            std::optional<Names> names;
            if (const auto position = parseISO6709(*metadata.iso6709))
                names = PlaceNames::shared().lookup(wantCity, position->latitude, position->longitude);
            known = byText.insert(*metadata.iso6709, names);
        }
        if (const std::optional<Names>& names = known.value()) {
            metadata.city = names->first;
            metadata.country = names->second;
        }
    }
}

} // namespace

const std::array<MetadataTagger::Rule, MetadataTagger::ruleCount>& MetadataTagger::allRules()
{
    static const std::array<Rule, ruleCount> rules{Rule::folder,  Rule::year, Rule::month,  Rule::camera,
                                                   Rule::quality, Rule::city, Rule::country};
    return rules;
}

QString MetadataTagger::ruleName(Rule rule)
{
    switch (rule) {
    case Rule::folder:
        return QStringLiteral("folder");
    case Rule::year:
        return QStringLiteral("year");
    case Rule::month:
        return QStringLiteral("month");
    case Rule::camera:
        return QStringLiteral("camera");
    case Rule::quality:
        return QStringLiteral("quality");
    case Rule::city:
        return QStringLiteral("city");
    case Rule::country:
        return QStringLiteral("country");
    }
    return {};
}

std::optional<MetadataTagger::Rule> MetadataTagger::ruleFromName(const QString& name)
{
    for (Rule rule : allRules())
        if (ruleName(rule) == name)
            return rule;
    return std::nullopt;
}

const MetadataTagger::Rules& MetadataTagger::defaultRules()
{
    static const Rules rules{Rule::folder, Rule::year};
    return rules;
}

bool MetadataTagger::needsDetails(Rule rule)
{
    return rule == Rule::camera || rule == Rule::quality || rule == Rule::city || rule == Rule::country;
}

QString MetadataTagger::describe(ApplyError error)
{
    switch (error) {
    case ApplyError::noPlan:
        return QStringLiteral("there is no plan to apply");
    case ApplyError::noProfile:
        return QStringLiteral("no profile is open");
    }
    return {};
}

MetadataTagger::MetadataTagger(QObject* parent)
    : QObject(parent), m_enabled(defaultRules()), m_current(std::make_shared<std::atomic<quint64>>(0))
{
}

MetadataTagger::~MetadataTagger()
{
    // Work still running sees that it is stale and stops listing.
    m_current->fetch_add(1);
}

QString MetadataTagger::phaseName() const
{
    switch (m_phase.kind) {
    case Phase::Kind::walking:
        return QStringLiteral("walking");
    case Phase::Kind::dating:
        return QStringLiteral("dating");
    case Phase::Kind::reading:
        return QStringLiteral("reading");
    case Phase::Kind::failed:
        return QStringLiteral("failed");
    case Phase::Kind::idle:
        return QStringLiteral("idle");
    case Phase::Kind::done:
        return QStringLiteral("done");
    }
    return {};
}

void MetadataTagger::setPhase(const Phase& phase)
{
    m_phase = phase;
    emit phaseChanged(); // every step is news to the sheet, even a repeated count
}

void MetadataTagger::setPlan(std::optional<Plan> plan)
{
    m_plan = std::move(plan);
    emit planChanged();
}

void MetadataTagger::setResult(const std::optional<Result>& result)
{
    m_result = result;
    emit resultChanged();
}

void MetadataTagger::setEnabled(const Rules& rules)
{
    if (m_enabled == rules)
        return;
    m_enabled = rules;
    emit enabledChanged();
}

void MetadataTagger::scan(const QString& root, bool includeSubfolders, const QSet<QString>& hidden)
{
    const quint64 generation = ++m_generation;
    m_current->store(generation);
    setPhase({Phase::Kind::walking, 0, 0, {}});
    setPlan(std::nullopt);
    setResult(std::nullopt);
    m_walked.clear();

    if (m_cacheRoot != root) {
        m_cacheRoot = root;
        m_walkCache.clear();
        m_dateCache.clear();
    }
    if (m_walkCache.contains(includeSubfolders)) {
        continueScan(generation, root, includeSubfolders, hidden);
        return;
    }
    QPointer<MetadataTagger> self(this);
    const auto current = m_current;
    runDiskWork(DiskWork::metadata, root, [self, current, generation, root, includeSubfolders, hidden] {
        QStringList listing = walkFolder(root, includeSubfolders,
                                         [current, generation] { return current->load() != generation; });
        postToGui(self, [=, listing = std::move(listing)](MetadataTagger& tagger) {
            if (tagger.m_generation != generation)
                return; // a listing of a cancelled scan is not kept
            tagger.m_walkCache.insert(includeSubfolders, listing);
            tagger.continueScan(generation, root, includeSubfolders, hidden);
        });
    });
}

void MetadataTagger::continueScan(quint64 generation, const QString& root, bool includeSubfolders,
                                  const QSet<QString>& hidden)
{
    const QStringList listing = m_walkCache.value(includeSubfolders);
    if (hidden.isEmpty()) {
        m_walked = listing;
    } else {
        m_walked.clear();
        for (const QString& path : listing)
            if (!hidden.contains(videoKey(path)))
                m_walked.append(path);
    }
    if (m_walked.isEmpty()) {
        setPlan(Plan{root, 0, {}, {}, {}, {}, false});
        setPhase({Phase::Kind::done, 0, 0, {}});
        return;
    }
    dateAndPlan(generation, root);
}

void MetadataTagger::dateAndPlan(quint64 generation, const QString& root)
{
    QStringList toDate;
    for (const QString& path : std::as_const(m_walked))
        if (!m_dateCache.contains(path))
            toDate.append(path);
    if (toDate.isEmpty()) {
        publishPlan(generation, root);
        return;
    }
    const int total = int(toDate.size());
    setPhase({Phase::Kind::dating, 0, total, {}});
    auto working = std::make_shared<QHash<QString, QDateTime>>(m_dateCache);
    working->reserve(m_dateCache.size() + total);
    auto dated = std::make_shared<int>(0);
    QPointer<MetadataTagger> self(this);
    const auto stale = staleness(generation);
    // A worker dates a run of files at a time: a date takes a few microseconds, no more than
    // handing a result over to the GUI thread's queue does.
    QList<QStringList> runs;
    for (qsizetype at = 0; at < toDate.size(); at += datingRun)
        runs.append(toDate.mid(at, datingRun));
    using Dates = QList<std::pair<QString, std::optional<QDateTime>>>;
    runLimited<QStringList, Dates>(
        this, runs, fileWidth,
        [stale](const QStringList& paths) {
            // A stop is seen between two files: on a slow share a run takes a while.
            Dates dates;
            dates.reserve(paths.size());
            for (const QString& path : paths) {
                if (stale())
                    break;
                dates.append({path, fileDate(path)});
            }
            return dates;
        },
        [self, stale, working, dated, total](QList<std::pair<QStringList, Dates>>&& batch) {
            for (const auto& [paths, dates] : batch)
                for (const auto& [path, date] : dates) {
                    if (date)
                        working->insert(path, *date);
                    *dated += 1;
                    if (*dated % datingStride == 0 || *dated == total) {
                        self->setPhase({Phase::Kind::dating, *dated, total, {}});
                        if (stale())
                            return; // whoever watched the phase stopped the scan
                    }
                }
        },
        stale,
        [self, stale, working, generation, root] {
            if (stale())
                return; // the dates found so far are dropped
            self->m_dateCache = std::move(*working);
            self->publishPlan(generation, root);
        });
}

void MetadataTagger::publishPlan(quint64 generation, const QString& root)
{
    QPointer<MetadataTagger> self(this);
    const QStringList walked = m_walked;
    QHash<QString, QDateTime> dates;
    dates.reserve(walked.size());
    for (const QString& path : walked)
        if (const auto it = m_dateCache.constFind(path); it != m_dateCache.cend())
            dates.insert(path, it.value());
    runDiskWork(DiskWork::metadata, root, [self, generation, root, walked, dates] {
        Plan plan = buildPlan(root, walked, dates);
        postToGui(self, [generation, plan = std::move(plan)](MetadataTagger& tagger) mutable {
            if (tagger.m_generation != generation)
                return;
            tagger.setPlan(std::move(plan));
            tagger.setPhase({Phase::Kind::done, 0, 0, {}});
        });
    });
}

std::function<bool()> MetadataTagger::staleness(quint64 generation) const
{
    return [current = m_current, generation] { return current->load() != generation; };
}

void MetadataTagger::stop()
{
    m_current->store(++m_generation);
    setPhase({Phase::Kind::idle, 0, 0, {}});
}

void MetadataTagger::readDetails(std::function<void(bool merged)> done)
{
    const bool busy = m_phase.kind == Phase::Kind::walking || m_phase.kind == Phase::Kind::dating ||
                      m_phase.kind == Phase::Kind::reading;
    if (!m_plan || m_plan->readDetails || m_walked.isEmpty() || busy) {
        if (done)
            done(false);
        return;
    }
    const bool wantCity = m_enabled.contains(Rule::city);
    const bool wantPlace = wantCity || m_enabled.contains(Rule::country);
    const quint64 generation = m_generation;
    const QStringList walked = m_walked;
    const int total = int(walked.size());
    setPhase({Phase::Kind::reading, 0, total, {}});

    if (wantPlace) {
        // The place index is made ready once per run of the program (read from the copy an
        // earlier run kept, or built from GeoNames); that happens beside the readers, so it is
        // ready by the time their results are named.
        runDiskWork(DiskWork::metadata, [] {
            PlaceIndex::geoNames();
            // So are the country names with their translation, read on first use.
            countryName(QStringLiteral("FR"));
        });
    }
    auto results = std::make_shared<QHash<QString, FileMetadata>>();
    results->reserve(total);
    auto read = std::make_shared<int>(0);
    QPointer<MetadataTagger> self(this);
    const auto stale = staleness(generation);
    runLimited<QString, FileMetadata>(
        this, walked, fileWidth, [](const QString& path) { return readMetadata(path); },
        [self, results, read, total](QList<std::pair<QString, FileMetadata>>&& batch) {
            for (auto& [path, metadata] : batch)
                results->insert(path, std::move(metadata));
            *read += int(batch.size());
            self->setPhase({Phase::Kind::reading, *read, total, {}});
        },
        stale,
        [self, stale, results, walked, generation, wantCity, wantPlace, done = std::move(done)]() mutable {
            if (stale()) {
                if (self && done)
                    done(false);
                return;
            }
            Plan plan = *self->m_plan;
            runDiskWork(DiskWork::metadata, [self, plan = std::move(plan), walked, results, generation,
                                             wantCity, wantPlace, done = std::move(done)]() mutable {
                if (wantPlace)
                    namePlaces(*results, wantCity);
                Plan merged = mergeDetails(std::move(plan), walked, *results);
                postToGui(self, [generation, merged = std::move(merged),
                                 done = std::move(done)](MetadataTagger& tagger) mutable {
                    const bool current = tagger.m_generation == generation;
                    if (current) {
                        tagger.setPlan(std::move(merged));
                        tagger.setPhase({Phase::Kind::done, 0, 0, {}});
                    }
                    if (done)
                        done(current);
                });
            });
        });
}

std::expected<MetadataTagger::Result, MetadataTagger::ApplyError> MetadataTagger::apply(const Rules& enabled,
                                                                                        Library& library)
{
    if (!m_plan)
        return std::unexpected(ApplyError::noPlan);
    // Without a profile nothing can be stored: no snapshot, nothing counted as added.
    if (!library.profileOpen())
        return std::unexpected(ApplyError::noProfile);
    // The readings to add are worked out on a thread of their own while the undo snapshot is
    // written, which mostly waits for the disk. The thread works on its own copies of the plan,
    // the rules and the readings. The readings' text goes straight into a file beside theirs and is
    // flushed to the disk meanwhile too: storing them then only puts it in place, after the snapshot.
    const QString readingsFile = library.readingsFile();
    const auto work = [readingsFile](const Plan& plan, const Rules& rules, MetadataFacts facts) {
        PlannedReadings planned = planReadings(plan, rules, facts.byKey);
        if (planned.byKey.isEmpty())
            return std::pair{std::move(planned), std::unique_ptr<RenderedReadings>()}; // nothing to store
        facts.byKey.reserve(facts.byKey.size() + planned.byKey.size());
        for (auto it = planned.byKey.cbegin(); it != planned.byKey.cend(); ++it)
            facts.set(it.value(), it.key());
        return std::pair{std::move(planned),
                         std::make_unique<RenderedReadings>(std::move(facts), readingsFile)};
    };
    const Plan plan = *m_plan;
    const MetadataFacts before = library.facts();
    auto task =
        std::make_shared<std::packaged_task<std::pair<PlannedReadings, std::unique_ptr<RenderedReadings>>()>>(
            [work, plan, enabled, before] { return work(plan, enabled, before); });
    auto planning = task->get_future();
    // A reader's thread is idle once the files are read, and the memory it read them with is still
    // at hand: a new thread would first have to fault in every page the planning takes. When no
    // reader is idle (one still waits for a file on a slow share), the planning gets a thread of
    // its own rather than waiting for that file.
    std::future<void> ownThread;
    if (!fileWorkPool().tryStart([task] { (*task)(); })) {
        try {
            ownThread = std::async(std::launch::async, [task] { (*task)(); });
        } catch (const std::system_error&) {
            (*task)(); // no thread to be had: planned here, and checked again below as ever
        }
    }
    library.recordUndo(QStringLiteral("auto-tag “") + lastComponent(m_plan->root) + QStringLiteral("”"));
    auto [planned, facts] = planning.get();
    // What answered the snapshot's signals may have changed the plan or the readings meanwhile:
    // then they are planned again as they stand.
    if (m_plan && (*m_plan != plan || library.facts().byKey != before.byKey))
        std::tie(planned, facts) = work(*m_plan, enabled, library.facts());
    if (facts)
        library.setFacts(std::move(*facts));
    library.saveReadingsAndFinishUndoRecord();
    setResult(planned.result);
    setEnabled(enabled);
    return planned.result;
}

std::optional<QDateTime> MetadataTagger::fileDate(const QString& path)
{
    // Both times from one statx, as instants in UTC: Qt hands file times over in local time,
    // and each conversion reads the time zone again under a lock every thread shares, which made
    // dating six files at a time slower than dating one. The rules take the local year and month
    // of the date where they need them.
    struct statx times {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_MTIME, &times) != 0)
        return std::nullopt;
    const auto instant = [](const struct statx_timestamp& time) {
        return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000, Qt::UTC);
    };
    const std::optional<QDateTime> born =
        times.stx_mask & STATX_BTIME ? std::optional(instant(times.stx_btime)) : std::nullopt;
    const std::optional<QDateTime> modified =
        times.stx_mask & STATX_MTIME ? std::optional(instant(times.stx_mtime)) : std::nullopt;
    // Copying a file keeps its modification time but gives it a new birth time, so the earlier
    // of the two is the nearer to when the video was made.
    if (born && modified)
        return std::min(*born, *modified);
    return born ? born : modified;
}

QStringList walkFolder(const QString& root, bool includeSubfolders, const std::function<bool()>& cancelled)
{
    QStringList listing;
    // Read with readdir, whose entries mostly tell their type: only links and entries of unknown
    // type are looked at further. Hidden files and folders (a name starting with a dot) are
    // skipped; a link to a file is listed as the file, a link to a folder is not followed, so a
    // link cannot lead the walk in a circle; a folder that cannot be read is passed over. The
    // folders are walked depth first, each in the order the system lists it.
    QByteArray top = QFile::encodeName(root);
    while (top.size() > 1 && top.endsWith('/'))
        top.chop(1);
    std::vector<QByteArray> folders{top};
    std::vector<QByteArray> below;
    while (!folders.empty()) {
        if (cancelled && cancelled())
            break;
        const QByteArray folder = std::move(folders.back());
        folders.pop_back();
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            continue;
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        below.clear();
        while (const dirent* entry = ::readdir(dir)) {
            if (cancelled && cancelled())
                break; // a folder of a million files is not listed to its end first
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue; // hidden, and the folder itself and its parent
            bool isFile = entry->d_type == DT_REG;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                const bool link = entry->d_type == DT_LNK;
                if (::fstatat(::dirfd(dir), name, &info, link ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // a broken link
                isFile = S_ISREG(info.st_mode);
                isFolder = !link && S_ISDIR(info.st_mode);
            }
            if (isFolder && includeSubfolders) {
                below.push_back(prefix + name);
            } else if (isFile) {
                QString path = QFile::decodeName(prefix + name);
                if (isVideoPath(path))
                    listing.append(std::move(path));
            }
        }
        ::closedir(dir);
        // The first subfolder listed is walked first.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            folders.push_back(std::move(*it));
    }
    return listing;
}

MetadataTagger::Plan buildPlan(const QString& root, const QStringList& walked,
                               const QHash<QString, QDateTime>& dates)
{
    using Rule = MetadataTagger::Rule;
    MetadataTagger::Plan plan;
    plan.root = root;
    plan.videos = int(walked.size());
    plan.detail.reserve(walked.size());
    PlanTally tally;
    const QString rootName = lastComponent(root);
    ::tzset();
    // The videos of one folder get the same folder names, and most videos share a few years and
    // months: each of these is worked out once, and the videos share its list.
    QHash<QStringView, QStringList> folderNames;
    QHash<int, QStringList> yearLists;
    QHash<int, QStringList> monthLists;
    const auto foldersOf = [&](const QString& path) {
        QStringList folders = folderNamesBelow(path, root);
        if (folders.isEmpty() && !rootName.isEmpty())
            folders = {rootName};
        if (folders.size() > 2)
            folders = folders.first(2);
        return folders;
    };
    for (const QString& path : walked) {
        MetadataTagger::RuleLists entry;
        // A folder's videos differ only after the last slash, which the folder names leave out.
        const qsizetype slash = path.lastIndexOf(u'/');
        QStringList folders;
        if (slash < 0) {
            folders = foldersOf(path);
        } else {
            const QStringView folder = QStringView(path).first(slash);
            auto known = folderNames.constFind(folder);
            if (known == folderNames.cend())
                known = folderNames.insert(folder, foldersOf(path));
            folders = known.value();
        }
        if (!folders.isEmpty())
            tally.add(entry, Rule::folder, folders);
        if (const auto date = dates.constFind(path); date != dates.cend() && date.value().isValid()) {
            const auto [year, month] = localYearAndMonth(date.value());
            if (year > 1900) {
                auto years = yearLists.constFind(year);
                if (years == yearLists.cend())
                    years = yearLists.insert(year, {QString::number(year)});
                tally.add(entry, Rule::year, *years);
                auto months = monthLists.constFind(year * 100 + month);
                if (months == monthLists.cend()) {
                    const QString text = monthYearText(QDateTime(QDate(year, month, 1), QTime(12, 0)));
                    months = monthLists.insert(year * 100 + month,
                                               text.isEmpty() ? QStringList() : QStringList{text});
                }
                if (!months->isEmpty())
                    tally.add(entry, Rule::month, *months);
            }
        }
        plan.detail.emplace(path, std::move(entry));
    }
    tally.finish(plan);
    return plan;
}

MetadataTagger::Plan mergeDetails(MetadataTagger::Plan plan, const QStringList& walked,
                                  const QHash<QString, FileMetadata>& results)
{
    using Rule = MetadataTagger::Rule;
    PlanTally tally;
    // Most videos come from a few cameras in a few formats, taken at a few places: each label,
    // quality and place list is made once and shared.
    RecentValues<std::pair<std::optional<QString>, std::optional<QString>>, QStringList> labels;
    RecentValues<std::pair<int, double>, QStringList> qualities;
    RecentValues<QString, QStringList> cities;
    RecentValues<QString, QStringList> countries;
    const auto listOf = [](const QString& value) { return QStringList{value}; };
    for (const QString& path : walked) {
        const auto entryAt = plan.detail.find(path);
        const auto record = results.constFind(path);
        if (entryAt == plan.detail.end() || record == results.cend())
            continue;
        MetadataTagger::RuleLists& entry = entryAt.value();
        const FileMetadata& m = record.value();
        if (const QStringList& label = labels.get({m.make, m.model},
                                                  [&] {
                                                      const std::optional<QString> text =
                                                          cameraLabel(m.make, m.model);
                                                      return text ? QStringList{*text} : QStringList();
                                                  });
            !label.isEmpty())
            tally.add(entry, Rule::camera, label);
        if (const QStringList& quality =
                qualities.get({m.height, m.fps}, [&] { return qualityTags(m.height, m.fps); });
            !quality.isEmpty())
            tally.add(entry, Rule::quality, quality);
        if (m.city && !m.city->isEmpty())
            tally.add(entry, Rule::city, cities.get(*m.city, [&] { return listOf(*m.city); }));
        if (m.country && !m.country->isEmpty())
            tally.add(entry, Rule::country, countries.get(*m.country, [&] { return listOf(*m.country); }));
    }
    tally.finish(plan);
    plan.readDetails = true;
    return plan;
}

PlannedReadings planReadings(const MetadataTagger::Plan& plan, const MetadataTagger::Rules& enabled,
                             const QHash<QString, QStringList>& existing)
{
    PlannedReadings planned;
    planned.byKey.reserve(plan.detail.size());
    std::vector<MetadataTagger::Rule> rules;
    for (MetadataTagger::Rule rule : applyOrder)
        if (enabled.contains(rule))
            rules.push_back(rule);
    const VideoKeys videoKey;
    for (auto it = plan.detail.cbegin(); it != plan.detail.cend(); ++it) {
        QStringList values;
        values.reserve(2 * qsizetype(rules.size()));
        for (MetadataTagger::Rule rule : rules)
            for (const QString& value : it.value().value(rule)) {
                // What a file says is held to what a person could type: a camera name of a
                // megabyte names no camera.
                if (value.size() > maxTagLength)
                    ++planned.result.leftOut;
                else
                    values.append(value);
            }
        if (values.isEmpty())
            continue;
        const QString key = videoKey(it.key());
        const auto already = planned.byKey.constFind(key);
        const QStringList before = already != planned.byKey.cend() ? already.value() : existing.value(key);
        QStringList merged = mergeTagsCaseInsensitive(before, values);
        if (const qsizetype room = std::max(before.size(), maxTagsPerVideo); merged.size() > room) {
            planned.result.leftOut += int(merged.size() - room);
            merged.resize(room);
        }
        if (merged.size() == before.size())
            continue;
        planned.byKey.insert(key, merged);
        planned.result.files += 1;
        planned.result.tags += int(merged.size() - before.size());
    }
    return planned;
}

} // namespace brc

#include "moc_MetadataTagger.cpp"
