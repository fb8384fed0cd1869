// Run-unique tokens: the generator and its text form, and the tokens' life in
// the environment of a child process.
#include "common/environment.h"
#include "pathspec/run_tokens.h"
#include "platform/platform.h"
#include "tests/support/scenario.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

// Turns 8 bytes into their base64url text: 64 bits need 11 six-bit characters, and the 12-slot
// buffer has room for those 11 and one more.
std::string encoded(const unsigned char bytes[8]) {
    wchar_t text[12];
    encode_base64url(bytes, text);
    return utf8_of(text);
}

TEST(RunTokens, GeneratorAndEncodingGiveTheKnownVectors) {
    const unsigned char expected[8] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
    // The test expects seed 0 to give exactly the same bytes as seed 1.
    for (uint32_t seed : {1u, 0u}) {
        SCOPED_TRACE(seed);
        unsigned char bytes[8];
        generate_random_bytes(seed, bytes);
        EXPECT_EQ(memcmp(bytes, expected, 8), 0);
        EXPECT_EQ(encoded(bytes), "IQHFT9HQGrI");
    }
    const unsigned char counting[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The first character carries the top 6 bits of byte 0, so 0x00 gives 'A' (index 0).
    EXPECT_EQ(encoded(counting), "AAECAwQFBgc");
    // Ten characters of six one bits are '_' (63); the 11th holds the last 4 one bits and two zero
    // bits, 111100 = 60, which is '8'.
    EXPECT_EQ(encoded(ones), "__________8");
}

// Any kind other than PID, TIME or TIME_US, RANDOM included, maps to the RANDOM variable.
const char *variable_of(const std::string &kind) {
    if (kind == "PID") {
        return "QUARLO_ONEFILE_PARENT";
    }
    if (kind == "TIME") {
        return "QUARLO_ONEFILE_START";
    }
    return kind == "TIME_US" ? "QUARLO_ONEFILE_TIME_US" : "QUARLO_ONEFILE_RANDOM";
}

// Replaces the system's random source in the child, so that RANDOM texts must come from the
// generator.
bool failing_random_source(void *, size_t) {
    return false;
}

// Argument: words run in order. "KIND" prints "KIND text variable" (variable "-" when
// absent); "!KIND" deletes the variable; "*KIND:N" makes N texts afresh and prints each;
// "no-random-source" makes the system's random source fail from then on.
// The first line is "self" and the child's process id.
SCENARIO(tokens) {
    // A PID token made without its variable is compared against this id.
    printf("self %lu\n", static_cast<unsigned long>(platform_process_id()));
    fflush(stdout); // seen even when a check ends the process
    std::istringstream words(argument);
    for (std::string word; words >> word;) {
        if (word == "no-random-source") {
            platform_stand_in.random_bytes = failing_random_source;
        } else if (word[0] == '!') {
            // A null value deletes the variable, so the next token of that kind is made afresh.
            set_env_var(variable_of(word.substr(1)), nullptr);
        } else if (word[0] == '*') {
            // For "*RANDOM:16" the colon is at 7, so kind is "RANDOM" and n is 16.
            size_t colon = word.find(':');
            std::string kind = word.substr(1, colon - 1);
            for (int n = atoi(word.c_str() + colon + 1); n > 0; --n) {
                // Without this deletion, every pass after the first would read back the text the
                // previous pass stored.
                set_env_var(variable_of(kind), nullptr);
                printf("%s %s\n", kind.c_str(),
                       utf8_of(get_run_unique_token(widen_ascii(kind).c_str())).c_str());
            }
        } else {
            // The token is asked for first, so the variable read next shows whether the call
            // stored it.
            std::string text = utf8_of(get_run_unique_token(widen_ascii(word).c_str()));
            wchar_t *stored = get_env_var(variable_of(word));
            printf("%s %s %s\n", word.c_str(), text.c_str(),
                   stored ? utf8_of(stored).c_str() : "-");
            // The caller owns what get_env_var returns.
            free(stored);
        }
    }
    return 0;
}

// Lists the four token variables with one marker value; run_tokens puts these entries ahead of the
// caller's own.
const std::vector<std::pair<std::string, std::string>> none_set = {
    {"QUARLO_ONEFILE_PARENT", "\x01unset"},
    {"QUARLO_ONEFILE_START", "\x01unset"},
    {"QUARLO_ONEFILE_TIME_US", "\x01unset"},
    {"QUARLO_ONEFILE_RANDOM", "\x01unset"},
};

// The child's output as lines of words.
std::vector<std::vector<std::string>>
run_tokens(const std::string &words, std::vector<std::pair<std::string, std::string>> environment) {
    environment.insert(environment.begin(), none_set.begin(), none_set.end());
    process_end result = run_scenario("tokens", words, environment);
    // The exit code is checked, but the output is still split up, so that the calling test can
    // report on it.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::vector<std::string>> lines;
    std::istringstream text(result.out);
    // Splits each line on whitespace into its words; an empty line becomes an empty word list.
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        lines.emplace_back();
        for (std::string field; fields >> field;) {
            lines.back().push_back(field);
        }
    }
    return lines;
}

