#pragma once
// What the AI window tests share: model folders that make the AI features ready without real
// models (for a stand-in classifier), and choosing an entry of the playlist's AI menu as a user
// would.

#include "app/WindowHarness.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ModelSpace.h"

#include <QJsonDocument>

namespace brc::test {

// Makes Classify and the tag features ready in the support folder: placeholder models and an
// installed space marker. For a stand-in classifier only; nothing can load these models.
inline void placeStandInModels(const TempFolder& support)
{
    for (const char* model : {modelpaths::visionModel, modelpaths::nsfwModel})
        writeAll(support.file(model) + "/model.pt", "x");
    const ModelSpace space{ModelSpace::tagAdapter(), QString(64, QLatin1Char('a')), 1280, std::nullopt};
    writeAll(support.file(ModelSpace::markerPath), QJsonDocument(space.toJson()).toJson());
}

class AIMenuHarness : public WindowHarness {
protected:
    // Opens the AI menu and chooses the entry of that action.
    void chooseInAIMenu(const QString& action)
    {
        QQuickItem* button = item("aiMenuButton");
        QObject* menu = window->findChild<QObject*>("aiMenu");
        ASSERT_NE(menu, nullptr);
        // A click while the panel still settles may miss: the user clicks again.
        for (int attempt = 0; attempt < 3 && !menu->property("opened").toBool(); ++attempt) {
            click(button);
            waitUntil([&] { return menu->property("opened").toBool(); }, 3000);
        }
        ASSERT_TRUE(menu->property("opened").toBool());
        QQuickItem* entry = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            entry = shownUnder(window->contentItem(), ("playlistMenu:" + action).toUtf8().constData());
            return entry && entry->width() > 0;
        }));
        click(entry);
        waitUntil([&] { return !menu->property("visible").toBool(); });
    }
};

} // namespace brc::test
