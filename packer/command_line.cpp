/*
 * Turns onefile-pack's arguments into packer_options and builds the --help text from the same
 * option table. parse_command_line splits "--name=value", looks the name up in option_rules, and
 * hands an option_reader to that rule's take function. The take function consumes values from argv
 * and advances the reader's index. An argument matching no rule becomes the single application
 * directory. After the loop, check_mode verifies that the chosen mode has what it needs and fills
 * in the default product name. help_text walks option_rules in order, so the table's order is both
 * the lookup order and the --help order.
 */
#include "packer/command_line.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Parses a decimal whole number within [low, high].
bool parse_number(const std::string &text, int low, int high, int &value) {
    char *end = nullptr;
    // strtol stops at the first non-digit, so end must reach the terminator: "12x" fails. An empty
    // text is refused separately, since strtol gives 0 for it.
    long number = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || number < low || number > high) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// A count of bytes: digits, then K, M or G (either case) for units of 2^10, 2^20
// or 2^30 bytes.
bool parse_size(const std::string &text, uint64_t low, uint64_t high, uint64_t &value) {
    char *end = nullptr;
    unsigned long long number = strtoull(text.c_str(), &end, 10);
    // Requiring a digit first keeps out the signs and leading spaces that strtoull would otherwise
    // accept.
    if (text.empty() || text[0] < '0' || text[0] > '9' || number > high) {
        return false;
    }
    const char *units = "KkMmGg";
    const char *unit_letter = *end != 0 ? strchr(units, *end) : nullptr;
    // The letter's index in "KkMmGg", halved, gives 0, 1 or 2, so the shift is 10, 20 or 30. For
    // "8M", 'M' is at index 2, the shift is 20, and the unit is 2^20.
    uint64_t unit =
        unit_letter != nullptr ? uint64_t(1) << (10 * (1 + (unit_letter - units) / 2)) : 1;
    // A unit letter must be the last character, and with no unit any leftover character fails.
    // Dividing high by unit catches overflow before the multiplication below.
    if ((unit != 1 && *++end != 0) || *end != 0 || number > high / unit) {
        return false;
    }
    value = number * unit;
    // The low bound is checked only after scaling, so "64K" gives 65536 and passes a low of 64 <<
    // 10.
    return value >= low && value <= high;
}

// A size in the largest unit that divides it: 64K, 8M, 1G.
std::string size_text(uint64_t size) {
    const char *units = "KMG";
    int unit = 0;
    // unit counts how many steps above K still divide evenly. For 2^23, 2^20 divides it but 2^30
    // does not, so unit stops at 1 and the text is 2^23 >> 20, "8M". For 65536 the text is "64K".
    while (unit < 2 && size % (uint64_t(1) << (10 * (unit + 2))) == 0) {
        ++unit;
    }
    return std::to_string(size >> (10 * (unit + 1))) + units[unit];
}

