#include "ToolTipGuard.h"

#include <QEvent>
#include <QQuickItem>
#include <QTimer>

namespace brc {

namespace {

// Qt Quick Controls put each open popup's item into the window's overlay; the item's owner is
// the popup itself, and an attached ToolTip is a child object of the item it is attached to.
bool isPopupItem(const QQuickItem* item)
{
    return item->inherits("QQuickPopupItem") && item->parent() && item->parent()->inherits("QQuickPopup");
}

bool isToolTip(const QObject* popup)
{
    return popup->inherits("QQuickToolTip");
}

QObject* attachedToolTip(const QQuickItem* control)
{
    for (QObject* child : control->children())
        if (child->inherits("QQuickToolTipAttached"))
            return child;
    return nullptr;
}

bool holds(const QQuickItem* outer, const QQuickItem* inner)
{
    for (const QQuickItem* item = inner; item; item = item->parentItem())
        if (item == outer)
            return true;
    return false;
}

} // namespace

void ToolTipGuard::setWindow(QQuickWindow* window)
{
    if (window == m_window)
        return;
    if (m_window) {
        m_window->contentItem()->disconnect(this);
        m_window->removeEventFilter(this);
    }
    if (m_overlay)
        m_overlay->disconnect(this);
    m_overlay = nullptr;
    m_window = window;
    if (m_window) {
        // The overlay comes with the first popup. The root item is watched for it from the
        // event loop: while a window closes, its items go one by one and must not be looked at.
        connect(m_window->contentItem(), &QQuickItem::childrenChanged, this, &ToolTipGuard::queueReview);
        m_window->installEventFilter(this);
        queueReview();
    }
    emit windowChanged();
}

bool ToolTipGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::MouseButtonPress)
        closeToolTips();
    return false;
}

void ToolTipGuard::closeToolTips()
{
    findOverlay();
    if (!m_overlay)
        return;
    for (QQuickItem* child : m_overlay->childItems())
        if (child->isVisible() && isPopupItem(child) && isToolTip(child->parent()))
            QMetaObject::invokeMethod(child->parent(), "close");
}

void ToolTipGuard::findOverlay()
{
    if (!m_window || m_overlay)
        return;
    for (QQuickItem* child : m_window->contentItem()->childItems()) {
        if (child->inherits("QQuickOverlay")) {
            m_window->contentItem()->disconnect(this);
            m_overlay = child;
            connect(m_overlay, &QQuickItem::childrenChanged, this, &ToolTipGuard::queueReview);
            connect(m_overlay, &QQuickItem::visibleChildrenChanged, this, &ToolTipGuard::queueReview);
            return;
        }
    }
}

void ToolTipGuard::setToolTip(QObject* toolTip)
{
    if (toolTip == m_toolTip)
        return;
    if (m_toolTip)
        m_toolTip->disconnect(this);
    m_toolTip = toolTip;
    // Before it shows, so that its old text is never drawn.
    if (m_toolTip)
        connect(m_toolTip, SIGNAL(aboutToShow()), this, SLOT(takeCurrentText()));
    emit toolTipChanged();
}

void ToolTipGuard::takeCurrentText()
{
    if (!m_toolTip)
        return;
    const auto* control = qobject_cast<QQuickItem*>(m_toolTip->property("parent").value<QObject*>());
    const QObject* attached = control ? attachedToolTip(control) : nullptr;
    if (!attached)
        return;
    const QString text = attached->property("text").toString();
    if (m_toolTip->property("text").toString() != text)
        m_toolTip->setProperty("text", text);
}

void ToolTipGuard::queueReview()
{
    // A popup comes into the overlay before it is shown, and the overlay empties as its window
    // goes: look only once the change is complete, from the event loop.
    if (m_reviewQueued)
        return;
    m_reviewQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_reviewQueued = false;
        review();
    });
}

void ToolTipGuard::review()
{
    findOverlay();
    if (!m_overlay)
        return;
    QList<QQuickItem*> tips;
    QList<QQuickItem*> others;
    for (QQuickItem* child : m_overlay->childItems()) {
        if (!child->isVisible() || !isPopupItem(child))
            continue;
        (isToolTip(child->parent()) ? tips : others).append(child);
    }
    for (QQuickItem* tipItem : std::as_const(tips)) {
        QObject* tip = tipItem->parent();
        const auto* control = qobject_cast<QQuickItem*>(tip->property("parent").value<QObject*>());
        if (!control)
            continue;
        const bool covered = std::any_of(others.cbegin(), others.cend(),
                                         [&](const QQuickItem* popup) { return !holds(popup, control); });
        if (covered)
            QMetaObject::invokeMethod(tip, "close");
    }
}

} // namespace brc

#include "moc_ToolTipGuard.cpp"
