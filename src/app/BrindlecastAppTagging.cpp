// The tag panel's types reach QML.

#include "ui/tagging/ChipFlow.h"
#include "ui/tagging/TagPanelModel.h"

#include <QQmlEngine>

namespace brc {

void registerTaggingTypes(const char* uri)
{
    qmlRegisterType<TagPanelModel>(uri, 1, 0, "TagPanelModel");
    qmlRegisterType<ChipFlow>(uri, 1, 0, "ChipFlow");
}

} // namespace brc