// Gives the base name without its last extension. A name whose only dot is at the front, such as
// ".hidden", stays whole, and an empty path gives an empty stem.
std::string stem(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Which arguments each mode takes, once the options are read.
bool check_mode(packer_options &options, std::string &error) {
    const std::string &output = options.settings.output;
    // True when either pack input was given, so modes that pack nothing can reject stray ones.
    bool packing = !options.main_name.empty() || !options.app_dir.empty();
    // --summary is refused in every mode but list, including the default pack.
    if (options.summary && options.mode != packer_mode::list) {
        error = "--summary goes with --list";
        return false;
    }
    switch (options.mode) {
    // list and extract return here, so they skip the splash check and the product default below.
    case packer_mode::list:
    case packer_mode::extract:
        if (packing || !output.empty() || !options.payload_file.empty()) {
            error = "--list and --extract take only the launcher (and the directory)";
            return false;
        }
        return true;
    case packer_mode::given_payload:
        // given_payload breaks out of the switch instead of returning, so the splash check and the
        // product default still apply to it.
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
        // write_payload shares pack's need for a main name and an app directory. The output check
        // below applies only to pack.
        [[fallthrough]];
    default:
        if (options.main_name.empty() || options.app_dir.empty()) {
            error = "--main NAME and APP_DIR are needed";
            return false;
        }
        // A dry run writes nothing, so pack without -o is accepted then.
        if (options.mode == packer_mode::pack && output.empty() && !options.dry_run) {
            error = "give either -o OUT or --write-payload FILE";
            return false;
        }
    }
    if (!options.settings.splash.empty() && options.settings.target != launcher_target::windows) {
        error = "--splash is for a windows launcher's progress window; give --target windows";
        return false;
    }
    // The product defaults to the output's stem: -o out/hello.exe gives "hello". With
    // write_payload and no -o, output is empty, and so is the product.
    if (options.settings.product.empty()) {
        options.settings.product = stem(output);
    }
    return true;
}

// What an option's rule uses to take its values: each call reads the values it
// needs after the option and stores them, false with a one-line reason.
struct option_reader {
    int argc;
    char **argv;
    int index; // of the option being read; its values follow it
    std::string option;
    // options and error refer to parse_command_line's own arguments, so every rule writes straight
    // into the caller's results.
    packer_options &options;
    std::string &error;
    bool stop = false; // nothing after this option is read
    // The value given in the option's own argument, --option=value; taken by the
    // first value the option reads.
    const char *attached = nullptr;

    // An attached value is taken once and then cleared. parse_command_line treats an attached
    // value still set after a rule as an error, which is how options that read nothing refuse
    // "--flag=x".
    bool value(std::string &out) {
        if (attached != nullptr) {
            out = attached;
            attached = nullptr;
            return true;
        }
        // Otherwise the next argument is taken whatever it looks like, so "-o --quiet" makes
        // "--quiet" the output. index moves past the value taken.
        if (index + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        out = argv[++index];
        return true;
    }
    // Reads no value, so an attached one stays set and the caller refuses it.
    bool flag(bool &out) {
        out = true;
        return true;
    }
    bool number(int &out, int low, int high) {
        std::string text;
        if (!value(text)) {
            return false;
        }
        if (!parse_number(text, low, high, out)) {
            error = option + " takes a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not " + text;
            return false;
        }
        return true;
    }
    bool size(uint64_t &out, uint64_t low, uint64_t high) {
        std::string text;
        if (!value(text)) {
            return false;
        }
        if (!parse_size(text, low, high, out)) {
            error = option + " takes a size from " + size_text(low) + " to " + size_text(high) +
                    ", not " + text;
            return false;
        }
        return true;
    }
    // A size as above, or 0.
    bool size_or_zero(uint64_t &out, uint64_t low, uint64_t high) {
        // Peeks at the value without consuming it. Only the exact text "0" means zero: "0K" goes
        // to size and fails the 64K low bound. With nothing left, next is "" and size reports the
        // missing value.
        const char *next = attached != nullptr ? attached : index + 1 < argc ? argv[index + 1] : "";
        if (strcmp(next, "0") != 0) {
            return size(out, low, high);
        }
        std::string text;
        out = 0;
        // value consumes the "0", so attached or index advances as it would for any other value.
        return value(text);
    }
    // The options that choose a mode exclude one another.
    bool mode(packer_mode chosen) {
        // Any second mode-choosing option finds the mode already changed from pack. only sets its
        // mode without this check.
        if (options.mode != packer_mode::pack) {
            error = option + " cannot be combined with another mode";
            return false;
        }
        options.mode = chosen;
        return true;
    }
    // A mode that needs nothing else: the rest of the command line is not read.
    bool only(packer_mode chosen) {
        // stop makes parse_command_line return at once, so later arguments are never looked at and
        // check_mode never runs.
        options.mode = chosen;
        stop = true;
        return true;
    }
    bool target(launcher_target &out) {
        std::string text;
        if (!value(text)) {
            return false;
        }
        // Exactly "native" or "windows"; the match is case-sensitive.
        if (text == "native" || text == "windows") {
            out = text == "native" ? launcher_target::native : launcher_target::windows;
            return true;
        }
        error = option + " takes native or windows, not " + text;
        return false;
    }
    // Each occurrence of a repeatable option adds one entry, filled from its value.
    bool append(std::vector<std::string> &out) {
        out.emplace_back();
        return value(out.back());
    }
};

// Each entry's take is a plain function pointer. The captureless generic lambdas in option_rules
// convert to it, with auto deduced as option_reader.
struct option_rule {
    const char *name;
    const char *alias;  // or null
    const char *values; // what follows it, as --help names it; or null
    // Its --help lines, apart by '\n'; "{cores}" stands for this machine's count.
    const char *help;
    bool (*take)(option_reader &reader);
};

// Every option, with what it takes, in the order --help lists them.
const option_rule option_rules[] = {
    {"--main", nullptr, "NAME",
     "the main library, a path relative to APP_DIR; it\n"
     "exports run_code and becomes the first record",
     [](auto &r) { return r.value(r.options.main_name); }},
    {"--output", "-o", "OUT", "the launcher to write",
     [](auto &r) { return r.value(r.options.settings.output); }},
    {"--target", nullptr, "native|windows", "the system the launcher runs on (default: native)",
     [](auto &r) { return r.target(r.options.settings.target); }},
    {"--level", nullptr, "N", "zstd level, 1 to 22 (default: 6)",
     [](auto &r) { return r.number(r.options.compression.level, 1, 22); }},
    // From 1 up the frame is the same whatever the count; 0 would change it.
    {"--threads", nullptr, "N",
     "compression threads, 1 to 64 (default: {cores}, the cores\n"
     "here); the launcher is the same for every N",
     [](auto &r) { return r.number(r.options.compression.threads, 1, 64); }},
    // 0 asks for one frame, whatever the payload's size.
    {"--frame-size", nullptr, "SIZE",
     "cut the files' stream into independent frames of\n"
     "SIZE bytes (K, M, G: KiB, MiB, GiB; 64K to 1G), which\n"
     "the launcher decodes on all cores, or 0 for one frame\n"
     "(default: frames of 8M for a stream of 64M and more\n"
     "where they cost under 1 % in size, else one frame)",
     [](auto &r) {
         // Set before the value is read, so an explicit 0 is also recorded as a choice.
         r.options.frame_size_given = true;
         // The bounds are 64 << 10 = 65536 bytes and 2^30 bytes.
         return r.size_or_zero(r.options.compression.frame_size, 64 << 10, uint64_t(1) << 30);
     }},
    // The four texts share one description, a line of it beside each; so do the two after.
    {"--company", nullptr, "T", "the build-time texts, also in a windows launcher's",
     [](auto &r) { return r.value(r.options.settings.company); }},
    {"--product", nullptr, "T", "version resource (default product: OUT's name",
     [](auto &r) { return r.value(r.options.settings.product); }},
    {"--file-version", nullptr, "T", "without extension; versions: 1.0.0.0)",
     [](auto &r) { return r.value(r.options.settings.file_version); }},
    {"--product-version", nullptr, "T", "",
     [](auto &r) { return r.value(r.options.settings.product_version); }},
    {"--file-description", nullptr, "T", "a windows launcher's FileDescription and",
     [](auto &r) { return r.value(r.options.settings.description); }},
    {"--copyright", nullptr, "T",
     "LegalCopyright (default: the product text;\n"
     "\"Copyright\" and the company, if one is given)",
     [](auto &r) { return r.value(r.options.settings.copyright); }},
    {"--icon", nullptr, "FILE", "windows icon: an .ico, or a PNG of at least 256x256",
     [](auto &r) { return r.value(r.options.settings.icon); }},
    {"--splash", nullptr, "PNG",
     "an image for a windows launcher's progress window,\n"
     "at most 800x600",
     [](auto &r) { return r.value(r.options.settings.splash); }},
    {"--target-dir", nullptr, "SPEC",
     "where a run unpacks, a path spec of {NAME} variables\n"
     "(default: {TEMP}/onefile_{PID}_{TIME_US}_{RANDOM},\n"
     "with \\ on windows); it must not exist yet",
     [](auto &r) {
         r.options.target_spec_given = true;
         return r.value(r.options.settings.target_spec);
     }},
    {"--cache", nullptr, nullptr,
     "unpack once and reuse the files on later runs, in\n"
     "{CACHE_DIR}/onefile/{PRODUCT}/<payload digest>\n"
     "(--target-dir names another folder for them)",
     [](auto &r) { return r.flag(r.options.settings.cache); }},
    {"--no-progress", nullptr, nullptr,
     "a start that unpacks for long shows no progress\n"
     "(default: a window, or a line on a terminal)",
     [](auto &r) {
         // Sets false, which flag cannot do, since flag only stores true.
         r.options.settings.progress = false;
         return true;
     }},
    {"--write-payload", nullptr, "FILE", "write only the payload, no launcher",
     [](auto &r) { return r.mode(packer_mode::write_payload) && r.value(r.options.payload_file); }},
    {"--payload", nullptr, "FILE",
     "write a launcher with FILE's bytes as its payload,\n"
     "unchecked",
     [](auto &r) { return r.mode(packer_mode::given_payload) && r.value(r.options.payload_file); }},
    {"--launcher", nullptr, "IMAGE",
     "the prebuilt launcher image to start from (default:\n"
     "lib/onefile/launcher-native or launcher-windows.exe\n"
     "beside the packer's bin directory)",
     [](auto &r) { return r.value(r.options.settings.launcher); }},
    {"--list", nullptr, "LAUNCHER",
     "print a built launcher's target, texts, the packer\n"
     "that made it, its frames and its files",
     [](auto &r) { return r.mode(packer_mode::list) && r.value(r.options.launcher); }},
    {"--summary", nullptr, nullptr,
     "with --list: a line for each top-level folder in\n"
     "place of every file",
     [](auto &r) { return r.flag(r.options.summary); }},
    {"--extract", nullptr, "LAUNCHER DIR", "unpack a built launcher's files into DIR",
     [](auto &r) {
         // Reads two values in order, the launcher and then the directory. An attached value goes
         // to the launcher, so "--extract=a.exe dir" works.
         return r.mode(packer_mode::extract) && r.value(r.options.launcher) &&
                r.value(r.options.dir);
     }},
    {"--console", nullptr, nullptr,
     "a windows launcher for the console subsystem, which\n"
     "cmd waits for (default: GUI, no console window)",
     [](auto &r) { return r.flag(r.options.settings.console); }},
    {"--exclude", nullptr, "GLOB",
     "leave out files whose path relative to APP_DIR\n"
     "matches (* and ? match any character, / too;\n"
     "a matching directory goes whole); repeatable",
     [](auto &r) { return r.append(r.options.excludes); }},
    {"--library-path", nullptr, "DIR",
     "where to look first for the libraries the application\n"
     "imports and does not carry; repeatable",
     [](auto &r) { return r.append(r.options.library_folders); }},
    {"--no-collect", nullptr, nullptr, "pack only APP_DIR: fetch no library from this machine",
     [](auto &r) {
         r.options.collect = false;
         return true;
     }},
    {"--keep-debug", nullptr, nullptr,
     "the libraries fetched keep their debug sections\n"
     "(default: left out of the payload)",
     [](auto &r) { return r.flag(r.options.keep_debug); }},
    {"--max-glibc", nullptr, "X.Y",
     "refuse a native launcher that needs a newer glibc\n"
     "(default: say which it needs, refuse none)",
     [](auto &r) { return r.value(r.options.max_glibc); }},
    {"--dry-run", nullptr, nullptr, "check and list what would be packed, write nothing",
     [](auto &r) { return r.flag(r.options.dry_run); }},
    {"--strict", nullptr, nullptr, "warnings about the application are errors",
     [](auto &r) { return r.flag(r.options.strict); }},
    {"--quiet", "-q", nullptr, "no progress bar, no summary line",
     [](auto &r) { return r.flag(r.options.quiet); }},
    {"--help", "-h", nullptr, "this text", [](auto &r) { return r.only(packer_mode::help); }},
    {"--version", nullptr, nullptr, "the packer's version",
     [](auto &r) { return r.only(packer_mode::version); }},
};

const option_rule *find_option(const std::string &option) {
    for (const option_rule &rule : option_rules) {
        // A linear search in table order, matching either the long name or the alias.
        if (option == rule.name || (rule.alias != nullptr && option == rule.alias)) {
            return &rule;
        }
    }
    return nullptr;
}

// An argument that is no option: the application directory, given once.
bool take_operand(const std::string &argument, packer_options &options, std::string &error) {
    // A lone "-" counts as a directory name. Anything else that starts with '-' and matched no
    // rule is an unknown option.
    if (argument.size() > 1 && argument[0] == '-') {
        error = "unknown option " + argument;
        return false;
    }
    if (!options.app_dir.empty()) {
        error = "more than one application directory: " + argument;
        return false;
    }
    options.app_dir = argument;
    return true;
}

} // namespace

bool parse_command_line(int argc, char **argv, packer_options &options, std::string &error) {
    // Set before the loop so that --threads can override it.
    options.compression.threads = default_thread_count();
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        const char *attached = nullptr;
        size_t equals = name.find('=');
        // Only an argument starting with "--" is split at '='. "-o=x" stays whole, finds no rule,
        // and take_operand reports it as an unknown option.
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            // attached points into argv itself, just past the '=', and name keeps only the part
            // before it.
            attached = argv[i] + equals + 1;
            name.erase(equals);
        }
        const option_rule *rule = find_option(name);
        if (rule == nullptr) {
            // argv[i] is passed rather than name, so an unknown "--x=y" is reported in full.
            if (!take_operand(argv[i], options, error)) {
                return false;
            }
            continue;
        }
        option_reader reader = {argc, argv, i, name, options, error};
        reader.attached = attached;
        if (!rule->take(reader)) {
            return false;
        }
        // A rule that read no value leaves attached set, so "--quiet=yes" fails here.
        if (reader.attached != nullptr) {
            error = name + " takes no value";
            return false;
        }
        // help and version return before check_mode, so they succeed whatever valid options came
        // before them.
        if (reader.stop) {
            return true;
        }
        // Skips the values the rule consumed; the loop's ++i then moves to the first unread
        // argument.
        i = reader.index;
    }
    // argc of 1 means no arguments at all. Pack mode with other arguments is left to check_mode.
    if (options.mode == packer_mode::pack && argc == 1) {
        error = "nothing to do";
        return false;
    }
    return check_mode(options, error);
}

