// How each fallible call of platform.h lets a test stand in for the system: its
// implementation opens with PLATFORM_STAND_IN(its name, (its arguments)).
#pragma once

#include "platform/platform.h"

#define PLATFORM_STAND_IN(name, arguments)                                                         \
    if (platform_stand_in.name != nullptr && !platform_system_only::on_this_thread()) {            \
        platform_system_only running_stand_in;                                                     \
        return platform_stand_in.name arguments;                                                   \
    }
