// The system's entry on POSIX systems, whose arguments already are the bytes the
// packer takes. Kept out of the packer's core library, which test programs link
// beside their own main. (Windows's wmain lives in host_win32.cpp, next to the
// conversion it needs; a test program, whose entry is main, never calls it.)
#include "packer/host.h"

int main(int argc, char **argv) {
    return packer_main(argc, argv);
}
