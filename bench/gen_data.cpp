// Writes the benchmark's application directories, the same bytes on every run:
//   gen_data large|small|many|repeats OUT_DIR MAIN_LIBRARY [MAIN_NAME]
// MAIN_LIBRARY is a built shared library exporting run_code; it becomes the first
// file, MAIN_NAME (app/libbench_main.so), padded with code-like bytes after its
// image (the loader never maps what lies past an ELF file's segments or a PE
// file's sections, so the library stays loadable).
#include <algorithm>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// xoshiro256**, seeded through splitmix64: fast, and the same everywhere.
struct generator {
    uint64_t s[4];
    explicit generator(uint64_t seed) {
        for (uint64_t &word : s) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t next() {
        uint64_t result = rotl(s[1] * 5, 7) * 9;
        uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    uint64_t below(uint64_t n) { return next() % n; }
    // A skewed index below n: the product of three uniform fractions, so that a
    // few entries are common and most are rare, as with real opcodes and words.
    uint64_t skewed(uint64_t n) {
        uint64_t r = next();
        uint64_t a = r >> 48, b = (r >> 32) & 0xFFFF, c = (r >> 16) & 0xFFFF;
        return (((a * b) >> 16) * c >> 16) * n >> 16;
    }
};

// Bytes frequent in machine code (prefixes, ModRM forms, short immediates).
const unsigned char common_code_bytes[] = {
    0x00, 0x48, 0x89, 0x8B, 0xFF, 0xE8, 0x0F, 0x85, 0x84, 0x24, 0x44, 0xC7, 0x83, 0x4C,
    0x8D, 0x74, 0x75, 0xEB, 0x31, 0xC0, 0x01, 0x45, 0x41, 0x5D, 0xC3, 0x90, 0x66, 0x10};

unsigned char code_byte(generator &random) {
    uint64_t r = random.next();
    if ((r & 3) != 0) {
        return common_code_bytes[(r >> 8) % sizeof common_code_bytes];
    }
    return static_cast<unsigned char>(r >> 16);
}

// Executable-like bytes: instruction sequences drawn from a shared table (the
// runtime that every library links), from a table of the file's own, and short
// operands that do not repeat.
struct code_model {
    std::vector<std::string> shared;
    explicit code_model(generator &random) : shared(make_table(random, 16384)) {}
    static std::vector<std::string> make_table(generator &random, size_t count) {
        std::vector<std::string> table(count);
        for (std::string &phrase : table) {
            size_t length = 3 + random.below(14);
            for (size_t i = 0; i < length; ++i) {
                phrase.push_back(static_cast<char>(code_byte(random)));
            }
        }
        return table;
    }
    void fill(generator &random, std::string &out, size_t size) const {
        std::vector<std::string> own = make_table(random, 4096);
        while (out.size() < size) {
            uint64_t pick = random.below(100);
            if (pick < 52) {
                out += shared[random.skewed(shared.size())];
            } else if (pick < 80) {
                out += own[random.skewed(own.size())];
            } else {
                size_t length = 1 + random.below(3);
                for (size_t i = 0; i < length; ++i) {
                    out.push_back(static_cast<char>(random.next() >> 24));
                }
            }
        }
        out.resize(size);
    }
};

// Prose and markup from a fixed vocabulary.
struct text_model {
    std::vector<std::string> words;
    explicit text_model(generator &random) : words(6000) {
        for (std::string &word : words) {
            size_t length = 2 + random.below(9);
            for (size_t i = 0; i < length; ++i) {
                word.push_back(static_cast<char>('a' + random.below(26)));
            }
        }
    }
    void fill(generator &random, std::string &out, size_t size, bool markup) const {
        size_t in_line = 0;
        bool sentence_start = true;
        while (out.size() < size) {
            if (markup && in_line == 0) {
                const std::string &key = words[random.skewed(300)];
                out += "  \"" + key + "\": \"";
            }
            std::string word = words[random.skewed(words.size())];
            if (sentence_start) {
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
                sentence_start = false;
            }
            out += word;
            ++in_line;
            uint64_t r = random.below(100);
            if (r < 8) {
                out += ". ";
                sentence_start = true;
            } else if (r < 14) {
                out += ", ";
            } else {
                out += ' ';
            }
            if (in_line > 6 + random.below(10)) {
                out += markup ? "\",\n" : "\n";
                in_line = 0;
            }
        }
        out.resize(size);
    }
};

void random_fill(generator &random, std::string &out, size_t size) {
    while (out.size() < size) {
        uint64_t r = random.next();
        out.append(reinterpret_cast<const char *>(&r), sizeof r);
    }
    out.resize(size);
}

enum class kind { code, text, markup, media, empty, copy };

struct file_plan {
    std::string name;
    kind type;
    size_t size;
    size_t original = 0; // kind::copy: the index in the plan of the file it is a near-copy of
};

void make_directories(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "gen_data: cannot create %s: %s\n", prefix.c_str(), strerror(errno));
            exit(1);
        }
    }
}

