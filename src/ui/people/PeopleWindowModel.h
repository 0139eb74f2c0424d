#pragma once
// What the People window, its add-person sheet and its face picker show and do, on the people
// model: the people sorted by name with their counts and pictures, the outcome of every change
// (a failure is said in the window, never passed over), face finding for the add-person sheet
// with its own texts when it cannot look, and the faces like a person for the picker.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>

namespace brc {

class FaceStore;
class Library;

// "1 video · 3 faces", "0 videos · 1 face".
QString personCaption(qint64 videos, qint64 faces);
// What the window says up front when face models are missing (`missing` as missingFaceModelsText
// gives it); empty when nothing is missing.
QString facesPackMissingText(const QString& missing);
// "Remove Person and Tag (1 video)", "… (0 videos)".
QString removeWithTagTitle(qint64 videos);

class PeopleWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool facesEnabled READ facesEnabled NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(QVariantList people READ people NOTIFY changed)
    // Why faces cannot be looked for (the faces pack is not installed) and how to install it;
    // empty when the pack is there. Checked each time the window is shown or refreshed.
    Q_PROPERTY(QString modelsMissing READ modelsMissing NOTIFY changed)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertText READ alertText NOTIFY alertChanged)
    // The add-person sheet.
    Q_PROPERTY(bool detecting READ detecting NOTIFY sheetChanged)
    Q_PROPERTY(QVariantList foundFaces READ foundFaces NOTIFY sheetChanged)
    Q_PROPERTY(QString detectProblem READ detectProblem NOTIFY sheetChanged)
    // The face picker.
    Q_PROPERTY(bool pickerLoading READ pickerLoading NOTIFY pickerChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY pickerChanged)
    Q_PROPERTY(QVariantList pickerFaces READ pickerFaces NOTIFY pickerChanged)

public:
    PeopleWindowModel(FaceStore& store, Library& library, QObject* parent = nullptr);

    bool facesEnabled() const;
    bool loading() const;
    bool hasProfile() const;
    QVariantList people() const;
    const QString& modelsMissing() const { return m_modelsMissing; }
    QString alertTitle() const { return m_alertTitle; }
    QString alertText() const { return m_alertText; }
    bool detecting() const { return m_detecting; }
    QVariantList foundFaces() const;
    QString detectProblem() const { return m_detectProblem; }
    bool pickerLoading() const { return m_pickerLoading; }
    bool applying() const { return m_applying; }
    QVariantList pickerFaces() const;

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void turnFaceRecognitionOn();
    Q_INVOKABLE void rename(const QString& oldName, const QString& newName);
    Q_INVOKABLE void remove(const QString& name, bool deleteTag);
    Q_INVOKABLE QString removeTitle(const QString& name) const;
    Q_INVOKABLE int videoCount(const QString& name) const;
    Q_INVOKABLE void setPhotoFromFile(const QString& name, const QUrl& file);
    Q_INVOKABLE void dismissAlert();
    Q_INVOKABLE QUrl thumbnail(const QString& hash) const;

    Q_INVOKABLE void detectFaces(const QUrl& file);
    Q_INVOKABLE void clearFaces();
    Q_INVOKABLE bool isVideo(const QUrl& file) const;
    Q_INVOKABLE void addPerson(const QString& name, const QString& face, const QUrl& source,
                               const QUrl& photo);

    Q_INVOKABLE void loadSimilarFaces(const QString& name);
    Q_INVOKABLE void applyFace(const QString& name, const QString& hash);

signals:
    void changed();
    void alertChanged();
    void sheetChanged();
    void pickerChanged();
    // The face picker may close: the chosen face was applied, or the failure is in the alert.
    void faceApplied();

private:
    void say(const QString& title, const QString& text);
    void checkModels();

    FaceStore& m_store;
    Library& m_library;
    QString m_alertTitle, m_alertText;
    QString m_modelsMissing;
    bool m_detecting = false;
    QStringList m_found;
    QString m_detectProblem;
    quint64 m_detection = 0;
    bool m_pickerLoading = false;
    bool m_applying = false;
    QStringList m_picker;
};

} // namespace brc
