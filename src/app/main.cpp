// Brindlecast: starts the library, loads and saves its files, and tells where they live.

#include "library/Library.h"
#include "library/Support.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brindlecast"));
    QCoreApplication::setApplicationName(QStringLiteral("Brindlecast"));

    brc::Library library(brc::supportFolder());
    library.saveState();

    QTextStream out(stdout);
    out << "Brindlecast keeps its data in " << library.support() << "\n"
        << "  settings and session: " << library.statePath() << "\n";
    if (library.profileOpen())
        out << "  profile \u201c" << library.person() << "\u201d: " << library.bundle() << " ("
            << library.tags().size() << " tagged videos, " << library.sortedTags().size() << " tags)\n";
    else
        out << "  no profile is open\n";
    return 0;
}