void write_file(const std::string &path, const std::string &bytes) {
    make_directories(path);
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        fclose(file) != 0) {
        fprintf(stderr, "gen_data: cannot write %s\n", path.c_str());
        exit(1);
    }
}

std::string read_file(const char *path) {
    std::string bytes;
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        fprintf(stderr, "gen_data: cannot read %s\n", path);
        exit(1);
    }
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    fclose(file);
    return bytes;
}

const size_t MiB = 1024 * 1024;

// Directory paths, the deepest at five levels, some with non-ASCII names.
const char *const code_dirs[] = {"lib", "lib/plugins/imageformats", "lib/plugins/platforms",
                                 "lib/python3/site-packages/numeric/core",
                                 "lib/python3/site-packages/numeric/_impl"};
const char *const media_dirs[] = {"share/media/icons/48x48", "share/media/sounds",
                                  "share/media/video/intro", "share/fonts/Schriftarten"};
const char *const text_dirs[] = {"share/doc", "share/locale/de_DE/LC_MESSAGES",
                                 "share/locale/fr_FR/données/aide", "etc/config",
                                 "share/web/assets/js/vendor"};
const char *const code_ext[] = {".so", ".so.1", ".cpython-311-x86_64-linux-gnu.so"};
const char *const media_ext[] = {".png", ".ogg", ".webm", ".ttf", ".jpg"};
const char *const text_ext[] = {".txt", ".html", ".md", ".po", ".js"};
const char *const markup_ext[] = {".json", ".xml"};

