#pragma once
// The duplicate preview sheet's model: plays one copy in a player of its own (never the main
// player) and loads its facts line off the GUI thread.

#include <QObject>
#include <QString>
#include <memory>

namespace brc {

class MpvPlayerEngine;

class DuplicatePreview final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY pathChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY pathChanged)
    Q_PROPERTY(QObject* engine READ engineObject CONSTANT)

public:
    // `headless`: no picture or sound (tests).
    explicit DuplicatePreview(bool headless = false, QObject* parent = nullptr);
    ~DuplicatePreview() override;

    const QString& path() const { return m_path; }
    QString fileName() const;
    const QString& info() const { return m_info; }
    bool isOpen() const { return !m_path.isEmpty(); }
    QObject* engineObject() const;
    MpvPlayerEngine& engine() const { return *m_engine; }

    // Shows the copy at the full path: plays it from the start and loads its facts.
    Q_INVOKABLE void show(const QString& path);
    // Pauses and closes the sheet.
    Q_INVOKABLE void done();

signals:
    void pathChanged();
    void infoChanged();

private:
    std::unique_ptr<MpvPlayerEngine> m_engine;
    QString m_path;
    QString m_info;
    int m_generation = 0;
};

} // namespace brc
