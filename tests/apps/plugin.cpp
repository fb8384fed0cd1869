// A plug-in of plugin_host: it leaves plugin_host_value to the program that loads it.
extern "C" int plugin_host_value(void);

extern "C" __attribute__((visibility("default"))) int plugin_answer(void) {
    return plugin_host_value() + 1;
}
