#include "platform/stand_in.h"

platform_stand_ins platform_stand_in;

// Plain data with constant initialisation: no wrapper function reaches it.
static thread_local int system_only_scopes = 0;

platform_system_only::platform_system_only() {
    ++system_only_scopes;
}

platform_system_only::~platform_system_only() {
    --system_only_scopes;
}

bool platform_system_only::on_this_thread() {
    return system_only_scopes > 0;
}
