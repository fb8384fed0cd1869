// A program of the application that imports the third-party library: started
// as a process of its own, it finds only what its own loader finds.
#include <stdio.h>

extern "C" int third_value(void);

int main() {
    printf("%d\n", third_value());
    return 0;
}
