// The POSIX entry: it hands the arguments to the launcher.
#include "launcher/launcher_main.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    platform_set_arguments(argc, argv);
    return launcher_main();
}