// The 11th character of a made text carries only 4 data bits and two zero bits, so its alphabet
// index is a multiple of 4: A is 0, E is 4, and so on up to '8' at 60.
bool made_random_text(const std::string &text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    return text.size() == 11 && text.find_first_not_of(alphabet) == std::string::npos &&
           std::string("AEIMQUYcgkosw048").find(text[10]) != std::string::npos;
}

bool six_digits(const std::string &text) {
    return text.size() == 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

TEST(RunTokens, AMadeTokenIsStoredAndReadBack) {
    // Output lines: 0 is self; 1 and 2 are RANDOM made, then read back; 3 and 4 are TIME_US; 5 and
    // 6 are TIME; 7 is PID; 8 is RANDOM after its deletion.
    auto lines = run_tokens("RANDOM RANDOM TIME_US TIME_US TIME TIME PID !RANDOM RANDOM", {});
    ASSERT_EQ(lines.size(), 9u);
    const std::string self = lines[0][1];
    // Runs with i at 1, 3 and 5, so each pair is checked as made and then as read back.
    for (size_t i = 1; i <= 5; i += 2) {
        SCOPED_TRACE(lines[i][0]);
        EXPECT_EQ(lines[i][1], lines[i][2]) << "stored as made";
        EXPECT_EQ(lines[i + 1][1], lines[i][1]) << "read back unchanged";
        EXPECT_EQ(lines[i + 1][2], lines[i][1]);
    }
    EXPECT_TRUE(made_random_text(lines[1][1])) << lines[1][1];
    EXPECT_TRUE(six_digits(lines[3][1])) << lines[3][1];
    EXPECT_EQ(lines[7], (std::vector<std::string>{"PID", self, "-"})) << "PID is never stored";
    EXPECT_NE(lines[8][1], lines[1][1]) << "deleted, then made afresh";
    EXPECT_EQ(lines[8][2], lines[8][1]);
}

TEST(RunTokens, PresentValuesAreTakenVerbatimAndEmptyOnesCountAsAbsent) {
    // Values need not have the made form: "abc" is kept for TIME_US, and "0042" keeps its leading
    // zeros.
    auto present = run_tokens("TIME_US TIME RANDOM PID", {{"QUARLO_ONEFILE_TIME_US", "abc"},
                                                          {"QUARLO_ONEFILE_START", "12"},
                                                          {"QUARLO_ONEFILE_RANDOM", "r-1"},
                                                          {"QUARLO_ONEFILE_PARENT", "0042"}});
    ASSERT_EQ(present.size(), 5u);
    EXPECT_EQ(present[1], (std::vector<std::string>{"TIME_US", "abc", "abc"}));
    EXPECT_EQ(present[2], (std::vector<std::string>{"TIME", "12", "12"}));
    EXPECT_EQ(present[3], (std::vector<std::string>{"RANDOM", "r-1", "r-1"}));
    EXPECT_EQ(present[4], (std::vector<std::string>{"PID", "0042", "0042"}));

    // Empty values count as absent: new texts are made and stored, while PID still gives the
    // child's own id and stores nothing.
    auto empty = run_tokens("TIME_US TIME RANDOM PID", {{"QUARLO_ONEFILE_TIME_US", ""},
                                                        {"QUARLO_ONEFILE_START", ""},
                                                        {"QUARLO_ONEFILE_RANDOM", ""},
                                                        {"QUARLO_ONEFILE_PARENT", ""}});
    ASSERT_EQ(empty.size(), 5u);
    EXPECT_TRUE(six_digits(empty[1][1])) << empty[1][1];
    EXPECT_EQ(empty[1][2], empty[1][1]) << "the empty variable is overwritten";
    EXPECT_EQ(empty[2][2], empty[2][1]);
    EXPECT_TRUE(made_random_text(empty[3][1])) << empty[3][1];
    EXPECT_EQ(empty[3][2], empty[3][1]);
    EXPECT_EQ(empty[4], (std::vector<std::string>{"PID", empty[0][1], "-"}));
}

TEST(RunTokens, AParentVariableWithANonDigitEndsTheProcess) {
    // A sign, an inner space or a trailing letter each counts as a non-digit.
    std::vector<std::string> values = {"42a", "-42", "4 2", "+42"};
#ifndef _WIN32
    values.push_back("\xd9\xa4\xd9\xa2"); // Arabic-Indic digits: only ASCII digits count
#endif
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        process_end result = run_scenario("tokens", "PID", {{"QUARLO_ONEFILE_PARENT", value}});
        EXPECT_TRUE(result.aborted()) << "exit " << result.exit_code;
        // Because the child flushes the "self" line before the check, only that line is seen.
        EXPECT_EQ(result.out.substr(0, 5), "self ") << "nothing printed after the check";
        EXPECT_EQ(result.out.find("PID"), std::string::npos);
    }
}