// UTF-16 units of a UTF-8 text that holds no character beyond the BMP.
size_t units(const std::string &text) {
    size_t count = 0;
    for (unsigned char c : text) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

const size_t longest_name = 68;

std::string file_name(generator &random, const text_model &text, const char *dir, const char *ext,
                      size_t index) {
    std::string stem = text.words[random.below(text.words.size())];
    if (random.below(3) == 0) {
        stem += "_" + text.words[random.below(text.words.size())];
    }
    std::string tail = "-" + std::to_string(index) + ext;
    if (units(dir) + 2 + units(tail) > longest_name) {
        tail = "-" + std::to_string(index) + ".so";
    }
    size_t room = longest_name - units(dir) - 1 - units(tail);
    if (stem.size() > room) {
        stem.resize(room);
    }
    return std::string(dir) + "/" + stem + tail;
}

// Scales the planned sizes of one kind so that they add up to total.
void scale_sizes(std::vector<file_plan> &plan, kind type, size_t total) {
    size_t sum = 0;
    for (const file_plan &file : plan) {
        sum += file.type == type ? file.size : 0;
    }
    size_t given = 0;
    file_plan *last = nullptr;
    for (file_plan &file : plan) {
        if (file.type == type) {
            file.size = static_cast<size_t>(static_cast<double>(file.size) * total / sum);
            given += file.size;
            last = &file;
        }
    }
    last->size += total - given;
}

std::vector<file_plan> plan_large(generator &random, const text_model &text) {
    std::vector<file_plan> plan;
    auto add = [&](kind type, size_t count, const char *const *dirs, size_t dir_count,
                   const char *const *exts, size_t ext_count, size_t low, size_t high) {
        for (size_t i = 0; i < count; ++i) {
            const char *dir = dirs[random.below(dir_count)];
            const char *ext = exts[random.below(ext_count)];
            // Sizes spread over orders of magnitude, as in a real install.
            size_t size = low + random.skewed(high - low);
            plan.push_back({file_name(random, text, dir, ext, plan.size()), type, size});
        }
    };
    add(kind::code, 70, code_dirs, 5, code_ext, 3, 64 * 1024, 12 * MiB);
    add(kind::media, 40, media_dirs, 4, media_ext, 5, 16 * 1024, 8 * MiB);
    add(kind::text, 55, text_dirs, 5, text_ext, 5, 1024, 2 * MiB);
    add(kind::markup, 28, text_dirs, 5, markup_ext, 2, 512, 2 * MiB);
    scale_sizes(plan, kind::code, 170 * MiB);
    scale_sizes(plan, kind::media, 70 * MiB);
    scale_sizes(plan, kind::text, 25 * MiB);
    scale_sizes(plan, kind::markup, 15 * MiB);
    for (const char *name : {"etc/config/empty.flag", "share/doc/CHANGES-empty", "lib/.keep",
                             "share/locale/fr_FR/données/aide/vide.txt"}) {
        plan.push_back({name, kind::empty, 0});
    }
    // The longest name allowed: 68 UTF-16 units, five separators.
    std::string longest = "share/locale/de_DE/LC_MESSAGES/Übersetzungen/";
    while (units(longest) < longest_name - 3) {
        longest += 'x';
    }
    longest += ".mo";
    plan.push_back({longest, kind::text, 48 * 1024});
    return plan;
}

// The shape of an interpreter's library tree: about a thousand files of 1 to 100 KiB,
// mostly source text, some extension modules, in nested packages.
std::vector<file_plan> plan_many(generator &random, const text_model &text) {
    std::vector<std::string> dirs = {"lib"};
    for (size_t i = 0; dirs.size() < 90; ++i) {
        const std::string &parent = dirs[random.below(dirs.size())];
        if (std::count(parent.begin(), parent.end(), '/') >= 4) {
            continue;
        }
        std::string name = text.words[random.below(text.words.size())];
        if (i % 17 == 0) {
            name += "_été"; // a non-ASCII package name now and then
        }
        dirs.push_back(parent + "/" + name);
    }
    std::vector<file_plan> plan;
    for (size_t i = 0; i < 1050; ++i) {
        const std::string &dir = dirs[random.below(dirs.size())];
        uint64_t pick = random.below(100);
        kind type = pick < 78 ? kind::text : pick < 90 ? kind::markup : kind::code;
        const char *ext = type == kind::code ? ".so" : type == kind::markup ? ".json" : ".py";
        // Sizes from 1 to 100 KiB, the small ones commoner.
        size_t span = 99 * 1024;
        size_t size = 1024 + random.below(span) * random.below(span) / span;
        std::string stem = text.words[random.below(text.words.size())];
        plan.push_back({dir + "/" + stem + "-" + std::to_string(i) + ext, type, size});
    }
    return plan;
}

// Long-range repeats: an application that carries three builds of one library
// family (two variants and a debug build, say), each a near-copy of the first, so
// that every third of the stream repeats the first third tens of MiB back, within
// a single frame's window but beyond any smaller frame.
std::vector<file_plan> plan_repeats(generator &random, const text_model &text) {
    std::vector<file_plan> plan;
    const size_t count = 16;
    for (size_t i = 0; i < count; ++i) {
        size_t size = 2 * MiB + random.below(4 * MiB);
        plan.push_back({file_name(random, text, "lib/build-a", ".so", i), kind::code, size});
    }
    for (const char *dir : {"lib/build-b", "lib/build-c"}) {
        for (size_t i = 0; i < count; ++i) {
            plan.push_back(
                {std::string(dir) + plan[i].name.substr(11), kind::copy, plan[i].size, i});
        }
    }
    for (size_t i = 0; i < 12; ++i) {
        plan.push_back({file_name(random, text, "share/media/sounds", ".ogg", i), kind::media,
                        256 * 1024 + random.below(2 * MiB)});
    }
    return plan;
}

// A near-copy: the bytes of the original with a few bytes changed in every 4 KiB,
// as two builds of the same source differ in addresses and stamps.
void near_copy(generator &random, const std::string &original, std::string &out) {
    out = original;
    for (size_t at = 0; at + 4096 <= out.size(); at += 4096) {
        for (int i = 0; i < 4; ++i) {
            out[at + random.below(4096)] = static_cast<char>(random.next());
        }
    }
}

std::vector<file_plan> plan_small() {
    return {{"share/messages.json", kind::markup, 96 * 1024},
            {"lib/libhelper.so", kind::code, 700 * 1024},
            {"share/media/splash.png", kind::media, 400 * 1024},
            {"etc/settings.txt", kind::text, 8 * 1024}};
}

} // namespace

