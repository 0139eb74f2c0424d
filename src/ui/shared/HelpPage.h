#pragma once
// The pages of the help window, in the order its list shows them. A page's name is its identity
// (AppModel::helpPage).

#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

struct HelpPage {
    QString name;
    QString title;
    QString icon; // a file of the icon set
};

// The four pages, in order.
const QList<HelpPage>& helpPages();
// The page whose name is exactly `name`; none for any other text.
std::optional<HelpPage> helpPageNamed(const QString& name);

} // namespace brc