// The 8 bytes of a made RANDOM text.
std::vector<unsigned char> decoded(const std::string &text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Ten characters give 60 bits; the 11th adds its top 4 bits. For "__________8" that is 60 one
    // bits, then 60 >> 2 = 15, which makes 64 one bits.
    uint64_t bits = 0;
    for (size_t i = 0; i < 10; ++i) {
        bits = bits << 6 | alphabet.find(text[i]);
    }
    bits = bits << 4 | alphabet.find(text[10]) >> 2; // the last two bits are zero
    std::vector<unsigned char> bytes(8);
    // The highest byte of bits goes to bytes[0], the order in which the text encodes them.
    for (int i = 7; i >= 0; --i, bits >>= 8) {
        bytes[i] = static_cast<unsigned char>(bits);
    }
    return bytes;
}

// Whether some 32-bit seed makes the generator give these 8 bytes. The generator
// is linear over GF(2), so this solves 64 equations in the seed's 32 bits; random
// bytes satisfy them by chance once in 2^32.
bool generator_can_give(const std::vector<unsigned char> &bytes) {
    // Since the generator is linear, the output of any seed is the XOR of the columns of its set
    // bits.
    uint64_t columns[32]; // the output of each seed bit alone
    for (int j = 0; j < 32; ++j) {
        unsigned char out[8];
        generate_random_bytes(1u << j, out);
        columns[j] = 0;
        for (int i = 0; i < 8; ++i) {
            // Byte i fills bits 8i to 8i+7; wanted below is packed in the same order, which is all
            // the rows need.
            columns[j] |= static_cast<uint64_t>(out[i]) << (8 * i);
        }
    }
    uint64_t wanted = 0;
    for (int i = 0; i < 8; ++i) {
        wanted |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    // Rows: one equation per output bit, the seed's bits in bits 0..31, the result in bit 32.
    std::vector<uint64_t> rows(64);
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 32; ++j) {
            rows[i] |= ((columns[j] >> i) & 1) << j;
        }
        rows[i] |= ((wanted >> i) & 1) << 32;
    }
    // Gauss-Jordan elimination: for each seed bit, a row holding that bit becomes the pivot and is
    // XORed out of every other row.
    size_t pivot = 0;
    for (int j = 0; j < 32 && pivot < rows.size(); ++j) {
        for (size_t r = pivot; r < rows.size(); ++r) {
            if ((rows[r] >> j) & 1) {
                std::swap(rows[r], rows[pivot]);
                for (size_t other = 0; other < rows.size(); ++other) {
                    if (other != pivot && ((rows[other] >> j) & 1)) {
                        rows[other] ^= rows[pivot];
                    }
                }
                ++pivot;
                break;
            }
        }
    }
    // With 64 equations and at most 32 pivots, at least 32 rows are left with no seed bits; each
    // of them must have a zero result.
    for (uint64_t row : rows) {
        if (row == uint64_t(1) << 32) {
            return false; // 0 = 1: no seed gives these bytes
        }
    }
    return true;
}

