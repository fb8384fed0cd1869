// The POSIX entry: it hands the arguments to the launcher.
#include "launcher/launcher_main.h"
#include "platform/platform.h"
#include "platform/posix/internal.h"

int main(int argc, char **argv) {
    posix_fill_closed_standard_streams();
    platform_set_arguments(argc, argv);
    return launcher_main();
}
