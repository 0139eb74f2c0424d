#pragma once
// The model of the "Tag from Metadata" sheet: the sheet's own state (the "Include subfolders"
// switch, the ticked rules, the one unfolded list of values), the texts, rows and buttons it
// shows for its tagger's phase and plan, and its actions (plan when shown and when the switch
// flips, read files and apply, stop, undo). The sheet changes the library only through the
// tagger's apply and the library's undo.

#include "metadata/MetadataTagger.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <array>

Q_MOC_INCLUDE("library/Library.h")

namespace brc {

namespace AutoTagSheet {

using Rule = MetadataTagger::Rule;

// The rules in the sheet's order: country before city.
const std::array<Rule, MetadataTagger::ruleCount>& rowOrder();
QString ruleTitle(Rule rule);
// The rule's description with a made-up example ("the capture year — 2024").
QString ruleDescription(Rule rule);
// The same with the plan's own values of the rule as the example where the description gives
// one ("the capture year — 2019, 2020"); the made-up one when there are none.
QString ruleDescription(Rule rule, const QStringList& values);

// One row of the plan view, as shown.
struct Row {
    Rule rule = Rule::folder;
    QString title;
    bool pending = false; // a file-reading rule whose files have not been read
    bool ticked = false;
    QString badge;           // empty: no badge
    bool badgeWarns = false; // more than 25 different values
    QString description;
    bool canShowNames = false;
    bool namesShown = false;
    QString names; // the unfolded list, when shown
    bool operator==(const Row&) const = default;
};

// The rows to show for a plan, in the sheet's order.
QList<Row> rows(const MetadataTagger::Plan& plan, const MetadataTagger::Rules& enabled,
                std::optional<Rule> showingNames);
// The first 40 values joined by " · ", then " … +N more" for the rest.
QString namesLine(const QStringList& names);
// "Read Files & Apply" while a ticked rule needs the files and they have not been read.
QString applyTitle(const MetadataTagger::Rules& enabled, const std::optional<MetadataTagger::Plan>& plan);
bool applyEnabled(const MetadataTagger::Phase& phase, const std::optional<MetadataTagger::Plan>& plan,
                  const MetadataTagger::Rules& enabled);
// The line under a progress bar (walking, dating, reading) or the failure text; empty otherwise.
QString statusText(const MetadataTagger::Phase& phase);

} // namespace AutoTagSheet

class Library;

class AutoTagSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString root READ root WRITE setRoot NOTIFY rootChanged)
    Q_PROPERTY(brc::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(brc::MetadataTagger* tagger READ tagger CONSTANT)
    Q_PROPERTY(QString explanation READ explanation NOTIFY rootChanged)
    Q_PROPERTY(bool includeSubfolders READ includeSubfolders WRITE setIncludeSubfolders NOTIFY
                   includeSubfoldersChanged)
    // What the phase area shows: "progress", "reading", "failed", "idle", "result", "plan" or "".
    Q_PROPERTY(QString view READ view NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(QString countLine READ countLine NOTIFY rowsChanged)
    // The rule names in the sheet's order, and the row of each rule on show (by name).
    Q_PROPERTY(QStringList ruleOrder READ ruleOrder CONSTANT)
    Q_PROPERTY(QVariantMap rows READ rowsMap NOTIFY rowsChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY stateChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY stateChanged)
    Q_PROPERTY(QString refusal READ refusal NOTIFY stateChanged)
    Q_PROPERTY(QString applyTitle READ applyTitle NOTIFY stateChanged)
    Q_PROPERTY(bool applyEnabled READ applyEnabled NOTIFY stateChanged)

public:
    explicit AutoTagSheetModel(QObject* parent = nullptr);
    ~AutoTagSheetModel() override;

    const QString& root() const { return m_root; }
    void setRoot(const QString& root);
    Library* library() const;
    void setLibrary(Library* library);
    MetadataTagger* tagger() const { return m_tagger; }
    QString explanation() const;
    bool includeSubfolders() const { return m_includeSubfolders; }
    // Flipping the switch plans again (not while a result is shown).
    void setIncludeSubfolders(bool value);
    const MetadataTagger::Rules& enabled() const { return m_enabled; }

    QString view() const;
    QString statusText() const;
    bool indeterminate() const;
    double progress() const;
    QString countLine() const;
    QStringList ruleOrder() const;
    QVariantMap rowsMap() const;
    bool hasResult() const { return m_tagger->result().has_value(); }
    QString resultText() const;
    QString refusal() const { return m_refusal; }
    QString applyTitle() const;
    bool applyEnabled() const;

    // The sheet is on show: plan the folder.
    Q_INVOKABLE void shown();
    // The sheet went away: stop the tagger.
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void setTicked(const QString& rule, bool ticked);
    // Unfolds the rule's values, or folds them when they are the ones unfolded.
    Q_INVOKABLE void toggleNames(const QString& rule);
    Q_INVOKABLE void stop();
    // Reads the files first when a ticked rule needs them, then applies the ticked rules.
    Q_INVOKABLE void apply();
    // Takes the batch back and returns to the plan.
    Q_INVOKABLE void undo();

signals:
    void rootChanged();
    void libraryChanged();
    void includeSubfoldersChanged();
    void stateChanged();
    void rowsChanged();

private:
    void plan();
    void applyNow();

    QString m_root;
    QPointer<Library> m_library;
    MetadataTagger* m_tagger; // a child
    bool m_includeSubfolders = false;
    std::optional<MetadataTagger::Rule> m_showingNames;
    MetadataTagger::Rules m_enabled;
    QString m_refusal;
    bool m_shown = false;
};

} // namespace brc