TEST(RunTokens, RandomTextsComeFromTheSystemSourceAndTheGeneratorOnlyWhenItFails) {
    unsigned char known[8];
    generate_random_bytes(0x9E3779B9u, known);
    // Bytes from the generator must be found, after an encode and decode round trip.
    ASSERT_TRUE(generator_can_give(decoded(encoded(known))));
    known[0] ^= 0x80;
    // With the top bit of the first byte flipped, no seed may give the bytes.
    ASSERT_FALSE(generator_can_give(decoded(encoded(known))));
    auto system = run_tokens("*RANDOM:16", {});
    auto fallback = run_tokens("no-random-source *RANDOM:16", {});
    ASSERT_EQ(system.size(), 17u);
    ASSERT_EQ(fallback.size(), 17u);
    for (size_t i = 1; i < system.size(); ++i) {
        SCOPED_TRACE(system[i][1] + " and, without the source, " + fallback[i][1]);
        // A system text passes this check by chance only once in 2^32, so 16 of them are expected
        // to fail it.
        EXPECT_FALSE(generator_can_give(decoded(system[i][1])));
        EXPECT_TRUE(made_random_text(fallback[i][1]));
        EXPECT_TRUE(generator_can_give(decoded(fallback[i][1])));
    }
}

TEST(RunTokens, MadeTextsHaveTheirForms) {
    time_t before = time(nullptr);
    auto lines = run_tokens("TIME *TIME_US:2000 *RANDOM:500", {});
    time_t after = time(nullptr);
    ASSERT_EQ(lines.size(), 2502u);
    // 100 ns units since 1601-01-01, within the seconds the child ran (and one either side).
    const long long epoch_offset = 11644473600LL, unit = 10000000LL;
    long long made = atoll(lines[1][1].c_str());
    // A time() of t seconds becomes (t + 11644473600) × 10^7 units; t = 1 gives
    // 116444736010000000.
    EXPECT_GE(made, (before - 1 + epoch_offset) * unit);
    EXPECT_LE(made, (after + 1 + epoch_offset) * unit);
    std::set<std::string> randoms;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string &text = lines[i][1];
        if (lines[i][0] == "TIME_US") {
            ASSERT_TRUE(six_digits(text)) << text;
        } else {
            ASSERT_TRUE(made_random_text(text)) << text;
            randoms.insert(text);
        }
    }
    // Among 500 texts, more than one distinct value must appear.
    EXPECT_GT(randoms.size(), 1u) << "the generator is seeded anew for each text";
}

} // namespace
