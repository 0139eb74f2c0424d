/*
 * Creates the one notification object on first use and returns it.
 */
#include "Notifications.h"

namespace brc {

Notifications& Notifications::instance()
{
    static Notifications notifications;
    return notifications;
}

} // namespace brc

#include "moc_Notifications.cpp"