int main(int argc, char **argv) {
    bool large = argc >= 2 && strcmp(argv[1], "large") == 0;
    bool many = argc >= 2 && strcmp(argv[1], "many") == 0;
    bool repeats = argc >= 2 && strcmp(argv[1], "repeats") == 0;
    if (argc < 4 || argc > 5 || (!large && !many && !repeats && strcmp(argv[1], "small") != 0)) {
        fprintf(stderr,
                "usage: gen_data large|small|many|repeats OUT_DIR MAIN_LIBRARY [MAIN_NAME]\n");
        return 2;
    }
    std::string out_dir = argv[2];
    generator random(large     ? 0x6F6E6566696C6531ull
                     : many    ? 0x6D616E7966696C65ull
                     : repeats ? 0x7265706561747321ull
                               : 0x736D616C6C617070ull);
    code_model code(random);
    text_model text(random);

    std::string main_library = read_file(argv[3]);
    // An interpreter's own library is a few MiB.
    size_t main_size = large ? 120 * MiB : many || repeats ? 4 * MiB : 800 * 1024;
    if (main_library.size() > main_size) {
        fprintf(stderr, "gen_data: %s is larger than the main library's planned size\n", argv[3]);
        return 1;
    }
    // The padding: code-like, so that it compresses as a real library's text does.
    std::string padding;
    code.fill(random, padding, main_size - main_library.size());
    write_file(out_dir + "/" + (argc == 5 ? argv[4] : "app/libbench_main.so"),
               main_library + padding);
    padding.clear();
    padding.shrink_to_fit();

    std::vector<file_plan> plan = large     ? plan_large(random, text)
                                  : many    ? plan_many(random, text)
                                  : repeats ? plan_repeats(random, text)
                                            : plan_small();
    std::vector<std::string> originals(plan.size());
    for (size_t index = 0; index < plan.size(); ++index) {
        const file_plan &file = plan[index];
        std::string bytes;
        switch (file.type) {
        case kind::code:
            code.fill(random, bytes, file.size);
            break;
        case kind::text:
            text.fill(random, bytes, file.size, false);
            break;
        case kind::markup:
            text.fill(random, bytes, file.size, true);
            break;
        case kind::media:
            random_fill(random, bytes, file.size);
            break;
        case kind::empty:
            break;
        case kind::copy:
            near_copy(random, originals[file.original], bytes);
            break;
        }
        write_file(out_dir + "/" + file.name, bytes);
        if (repeats && file.type == kind::code) {
            originals[index] = bytes;
        }
    }
    return 0;
}
