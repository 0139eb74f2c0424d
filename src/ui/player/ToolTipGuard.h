#pragma once
// Keeps a window's tooltips honest. Controls share one tooltip, which takes its text when the
// pointer comes to rest and shows it only after a delay: a control whose text changed in that
// delay (a toggle clicked at once) would get its old text. And a control that opens a menu or
// popup of its own stays under the pointer, so its tooltip would stay over what it opened.
// The guard watches the popups the window shows: a tooltip that appears takes its control's
// text as it is then, and no tooltip stays on show while a popup that does not hold its control
// is open.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

class QQuickItem;

namespace brc {

class ToolTipGuard : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);

signals:
    void windowChanged();

private:
    void findOverlay();
    void watch(QQuickItem* overlay);
    void review();

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_overlay;
    QMetaObject::Connection m_rootWatch;
    bool m_reviewQueued = false;
};

} // namespace brc
