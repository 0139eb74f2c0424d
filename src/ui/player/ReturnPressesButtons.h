#pragma once
// Return (and Enter) press the button that has the keyboard focus, as Space does: a user who
// reaches a button with Tab expects Return to press it, in a dialog above all. Qt's buttons take
// only Space, and in the player window Space belongs to play and pause. Menu items keep their
// own keys; text fields and other controls keep Return.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

namespace brc {

class ReturnPressesButtons : public QObject {
    Q_OBJECT
    // The window whose key presses are watched.
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);

signals:
    void windowChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickWindow> m_window;
};

} // namespace brc
