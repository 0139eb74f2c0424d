#pragma once
// Keeps a window's tooltips honest. Controls share one tooltip, which takes its text when the
// pointer comes to rest and shows it only after a delay: a control whose text changed in that
// delay (a toggle clicked at once) would get its old text. And a control that opens a menu or
// popup of its own stays under the pointer, so its tooltip would stay over what it opened.
// The guard watches the popups the window shows: a tooltip that appears takes its control's
// text as it is then, and no tooltip stays on show while a popup that does not hold its control
// is open. A click puts away the tooltip on show: what it said may no longer hold (a chip that
// was clicked now says the opposite), and a panel the click opened may lie under it.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace brc {

class ToolTipGuard : public QObject {
    Q_OBJECT
    // The window whose popups are watched.
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    // The tooltip the controls share (any control's ToolTip.toolTip).
    Q_PROPERTY(QObject* toolTip READ toolTip WRITE setToolTip NOTIFY toolTipChanged)

public:
    using QObject::QObject;

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);
    QObject* toolTip() const { return m_toolTip; }
    void setToolTip(QObject* toolTip);

signals:
    void windowChanged();
    void toolTipChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void findOverlay();
    void queueReview();
    void review();
    void closeToolTips();

private slots:
    // The shared tooltip is about to show: it takes the text its control has now.
    void takeCurrentText();

private:
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_overlay;
    QPointer<QObject> m_toolTip;
    bool m_reviewQueued = false;
};

} // namespace brc
