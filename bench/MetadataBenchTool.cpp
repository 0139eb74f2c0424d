// The whole-process side of the Tag from Metadata benchmark: plans a folder with its subfolders,
// reads every file's own metadata with every rule ticked (place names included), and applies the
// readings to a library in a support folder of its own, as the sheet does. Loads only the library
// and the tagger, as ffprobe loads only FFmpeg.
//   metadata_tag_tool FOLDER SUPPORT
//   metadata_tag_tool --open SUPPORT   (only opens the library, setting up a new support folder)
// Prints what apply added, then the seconds of its own work.

#include "library/Library.h"
#include "metadata/MetadataTagger.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: metadata_tag_tool FOLDER SUPPORT | --open SUPPORT\n");
        return 2;
    }
    if (args[1] == QLatin1String("--open")) {
        brc::Library library(args[2]);
        return library.profileOpen() ? 0 : 1;
    }
    const auto start = std::chrono::steady_clock::now();
    brc::Library library(args[2]);
    brc::MetadataTagger tagger;
    brc::MetadataTagger::Rules every;
    for (brc::MetadataTagger::Rule rule : brc::MetadataTagger::allRules())
        every.insert(rule);
    tagger.setEnabled(every);

    QEventLoop loop;
    QObject::connect(&tagger, &brc::MetadataTagger::phaseChanged, &loop, [&] {
        if (tagger.phase().kind == brc::MetadataTagger::Phase::Kind::done)
            loop.quit();
    });
    tagger.scan(args[1], true, {});
    loop.exec();
    bool merged = false;
    tagger.readDetails([&](bool ok) {
        merged = ok;
        loop.quit();
    });
    if (tagger.phase().kind == brc::MetadataTagger::Phase::Kind::reading)
        loop.exec();
    if (!merged) {
        std::fprintf(stderr, "the files were not read\n");
        return 1;
    }
    const auto applied = tagger.apply(every, library);
    if (!applied) {
        std::fprintf(stderr, "%s\n", qPrintable(brc::MetadataTagger::describe(applied.error())));
        return 1;
    }
    std::printf("%d videos, added %d tags to %d videos\n", tagger.plan()->videos, applied->tags,
                applied->files);
    std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
