// The library without a soname that path_needed_main.cpp imports by its path.
extern "C" __attribute__((visibility("default"))) int q_value(void) {
    return 7;
}
