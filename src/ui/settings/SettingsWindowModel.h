#pragma once
// The model of the settings window: what its General, Appearance, Privacy, Library and Advanced
// pages show beyond the library's own settings (which the pages bind to directly), and the
// actions of their buttons. It keeps the window's two pieces of state: the status line of the
// Privacy and Library pages (shown on the page whose action it tells of), and whether an engine
// check is running.
//
// Every setting lives in the Library, whose setters write state.json; this model keeps no setting
// of its own.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>

Q_MOC_INCLUDE("ui/settings/AISettingsModel.h")

namespace brc {

class AISettingsModel;
class AnalysisEngine;
class AIController;
class AppModel;
class Library;

class SettingsWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    // The AI page's own model.
    Q_PROPERTY(brc::AISettingsModel* ai READ ai CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // The name of the page whose action the status tells of ("privacy" or "library").
    Q_PROPERTY(QString statusTab READ statusTab NOTIFY statusChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString checkResult READ checkResult NOTIFY checkResultChanged)
    // General and Appearance.
    Q_PROPERTY(QVariantList skipSteps READ skipSteps CONSTANT)
    Q_PROPERTY(QStringList skipLabels READ skipLabels CONSTANT)
    Q_PROPERTY(QVariantList speeds READ speeds CONSTANT)
    Q_PROPERTY(QStringList speedLabels READ speedLabels CONSTANT)
    Q_PROPERTY(QStringList orderLabels READ orderLabels CONSTANT)
    Q_PROPERTY(QString defaultViewDetail READ defaultViewDetail CONSTANT)
    Q_PROPERTY(QString panelWidthText READ panelWidthText NOTIFY changed)
    // Privacy.
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY changed)
    Q_PROPERTY(QString hiddenSummary READ hiddenSummary NOTIFY changed)
    Q_PROPERTY(QStringList hiddenButtons READ hiddenButtons NOTIFY changed)
    Q_PROPERTY(bool canSetPassword READ canSetPassword NOTIFY changed)
    Q_PROPERTY(bool canShowHidden READ canShowHidden NOTIFY changed)
    Q_PROPERTY(QString removePasswordText READ removePasswordText NOTIFY changed)
    Q_PROPERTY(bool removing READ removing NOTIFY removingChanged)
    // Library.
    Q_PROPERTY(QString recentText READ recentText NOTIFY changed)
    Q_PROPERTY(QString tagCountText READ tagCountText NOTIFY changed)
    Q_PROPERTY(bool canSaveCopy READ canSaveCopy NOTIFY changed)
    // Where the save panel of "Save a Copy…" opens: the home folder.
    Q_PROPERTY(QUrl saveFolder READ saveFolder CONSTANT)
    // Advanced.
    Q_PROPERTY(QString supportPath READ supportPath CONSTANT)
    Q_PROPERTY(QString engineTitle READ engineTitle NOTIFY engineChanged)
    Q_PROPERTY(QString engineDetail READ engineDetail NOTIFY engineChanged)
    Q_PROPERTY(QString logText READ logText NOTIFY engineChanged)
    Q_PROPERTY(bool canOpenLog READ canOpenLog NOTIFY engineChanged)

public:
    // Opens a file or folder in the desktop's default application (the file manager for a
    // folder); tests put a recorder in its place.
    using Opener = std::function<void(const QString& path)>;

    SettingsWindowModel(Library& library, AppModel& app, AIController& ai, QObject* parent = nullptr);

    void setOpener(Opener opener) { m_open = std::move(opener); }

    QVariantList tabs() const;
    AISettingsModel* ai() const { return m_ai; }
    const QString& status() const { return m_status; }
    const QString& statusTab() const { return m_statusTab; }
    bool checking() const { return m_checking; }
    const QString& checkResult() const { return m_checkResult; }

    QVariantList skipSteps() const;
    QStringList skipLabels() const;
    QVariantList speeds() const;
    QStringList speedLabels() const;
    QStringList orderLabels() const;
    QString defaultViewDetail() const;
    QString panelWidthText() const;

    int hiddenCount() const;
    QString hiddenSummary() const;
    // The hidden-video buttons, left to right: "show", "set", "change", "remove".
    QStringList hiddenButtons() const;
    bool canSetPassword() const;
    bool canShowHidden() const;
    QString removePasswordText() const;
    bool removing() const { return m_removing; }

    QString recentText() const;
    QString tagCountText() const;
    bool canSaveCopy() const;
    QUrl saveFolder() const;

    QString supportPath() const;
    QString engineTitle() const;
    QString engineDetail() const;
    QString logText() const;
    bool canOpenLog() const;
    QString logPath() const;
    QString tagsFolder() const;

    // Appearance: forgets the sidebar width, puts the playlist back to 320 and saves.
    Q_INVOKABLE void resetPanelWidths();
    // Privacy: the password sheet of `kind` succeeded.
    Q_INVOKABLE void passwordSet(const QString& kind);
    // Privacy: removes the password once `current` matches it; reports in the status line, or
    // through removeFailed while the confirmation stays open.
    Q_INVOKABLE void removePassword(const QString& current);
    Q_INVOKABLE void openTagsFolder();
    Q_INVOKABLE void openModelsFolder();
    // Library: forgets the recent folders and saves.
    Q_INVOKABLE void forgetRecent();
    // Library: writes the open profile's tags.json, byte for byte, to `file` (a file address, or
    // a bare absolute path); every attempt but an empty answer replaces the status.
    Q_INVOKABLE void saveCopy(const QUrl& file);
    // Advanced.
    Q_INVOKABLE void revealSupportFolder();
    Q_INVOKABLE void openLog();
    Q_INVOKABLE void checkEngine();
    // Reads the files the Advanced page describes again.
    Q_INVOKABLE void refreshEngine() { emit engineChanged(); }
    // The window came on screen again: the status told of what was done while it was open last,
    // so it starts empty, as the window's other state does.
    Q_INVOKABLE void windowOpened();

signals:
    void changed();
    void statusChanged();
    void checkingChanged();
    void checkResultChanged();
    void engineChanged();
    void removingChanged();
    void passwordRemoved();
    void removeFailed(const QString& message);

private:
    void setStatus(const QString& text, const QString& tab);
    void setChecking(bool value);
    void setCheckResult(const QString& text);

    Library& m_library;
    AppModel& m_app;
    QPointer<AnalysisEngine> m_engine;
    Opener m_open;
    QString m_status;
    QString m_statusTab;
    bool m_checking = false;
    QString m_checkResult;
    bool m_removing = false;
    AISettingsModel* m_ai;
};

} // namespace brc
