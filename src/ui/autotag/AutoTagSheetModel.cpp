/*
 * Puts the tagger's phase, plan and result into the words, rows and buttons of the sheet. The free
 * functions work from their arguments alone, and the model calls them afresh whenever a property
 * is read. Control runs from shown() through plan() to the tagger's scan, whose signals come back
 * as stateChanged and rowsChanged, and from apply() through a file reading, where one is needed,
 * to applyNow(). As the getters cache nothing, a change of state here must emit the signal its
 * properties are notified by.
 */
#include "AutoTagSheetModel.h"

#include "library/Library.h"
#include "library/TagLimits.h"

#include <QFileInfo>

namespace brc {

namespace AutoTagSheet {

namespace {

constexpr int shownNames = 40;
constexpr int badgeWarnAbove = 25;

} // namespace

// Both rows() and ruleOrder() walk this list, so a rule left out of it would never reach the
// sheet.
const std::array<Rule, MetadataTagger::ruleCount>& rowOrder()
{
    static const std::array<Rule, MetadataTagger::ruleCount> order{
        Rule::folder, Rule::year, Rule::month, Rule::camera, Rule::quality, Rule::country, Rule::city};
    return order;
}

QString ruleTitle(Rule rule)
{
    switch (rule) {
    case Rule::folder:
        return QStringLiteral("Folder names");
    case Rule::year:
        return QStringLiteral("Year");
    case Rule::month:
        return QStringLiteral("Month");
    case Rule::camera:
        return QStringLiteral("Camera");
    case Rule::quality:
        return QStringLiteral("Quality & speed");
    case Rule::country:
        return QStringLiteral("Country");
    case Rule::city:
        return QStringLiteral("City");
    }
    return {};
}

QString ruleDescription(Rule rule, const QStringList& values)
{
    // The folder's own values stand in for the example, as many as a short line holds.
    const auto examples = [&](const char* what, qsizetype count) {
        // first() must not be asked for more values than there are, hence the minimum. Years 2019,
        // 2020 and 2021 with a count of 2 give "the capture year — 2019, 2020".
        return QString::fromUtf8(what) + QStringLiteral(" — ") +
               values.first(std::min(count, values.size())).join(QStringLiteral(", "));
    };
    if (!values.isEmpty()) {
        switch (rule) {
        case Rule::folder:
            return examples("the folders a video sits in", 2);
        case Rule::year:
            return examples("the capture year", 2);
        case Rule::month:
            return examples("the capture month", 2);
        case Rule::camera:
            return examples("from the file's own metadata", 1);
        // These three keep their fixed text even when the plan has values for them.
        case Rule::quality:
        case Rule::country:
        case Rule::city:
            break;
        }
    }
    return ruleDescription(rule);
}

QString ruleDescription(Rule rule)
{
    switch (rule) {
    case Rule::folder:
        return QStringLiteral("the folders a video sits in — Cruise, 2024");
    case Rule::year:
        return QStringLiteral("the capture year — 2024");
    case Rule::month:
        return QStringLiteral("the capture month — May 2024");
    case Rule::camera:
        return QStringLiteral("from the file's own metadata — iPhone 15 Pro");
    case Rule::quality:
        return QStringLiteral("4K · 1080p · 720p · 480p · Slow-mo");
    case Rule::country:
        return QStringLiteral("country from GPS — a handful of tags at most");
    case Rule::city:
        return QStringLiteral("town or city from GPS — many tags on a big library");
    }
    return {};
}

QString namesLine(const QStringList& names)
{
    // With 43 names the line holds the first 40 and ends in " … +3 more"; with exactly 40 there is
    // no ending.
    QString line = names.first(std::min<qsizetype>(names.size(), shownNames)).join(QStringLiteral(" · "));
    if (names.size() > shownNames)
        line += QStringLiteral(" … +") + QString::number(names.size() - shownNames) + QStringLiteral(" more");
    return line;
}

// Walks the rules in the sheet's order and builds a row for each that either has hits or cannot be
// judged yet. The plan is only read, so the same arguments give the same rows.
QList<Row> rows(const MetadataTagger::Plan& plan, const MetadataTagger::Rules& enabled,
                std::optional<Rule> showingNames)
{
    QList<Row> shown;
    for (Rule rule : rowOrder()) {
        const int hits = plan.hits.value(rule, 0);
        const int distinct = plan.distinct.value(rule, 0);
        // Until the files are read, a count of 0 for such a rule means "not known" and not "none".
        const bool pending = MetadataTagger::needsDetails(rule) && !plan.readDetails;
        // A pending row must stay, as ticking it is how the user asks for the reading. A rule that
        // has been checked and found nothing is left out.
        if (!pending && hits <= 0)
            continue;
        Row row;
        row.rule = rule;
        row.title = ruleTitle(rule);
        row.pending = pending;
        row.ticked = enabled.contains(rule);
        // The badge counts different tags while the description counts videos: 3 distinct values
        // over 120 hits give "3 tags" and "120 videos". A count of exactly 25 does not warn yet,
        // 26 does.
        if (!pending && distinct >= 1) {
            row.badge = QString::number(distinct) +
                        (distinct == 1 ? QStringLiteral(" tag") : QStringLiteral(" tags"));
            row.badgeWarns = distinct > badgeWarnAbove;
        }
        const QStringList names = plan.names.value(rule);
        row.description = pending ? QStringLiteral("reads every file — tick to check")
                                  : ruleDescription(rule, names) + QStringLiteral(" · ") +
                                        QString::number(hits) + QStringLiteral(" videos");
        row.canShowNames = !pending && !names.isEmpty();
        // An empty optional equals no rule, so with nothing unfolded this is false for each row.
        row.namesShown = showingNames == rule;
        if (row.namesShown && plan.names.contains(rule))
            row.names = namesLine(names);
        shown.append(row);
    }
    return shown;
}

QString applyTitle(const MetadataTagger::Rules& enabled, const std::optional<MetadataTagger::Plan>& plan)
{
    // One ticked rule that needs file details is enough to ask for the reading. Without a plan the
    // title stays "Apply", and applyEnabled() keeps the button off anyway.
    const bool needsFiles = std::any_of(enabled.cbegin(), enabled.cend(), MetadataTagger::needsDetails);
    if (needsFiles && plan && !plan->readDetails)
        return QStringLiteral("Read Files & Apply");
    return QStringLiteral("Apply");
}

bool applyEnabled(const MetadataTagger::Phase& phase, const std::optional<MetadataTagger::Plan>& plan,
                  const MetadataTagger::Rules& enabled)
{
    using Kind = MetadataTagger::Phase::Kind;
    // Walking, dating and reading are left out, so nothing can be applied while the tagger is at
    // work. A failed phase still counts as settled: an existing plan with videos can be applied
    // after it.
    const bool settled = phase.kind == Kind::failed || phase.kind == Kind::idle || phase.kind == Kind::done;
    return settled && plan && plan->videos > 0 && !enabled.isEmpty();
}

QString statusText(const MetadataTagger::Phase& phase)
{
    using Kind = MetadataTagger::Phase::Kind;
    switch (phase.kind) {
    case Kind::walking:
        // While walking the total is not known, so the line gives only the count so far, and no
        // number at all before the first find.
        return phase.done > 0 ? QStringLiteral("Found %1 videos…").arg(phase.done)
                              : QStringLiteral("Finding videos…");
    case Kind::dating:
        return QStringLiteral("Checking %1 of %2 videos…").arg(phase.done).arg(phase.total);
    case Kind::reading:
        return QStringLiteral("Reading metadata %1 of %2…").arg(phase.done).arg(phase.total);
    case Kind::failed:
        return QStringLiteral("Could not scan: ") + phase.message;
    case Kind::idle:
    case Kind::done:
        break;
    }
    return {};
}

} // namespace AutoTagSheet

// The tagger is a child of the model, and the ticked rules start from the tagger's defaults.
AutoTagSheetModel::AutoTagSheetModel(QObject* parent)
    : QObject(parent), m_tagger(new MetadataTagger(this)), m_enabled(MetadataTagger::defaultRules())
{
    connect(m_tagger, &MetadataTagger::phaseChanged, this, &AutoTagSheetModel::stateChanged);
    connect(m_tagger, &MetadataTagger::resultChanged, this, &AutoTagSheetModel::stateChanged);
    // A new plan changes the rows and the count line, but also the view and the Apply button,
    // which are notified by stateChanged; both signals are needed.
    connect(m_tagger, &MetadataTagger::planChanged, this, [this] {
        emit stateChanged();
        emit rowsChanged();
    });
}

AutoTagSheetModel::~AutoTagSheetModel()
{
    // The tagger is still alive here, because the children are deleted only later, in the QObject
    // destructor.
    m_tagger->stop();
}

void AutoTagSheetModel::setRoot(const QString& root)
{
    if (m_root == root)
        return;
    m_root = root;
    emit rootChanged();
    // While the sheet is hidden the folder is only remembered; shown() plans it later.
    if (m_shown)
        plan();
}

Library* AutoTagSheetModel::library() const
{
    return m_library;
}

// The library is asked for its hidden videos when a plan starts and is written to when one is
// applied. Setting it starts no scan by itself.
void AutoTagSheetModel::setLibrary(Library* library)
{
    if (m_library == library)
        return;
    m_library = library;
    emit libraryChanged();
}

QString AutoTagSheetModel::explanation() const
{
    // Only the last part of the path is quoted: for /videos/Cruise the text starts with “Cruise”.
    return QStringLiteral("“") + QFileInfo(m_root).fileName() +
           QStringLiteral("” — tags are worked out and merged in; nothing is overwritten, and Ctrl+Z undoes "
                          "the whole batch.");
}

void AutoTagSheetModel::setIncludeSubfolders(bool value)
{
    // The switch stays as it is while a result is on show, since a new plan would belong to
    // another set of videos than the result.
    if (m_includeSubfolders == value || hasResult())
        return;
    m_includeSubfolders = value;
    emit includeSubfoldersChanged();
    if (m_shown)
        plan();
}

// Turns the tagger's phase into the name of the area to show. Walking and dating share one area,
// while reading the files has its own.
QString AutoTagSheetModel::view() const
{
    using Kind = MetadataTagger::Phase::Kind;
    switch (m_tagger->phase().kind) {
    case Kind::walking:
    case Kind::dating:
        return QStringLiteral("progress");
    case Kind::reading:
        return QStringLiteral("reading");
    case Kind::failed:
        return QStringLiteral("failed");
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::done:
        // The done phase covers two areas, and the result goes before the plan. That is why
        // clearing the result in undo() is enough to bring the plan back.
        if (hasResult())
            return QStringLiteral("result");
        return m_tagger->plan() ? QStringLiteral("plan") : QString();
    }
    return {};
}

QString AutoTagSheetModel::statusText() const
{
    return AutoTagSheet::statusText(m_tagger->phase());
}

bool AutoTagSheetModel::indeterminate() const
{
    const auto kind = m_tagger->phase().kind;
    // In these phases there is no total to measure against.
    return kind == MetadataTagger::Phase::Kind::walking || kind == MetadataTagger::Phase::Kind::idle;
}

double AutoTagSheetModel::progress() const
{
    const MetadataTagger::Phase& phase = m_tagger->phase();
    // The total is raised to at least 1, so 0 of 0 gives 0 and not a division by zero; 30 of 120
    // gives 0.25.
    return double(phase.done) / double(std::max(phase.total, 1));
}

QString AutoTagSheetModel::countLine() const
{
    const auto& plan = m_tagger->plan();
    if (!plan)
        return {};
    // A plan that found no videos is told apart from no plan at all, which gives an empty line.
    return plan->videos == 0 ? QStringLiteral("No videos here.")
                             : QStringLiteral("%1 videos — pick the tags you want:").arg(plan->videos);
}

QStringList AutoTagSheetModel::ruleOrder() const
{
    QStringList names;
    for (MetadataTagger::Rule rule : AutoTagSheet::rowOrder())
        names.append(MetadataTagger::ruleName(rule));
    return names;
}

// A QVariantMap sorts by key, so the sheet's order is lost here and has to come from ruleOrder().
// A rule without an entry has no row on show.
QVariantMap AutoTagSheetModel::rowsMap() const
{
    QVariantMap map;
    const auto& plan = m_tagger->plan();
    if (!plan)
        return map;
    for (const AutoTagSheet::Row& row : AutoTagSheet::rows(*plan, m_enabled, m_showingNames))
        map.insert(MetadataTagger::ruleName(row.rule),
                   QVariantMap{
                       {QStringLiteral("rule"), MetadataTagger::ruleName(row.rule)},
                       {QStringLiteral("title"), row.title},
                       {QStringLiteral("pending"), row.pending},
                       {QStringLiteral("ticked"), row.ticked},
                       {QStringLiteral("badge"), row.badge},
                       {QStringLiteral("badgeWarns"), row.badgeWarns},
                       {QStringLiteral("description"), row.description},
                       {QStringLiteral("canShowNames"), row.canShowNames},
                       {QStringLiteral("namesShown"), row.namesShown},
                       {QStringLiteral("names"), row.names},
                   });
    return map;
}

QString AutoTagSheetModel::resultText() const
{
    const auto& result = m_tagger->result();
    if (!result)
        return {};
    QString text = QStringLiteral("Added %1 tags to %2 videos").arg(result->tags).arg(result->files);
    // The text about tags left out is added only when there were some.
    if (result->leftOut > 0)
        text += QStringLiteral("; ") + tagLimitsText(result->leftOut);
    return text;
}

QString AutoTagSheetModel::applyTitle() const
{
    return AutoTagSheet::applyTitle(m_enabled, m_tagger->plan());
}

bool AutoTagSheetModel::applyEnabled() const
{
    return AutoTagSheet::applyEnabled(m_tagger->phase(), m_tagger->plan(), m_enabled);
}

void AutoTagSheetModel::shown()
{
    m_shown = true;
    // Handed over before the scan starts, so that the tagger and the rows go by the same ticked
    // rules.
    m_tagger->setEnabled(m_enabled);
    plan();
}

void AutoTagSheetModel::hidden()
{
    // Cleared first: from here on a new folder or a flipped switch starts no scan until the sheet
    // is shown again.
    m_shown = false;
    m_tagger->stop();
}

void AutoTagSheetModel::plan()
{
    // A refusal belongs to the last attempt to apply and would be out of place beside a new plan.
    // Without a library the scan gets an empty set of hidden videos.
    m_refusal.clear();
    m_tagger->scan(m_root, m_includeSubfolders, m_library ? m_library->hidden() : QSet<QString>());
}

void AutoTagSheetModel::setTicked(const QString& name, bool ticked)
{
    const auto rule = MetadataTagger::ruleFromName(name);
    // An unknown name is ignored, and so is a tick that changes nothing, which keeps a control
    // that echoes its own value from causing signals.
    if (!rule || m_enabled.contains(*rule) == ticked)
        return;
    if (ticked)
        m_enabled.insert(*rule);
    else
        m_enabled.remove(*rule);
    m_tagger->setEnabled(m_enabled);
    emit rowsChanged();
    // The ticks are part of the rows, but the title and state of the Apply button depend on them
    // too and are notified by stateChanged.
    emit stateChanged();
}

void AutoTagSheetModel::toggleNames(const QString& name)
{
    const auto rule = MetadataTagger::ruleFromName(name);
    if (!rule)
        return;
    // Holding one optional rule keeps at most one list unfolded: with Folder open, toggling Year
    // moves to Year, and toggling Year again closes it.
    m_showingNames = m_showingNames == rule ? std::nullopt : rule;
    emit rowsChanged();
}

void AutoTagSheetModel::stop()
{
    m_tagger->stop();
}

void AutoTagSheetModel::apply()
{
    // Checked again here because apply() can be invoked whatever state the button is in.
    if (!applyEnabled())
        return;
    m_refusal.clear();
    const auto& plan = m_tagger->plan();
    const bool needsFiles = std::any_of(m_enabled.cbegin(), m_enabled.cend(), MetadataTagger::needsDetails);
    if (needsFiles && plan && !plan->readDetails) {
        // The reading ends later, when the model may be gone; the guarded pointer turns null then
        // and the callback does nothing.
        QPointer<AutoTagSheetModel> self(this);
        m_tagger->readDetails([self](bool merged) {
            // A reading that was stopped applies nothing.
            if (self && merged && self->m_tagger->plan() && self->m_tagger->plan()->readDetails)
                self->applyNow();
        });
        // The callback carries on from here. Falling through would apply the plan before the files
        // were read.
        return;
    }
    applyNow();
}

void AutoTagSheetModel::applyNow()
{
    if (!m_library)
        return;
    const auto applied = m_tagger->apply(m_enabled, *m_library);
    // Only a missing profile gets a text of its own; after another error the refusal stays empty,
    // as apply() cleared it.
    if (!applied && applied.error() == MetadataTagger::ApplyError::noProfile)
        m_refusal = QStringLiteral("No profile is open — nothing was added. Open a profile first.");
    // The refusal has no signal of its own and is notified by this one.
    emit stateChanged();
}

void AutoTagSheetModel::undo()
{
    if (m_library)
        m_library->undoLastChange();
    // The phase stays as it was, so with the result gone view() falls back from "result" to
    // "plan".
    m_tagger->setResult(std::nullopt);
}

} // namespace brc

#include "moc_AutoTagSheetModel.cpp"
