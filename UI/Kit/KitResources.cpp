#include "UI/Kit/KitResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerKitResources() { Q_INIT_RESOURCE(Kit); }

namespace corvane {

void initKitResources()
{
    static std::once_flag once;
    std::call_once(once, [] { registerKitResources(); });
}

} // namespace corvane
