#include "packer/command_line.h"

#include <stdlib.h>
#include <strings.h>

namespace {

bool parse_number(const std::string &text, int low, int high, int &value) {
    char *end = nullptr;
    long number = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || number < low || number > high) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

std::string stem(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Which arguments each mode takes, once the options are read.
bool check_mode(packer_options &options, const std::string &output, std::string &error) {
    bool packing = !options.main_name.empty() || !options.app_dir.empty();
    switch (options.mode) {
    case packer_mode::list:
    case packer_mode::extract:
        if (packing || !output.empty() || !options.payload_file.empty()) {
            error = "--list and --extract take only the launcher (and the directory)";
            return false;
        }
        return true;
    case packer_mode::given_payload:
        if (output.empty() || packing) {
            error = "--payload takes -o OUT and nothing to pack";
            return false;
        }
        break;
    case packer_mode::write_payload:
        if (!output.empty()) {
            error = "give either -o OUT or --write-payload FILE, not both";
            return false;
        }
        [[fallthrough]];
    default:
        if (options.main_name.empty() || options.app_dir.empty()) {
            error = "--main NAME and APP_DIR are needed";
            return false;
        }
        if (options.mode == packer_mode::pack && output.empty() && !options.dry_run) {
            error = "give either -o OUT or --write-payload FILE";
            return false;
        }
    }
    if (options.settings.target == launcher_target::native && output.size() >= 4 &&
        strcasecmp(output.c_str() + output.size() - 4, ".exe") == 0) {
        error = output + ": a native launcher would not run on Windows; give --target windows";
        return false;
    }
    options.settings.output = output;
    if (options.settings.product.empty()) {
        options.settings.product = stem(output);
    }
    return true;
}

} // namespace

bool parse_command_line(int argc, char **argv, packer_options &options, std::string &error) {
    options.compression.threads = default_thread_count();
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto mode = [&](packer_mode chosen) {
            if (options.mode != packer_mode::pack) {
                error = option + " cannot be combined with another mode";
                return false;
            }
            options.mode = chosen;
            return true;
        };
        std::string text;
        bool ok = true;
        if (option == "--help" || option == "-h") {
            options.mode = packer_mode::help;
            return true;
        } else if (option == "--version") {
            options.mode = packer_mode::version;
            return true;
        } else if (option == "--main") {
            ok = value(options.main_name);
        } else if (option == "-o" || option == "--output") {
            ok = value(output);
        } else if (option == "--payload") {
            ok = mode(packer_mode::given_payload) && value(options.payload_file);
        } else if (option == "--write-payload") {
            ok = mode(packer_mode::write_payload) && value(options.payload_file);
        } else if (option == "--list") {
            ok = mode(packer_mode::list) && value(options.launcher);
        } else if (option == "--extract") {
            ok = mode(packer_mode::extract) && value(options.launcher) && value(options.dir);
        } else if (option == "--target") {
            ok = value(text);
            if (ok && text == "native") {
                options.settings.target = launcher_target::native;
            } else if (ok && text == "windows") {
                options.settings.target = launcher_target::windows;
            } else if (ok) {
                error = "--target takes native or windows, not " + text;
                ok = false;
            }
        } else if (option == "--level") {
            ok = value(text);
            if (ok && !parse_number(text, 1, 22, options.compression.level)) {
                error = "--level takes a whole number from 1 to 22, not " + text;
                ok = false;
            }
        } else if (option == "--threads") {
            // From 1 up the frame is the same whatever the count; 0 would change it.
            ok = value(text);
            if (ok && !parse_number(text, 1, 64, options.compression.threads)) {
                error = "--threads takes a whole number from 1 to 64, not " + text;
                ok = false;
            }
        } else if (option == "--company") {
            ok = value(options.settings.company);
        } else if (option == "--product") {
            ok = value(options.settings.product);
        } else if (option == "--file-version") {
            ok = value(options.settings.file_version);
        } else if (option == "--product-version") {
            ok = value(options.settings.product_version);
        } else if (option == "--icon") {
            ok = value(options.settings.icon);
        } else if (option == "--target-dir") {
            ok = value(options.settings.target_spec);
            options.target_spec_given = true;
        } else if (option == "--launcher") {
            ok = value(options.settings.launcher);
        } else if (option == "-q" || option == "--quiet") {
            options.quiet = true;
        } else if (option == "--console") {
            options.settings.console = true;
        } else if (option == "--cache") {
            options.settings.cache = true;
        } else if (option == "--strict") {
            options.strict = true;
        } else if (option == "--dry-run") {
            options.dry_run = true;
        } else if (option == "--exclude") {
            ok = value(text);
            options.excludes.push_back(text);
        } else if (option.size() > 1 && option[0] == '-') {
            error = "unknown option " + option;
            ok = false;
        } else if (options.app_dir.empty()) {
            options.app_dir = option;
        } else {
            error = "more than one application directory: " + option;
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    if (options.mode == packer_mode::pack && argc == 1) {
        error = "nothing to do";
        return false;
    }
    return check_mode(options, output, error);
}

std::string help_text(void) {
    std::string threads = std::to_string(default_thread_count());
    return "onefile-pack " ONEFILE_VERSION "\n"
           "Builds a single-file launcher that carries an application directory.\n"
           "\n"
           "usage:\n"
           "  onefile-pack --main NAME -o OUT [options] APP_DIR\n"
           "  onefile-pack --main NAME --write-payload FILE [options] APP_DIR\n"
           "  onefile-pack --payload FILE -o OUT [--target native|windows]\n"
           "  onefile-pack --list LAUNCHER\n"
           "  onefile-pack --extract LAUNCHER DIR\n"
           "\n"
           "  --main NAME              the main library, a path relative to APP_DIR; it\n"
           "                           exports run_code and becomes the first record\n"
           "  -o, --output OUT         the launcher to write\n"
           "  --target native|windows  the system the launcher runs on (default: native)\n"
           "  --level N                zstd level, 1 to 22 (default: 6)\n"
           "  --threads N              compression threads, 1 to 64 (default: " +
           threads +
           ", the cores\n"
           "                           here); the launcher is the same for every N\n"
           "  --company T              the build-time texts, also in a windows launcher's\n"
           "  --product T              version resource (default product: OUT's name\n"
           "  --file-version T         without extension; versions: 1.0.0.0)\n"
           "  --product-version T\n"
           "  --icon FILE              windows icon: an .ico, or a PNG of at least 256x256\n"
           "  --target-dir SPEC        where a run unpacks, a path spec of {NAME} variables\n"
           "                           (default: {TEMP}/onefile_{PID}_{TIME_US}_{RANDOM},\n"
           "                           with \\ on windows); it must not exist yet\n"
           "  --cache                  unpack once and reuse the files on later runs, in\n"
           "                           {CACHE_DIR}/onefile/{PRODUCT}/<payload digest>\n"
           "                           (--target-dir names another folder for them)\n"
           "  --write-payload FILE     write only the payload, no launcher\n"
           "  --payload FILE           write a launcher with FILE's bytes as its payload,\n"
           "                           unchecked\n"
           "  --launcher IMAGE         the prebuilt launcher image to start from (default:\n"
           "                           lib/onefile/launcher-native or launcher-windows.exe\n"
           "                           beside the packer's bin directory)\n"
           "  --list LAUNCHER          print a built launcher's target, texts and files\n"
           "  --extract LAUNCHER DIR   unpack a built launcher's files into DIR\n"
           "  --console                a windows launcher for the console subsystem, which\n"
           "                           cmd waits for (default: GUI, no console window)\n"
           "  --exclude GLOB           leave out files whose path relative to APP_DIR\n"
           "                           matches (* and ? match any character, / too;\n"
           "                           a matching directory goes whole); repeatable\n"
           "  --dry-run                check and list what would be packed, write nothing\n"
           "  --strict                 warnings about the application are errors\n"
           "  -q, --quiet              no progress bar, no summary line\n"
           "  -h, --help               this text\n"
           "  --version                the packer's version\n"
           "\n"
           "examples:\n"
           "  onefile-pack --main hello.so -o hello out/native/apps/hello\n"
           "  onefile-pack --target windows --main hello.dll --company \"Example Company\" \\\n"
           "      --product Hello --file-version 1.2.0.0 -o hello.exe out/windows/apps/hello\n"
           "  onefile-pack --list hello.exe\n"
           "  onefile-pack --extract hello.exe unpacked\n"
           "\n"
           "environment:\n"
           "  SOURCE_DATE_EPOCH\n"
           "      the time stamp of a windows launcher (default: none, written as 0)\n";
}
