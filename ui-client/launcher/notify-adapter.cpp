/*
 * Holds the shared instance as a function-local static, which C++ initialises once even when
 * threads race.
 */
#include "ui-client/launcher/notify-adapter.h"

Notify_Adapter* Notify_Adapter::GetInstance()
{
    static Notify_Adapter instance;
    return &instance;
}