// The end of the help text, after the options.
const char help_examples[] =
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

// The option's lines of --help: its names and values, then its text in a column.
std::string option_help(const option_rule &rule, const std::string &cores) {
    enum : size_t { text_column = 27 };
    std::string line = "  ";
    if (rule.alias != nullptr) {
        line += std::string(rule.alias) + ", ";
    }
    line += rule.name;
    if (rule.values != nullptr) {
        line += std::string(" ") + rule.values;
    }
    std::string text = rule.help;
    size_t cores_at = text.find("{cores}");
    if (cores_at != std::string::npos) {
        // 7 is the length of "{cores}", and only the first occurrence is replaced.
        text.replace(cores_at, 7, cores);
    }
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        end = end == std::string::npos ? text.size() : end;
        // The first line's text a column on, or two spaces after names that reach it.
        size_t first = line.size() + 2 > text_column ? line.size() + 2 : size_t(text_column);
        // For later lines the string already ends in '\n', so resizing to its size plus
        // text_column pads the new line to column 27. For example, "  --product-version T" is 21
        // characters, so it is padded to 27.
        line.resize(from == 0 ? first : line.size() + text_column, ' ');
        line += text.substr(from, end - from) + "\n";
        from = end + 1;
    }
    // An empty help text skips the loop, so the names alone get their newline here.
    // --product-version's row, whose help is "", is such a case.
    return text.empty() ? line + "\n" : line;
}

std::string help_text(void) {
    std::string text = "onefile-pack " ONEFILE_VERSION "\n"
                       "Builds a single-file launcher that carries an application directory.\n"
                       "\n"
                       "usage:\n"
                       "  onefile-pack --main NAME -o OUT [options] APP_DIR\n"
                       "  onefile-pack --main NAME --write-payload FILE [options] APP_DIR\n"
                       "  onefile-pack --payload FILE -o OUT [--target native|windows]\n"
                       "  onefile-pack --list LAUNCHER [--summary]\n"
                       "  onefile-pack --extract LAUNCHER DIR\n"
                       "\n";
    // The core count replaces "{cores}" in the --threads text, so --help shows this machine's
    // default.
    std::string cores = std::to_string(default_thread_count());
    for (const option_rule &rule : option_rules) {
        text += option_help(rule, cores);
    }
    return text + "\n" + help_examples;
}
