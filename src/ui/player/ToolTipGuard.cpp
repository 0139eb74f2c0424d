#include "ToolTipGuard.h"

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
    if (m_overlay)
        m_overlay->disconnect(this);
    if (m_window)
        m_window->contentItem()->disconnect(this);
    m_overlay = nullptr;
    m_window = window;
    if (m_window) {
        // The overlay comes with the first popup; until then the root item is watched for it.
        connect(m_window->contentItem(), &QQuickItem::childrenChanged, this, &ToolTipGuard::findOverlay);
        findOverlay();
    }
    emit windowChanged();
}

void ToolTipGuard::findOverlay()
{
    if (!m_window || m_overlay)
        return;
    for (QQuickItem* child : m_window->contentItem()->childItems()) {
        if (child->inherits("QQuickOverlay")) {
            m_window->contentItem()->disconnect(this);
            watch(child);
            return;
        }
    }
}

void ToolTipGuard::watch(QQuickItem* overlay)
{
    m_overlay = overlay;
    const auto queueReview = [this] {
        // A popup comes into the overlay before it is shown: look once the change is complete.
        if (m_reviewQueued)
            return;
        m_reviewQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_reviewQueued = false;
            review();
        });
    };
    connect(overlay, &QQuickItem::childrenChanged, this, queueReview);
    connect(overlay, &QQuickItem::visibleChildrenChanged, this, queueReview);
}

void ToolTipGuard::review()
{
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
        if (covered) {
            QMetaObject::invokeMethod(tip, "close");
            continue;
        }
        if (const QObject* attached = attachedToolTip(control);
            attached && attached->property("toolTip").value<QObject*>() == tip) {
            const QString text = attached->property("text").toString();
            if (tip->property("text").toString() != text)
                tip->setProperty("text", text);
        }
    }
}

} // namespace brc

#include "moc_ToolTipGuard.cpp"
