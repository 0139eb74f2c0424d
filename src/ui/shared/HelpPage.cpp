/*
 * Holds the fixed table of help pages and looks a page up in it by name.
 */
#include "HelpPage.h"

namespace brc {

const QList<HelpPage>& helpPages()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<HelpPage> pages{
        {QStringLiteral("quickStart"), QStringLiteral("Quick start"), QStringLiteral("flag-outline.svg")},
        {QStringLiteral("shortcuts"), QStringLiteral("Keyboard shortcuts"),
         QStringLiteral("keyboard-outline.svg")},
        {QStringLiteral("hidden"), QStringLiteral("Hidden videos"), QStringLiteral("eye-off.svg")},
        {QStringLiteral("data"), QStringLiteral("Where my data lives"), QStringLiteral("folder-outline.svg")},
    };
    return pages;
}

std::optional<HelpPage> helpPageNamed(const QString& name)
{
    // The comparison is case-sensitive: "data" finds a page, "Data" does not.
    for (const HelpPage& page : helpPages())
        if (page.name == name)
            return page;
    return std::nullopt;
}

} // namespace brc
