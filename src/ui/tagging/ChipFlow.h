#pragma once
// The wrapping row layout of chips: children left to right in their order, a new row when the
// next one no longer fits the width, `spacing` between neighbours and between rows. Every child
// keeps its implicit size and is top-aligned in its row.

#include <QList>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>

namespace brc {

struct ChipPlacement {
    int index = 0;
    QRectF frame;
    bool operator==(const ChipPlacement&) const = default;
};

struct ChipArrangement {
    QList<QList<ChipPlacement>> rows;
    QSizeF size;
};

// Places chips of the given sizes greedily in rows no wider than `maxWidth` (infinity for no
// limit). A chip that starts a row stays on it even when wider than `maxWidth`; a chip that ends
// exactly at `maxWidth` still fits. The size is the widest row capped at `maxWidth`, and the
// height down to the bottom of the last row.
ChipArrangement arrangeChips(const QList<QSizeF>& sizes, qreal maxWidth, qreal spacing);

class ChipFlow : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit ChipFlow(QQuickItem* parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal value);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    QList<QQuickItem*> shownChildren() const;

    qreal m_spacing = 6;
};

} // namespace brc
