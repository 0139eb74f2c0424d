#include "ReturnPressesButtons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace brc {

namespace {

// A button the keyboard can press; menu items and the menu bar's titles answer Return themselves.
bool isPlainButton(const QQuickItem* item)
{
    return item && item->inherits("QQuickAbstractButton") && !item->inherits("QQuickMenuItem") &&
           !item->inherits("QQuickMenuBarItem");
}

bool isReturn(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

void ReturnPressesButtons::setWindow(QQuickWindow* window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    emit windowChanged();
}

bool ReturnPressesButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    QQuickItem* focused = m_window->activeFocusItem();
    if (!isReturn(key) || !isPlainButton(focused))
        return false;
    // The button's own key handling presses it on the way down and clicks it on the way up, so a
    // checkable button toggles and an action behind it runs, as with Space. Sent to the button
    // itself, the key does not reach the window's shortcuts.
    QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(focused, &space);
    return true;
}

} // namespace brc

#include "moc_ReturnPressesButtons.cpp"
