/*
 * Lays out the visible children as wrapping rows of chips. Changes of children, their implicit
 * sizes or visibility, the spacing or the width only request a polish, so several changes lead to
 * one layout. updatePolish then measures the children, has arrangeChips compute the frames without
 * touching an item, and applies them.
 */
#include "ChipFlow.h"

#include <algorithm>
#include <limits>

namespace brc {

// Widths 40, 50 and 30 at height 20, with maxWidth 100 and spacing 6: the second chip sits at x 46
// and ends at 96; the third would end at 132 and starts a row at y 26. The size is 96 by 46. No
// chips give one empty row of size zero.
ChipArrangement arrangeChips(const QList<QSizeF>& sizes, qreal maxWidth, qreal spacing)
{
    ChipArrangement result;
    result.rows.append(QList<ChipPlacement>());
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const qreal w = sizes[i].width();
        const qreal h = sizes[i].height();
        qreal gap = spacing;
        if (x == 0) {
            gap = 0;
        } else if (x + spacing + w > maxWidth) {
            widest = std::max(widest, x);
            y += rowHeight + spacing;
            result.rows.append(QList<ChipPlacement>());
            x = 0;
            rowHeight = 0;
            gap = 0;
        }
        result.rows.last().append({i, QRectF(x + gap, y, w, h)});
        x += gap + w;
        rowHeight = std::max(rowHeight, h);
    }
    widest = std::max(widest, x);
    result.size = QSizeF(std::min(maxWidth, widest), y + rowHeight);
    return result;
}

ChipFlow::ChipFlow(QQuickItem* parent) : QQuickItem(parent) {}

void ChipFlow::setSpacing(qreal value)
{
    if (m_spacing != value) {
        m_spacing = value;
        emit spacingChanged();
        polish();
    }
}

void ChipFlow::itemChange(ItemChange change, const ItemChangeData& data)
{
    if (change == ItemChildAddedChange) {
        QQuickItem* child = data.item;
        connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // A child that moves to another parent must no longer trigger layouts here.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void ChipFlow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Rows depend on the width alone. The height follows from the layout, so reacting to it would
    // only repeat the work.
    if (newGeometry.width() != oldGeometry.width())
        polish();
}

QList<QQuickItem*> ChipFlow::shownChildren() const
{
    QList<QQuickItem*> shown;
    for (QQuickItem* child : childItems()) {
        // A Repeater is a child too, but it only makes the chips.
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            shown.append(child);
    }
    return shown;
}

void ChipFlow::updatePolish()
{
    const QList<QQuickItem*> children = shownChildren();
    QList<QSizeF> sizes;
    sizes.reserve(children.size());
    for (QQuickItem* child : children)
        sizes.append(QSizeF(child->implicitWidth(), child->implicitHeight()));
    // Without a width of its own yet (before the layout gives one) the flow asks for one row.
    const qreal limit = width() > 0 ? width() : std::numeric_limits<qreal>::infinity();
    const ChipArrangement placed = arrangeChips(sizes, limit, m_spacing);
    for (const auto& row : placed.rows) {
        for (const ChipPlacement& entry : row) {
            QQuickItem* child = children[entry.index];
            child->setPosition(entry.frame.topLeft());
            child->setSize(entry.frame.size());
        }
    }
    // Measured without a limit, so the wish does not depend on the present width. Otherwise a flow
    // once squeezed would ask for its narrow width and not widen again.
    setImplicitWidth(arrangeChips(sizes, std::numeric_limits<qreal>::infinity(), m_spacing).size.width());
    setImplicitHeight(placed.size.height());
}

} // namespace brc

#include "moc_ChipFlow.cpp"
