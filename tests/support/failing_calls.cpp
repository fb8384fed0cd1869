#include "tests/support/failing_calls.h"

#include <atomic>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <type_traits>

namespace {

// One call's failure: the calls to fail (nth, 0 for none, and the times - 1 after
// it) and their error; the writer thread may make calls alongside the main thread.
struct planned_failure {
    std::atomic<int> calls{0};
    int nth = 0;
    int times = 0;
    long error = 0;

    bool fails_next() {
        int call = ++calls;
        // Example: nth 2 and times 3 fail calls 2, 3 and 4, while calls 1 and 5 onward pass; nth 0
        // or times 0 never fails.
        return nth > 0 && call >= nth && call - nth < times;
    }
};

// For the call that member stands in for: its planned failure and the stand-in
// that was there before (null: none, the system answers).
template <auto member> struct call_state {
    static inline planned_failure plan;
    static inline std::remove_reference_t<decltype(platform_stand_in.*member)> kept;
};

template <typename Call> struct stand_in;
template <typename Result, typename... Arguments> struct stand_in<Result (*)(Arguments...)> {
    // Fails the planned call with the result that reports a failure, and passes
    // every other on: to the stand-in that was there, or to the system (a stand-in
    // runs where the platform calls reach the system).
    template <auto member, auto system, auto failed> static Result call(Arguments... arguments) {
        planned_failure &plan = call_state<member>::plan;
        if (plan.fails_next()) {
            platform_set_last_error(plan.error);
            if constexpr (!std::is_void_v<Result>) {
                // failed is a template value cast to the call's result, for example false for a
                // bool call or nullptr for a pointer.
                return static_cast<Result>(failed);
            } else {
                return;
            }
        }
        auto kept = call_state<member>::kept;
        return kept != nullptr ? kept(arguments...) : system(arguments...);
    }
};

} // namespace

// offset is the member's byte position inside platform_stand_ins, which lets a member pointer find
// its entry; plan points at the call's shared call_state plan.
struct failing_call_entry {
    const char *name;
    size_t offset;
    planned_failure *plan;
    // Puts the stand-in in (once: a second plan replaces the first), or the kept
    // one back.
    void (*swap)(bool in);
};

namespace {

// member: the call's member of platform_stand_ins; system: the call itself;
// failed: the result that reports its failure (ignored where it returns nothing).
template <auto member, auto system, auto failed> failing_call_entry entry(const char *name) {
    using call_type = std::remove_reference_t<decltype(platform_stand_in.*member)>;
    static_assert(std::is_same_v<call_type, decltype(system)>, "a call and its member differ");
    // A value-initialised object used only to measure the member's offset.
    static const platform_stand_ins probe{};
    return {name,
            static_cast<size_t>(reinterpret_cast<const char *>(&(probe.*member)) -
                                reinterpret_cast<const char *>(&probe)),
            &call_state<member>::plan, [](bool in) {
                call_type failing = &stand_in<call_type>::template call<member, system, failed>;
                if (in && platform_stand_in.*member != failing) {
                    call_state<member>::kept = platform_stand_in.*member;
                    platform_stand_in.*member = failing;
                } else if (!in) {
                    // Puts back whatever was installed before the first swap-in.
                    platform_stand_in.*member = call_state<member>::kept;
                }
            }};
}

// Lookup goes by name or by offset, so the order of entries does not matter.
const failing_call_entry entries[] = {
    entry<&platform_stand_ins::create_directory, platform_create_directory, false>(
        "create_directory"),
    entry<&platform_stand_ins::is_private_directory, platform_is_private_directory, false>(
        "is_private_directory"),
    entry<&platform_stand_ins::create_file, platform_create_file, platform_no_file>("create_file"),
    entry<&platform_stand_ins::write_file, platform_write_file, false>("write_file"),
    entry<&platform_stand_ins::close_file, platform_close_file, 0>("close_file"),
    entry<&platform_stand_ins::remove_tree, platform_remove_tree, 0>("remove_tree"),
    entry<&platform_stand_ins::random_bytes, platform_random_bytes, false>("random_bytes"),
    entry<&platform_stand_ins::allocate_buffer, platform_allocate_buffer, nullptr>(
        "allocate_buffer"),
    entry<&platform_stand_ins::image_is_whole, platform_image_is_whole, false>("image_is_whole"),
    entry<&platform_stand_ins::folder_allows_running_code, platform_folder_allows_running_code,
          false>("folder_allows_running_code"),
    entry<&platform_stand_ins::home_directory, platform_home_directory, false>("home_directory"),
    entry<&platform_stand_ins::cache_directory, platform_cache_directory, false>("cache_directory"),
    entry<&platform_stand_ins::own_executable_path, platform_own_executable_path, 0>(
        "own_executable_path"),
    entry<&platform_stand_ins::started_path, platform_started_path, 0>("started_path"),
    entry<&platform_stand_ins::process_image_path, platform_process_image_path, 0>(
        "process_image_path"),
    entry<&platform_stand_ins::final_path, platform_final_path, false>("final_path"),
    entry<&platform_stand_ins::short_path, platform_short_path, 0>("short_path"),
    entry<&platform_stand_ins::full_path, platform_full_path, 0>("full_path"),
    entry<&platform_stand_ins::path_kind_of, platform_path_kind_of, platform_path_none>(
        "path_kind_of"),
    entry<&platform_stand_ins::start_writer_thread, platform_start_writer_thread, false>(
        "start_writer_thread"),
    entry<&platform_stand_ins::start_decoder_thread, platform_start_decoder_thread, false>(
        "start_decoder_thread"),
    entry<&platform_stand_ins::file_size, platform_file_size, false>("file_size"),
    entry<&platform_stand_ins::read_file, platform_read_file, nullptr>("read_file"),
    entry<&platform_stand_ins::trusted_folder, platform_trusted_folder, false>("trusted_folder"),
    entry<&platform_stand_ins::make_read_only, platform_make_read_only, false>("make_read_only"),
    entry<&platform_stand_ins::last_used, platform_last_used, false>("last_used"),
    entry<&platform_stand_ins::mark_used, platform_mark_used, false>("mark_used"),
    entry<&platform_stand_ins::create_new_directory, platform_create_new_directory, false>(
        "create_new_directory"),
    entry<&platform_stand_ins::hold_directory, platform_hold_directory, platform_no_file>(
        "hold_directory"),
    entry<&platform_stand_ins::claim_directory, platform_claim_directory, platform_claim_in_use>(
        "claim_directory"),
    entry<&platform_stand_ins::move_held_directory, platform_move_held_directory, false>(
        "move_held_directory"),
    entry<&platform_stand_ins::keep_hold_apart, platform_keep_hold_apart, false>("keep_hold_apart"),
    entry<&platform_stand_ins::hold_can_be_kept_apart, platform_hold_can_be_kept_apart, false>(
        "hold_can_be_kept_apart"),
    entry<&platform_stand_ins::hold_directory_to_move, platform_hold_directory_to_move,
          platform_no_file>("hold_directory_to_move"),
    entry<&platform_stand_ins::for_each_own_directory, platform_for_each_own_directory, 0>(
        "for_each_own_directory"),
    entry<&platform_stand_ins::for_some_own_directories, platform_for_some_own_directories, true>(
        "for_some_own_directories"),
    entry<&platform_stand_ins::load_library, platform_load_library, nullptr>("load_library"),
    entry<&platform_stand_ins::find_symbol, platform_find_symbol, nullptr>("find_symbol"),
    entry<&platform_stand_ins::start_child, platform_start_child, platform_no_child>("start_child"),
    entry<&platform_stand_ins::command_line_arguments, platform_command_line_arguments, nullptr>(
        "command_line_arguments"),
    entry<&platform_stand_ins::register_console_handler, platform_register_console_handler, false>(
        "register_console_handler"),
    entry<&platform_stand_ins::open_progress_window, platform_open_progress_window, false>(
        "open_progress_window"),
};
// Counts members by dividing the table's size by one function pointer's size, which holds while
// every member is a function pointer.
static_assert(sizeof entries / sizeof entries[0] ==
                  sizeof(platform_stand_ins) / sizeof(platform_stand_in.write_file),
              "every call of the platform table has its entry here");

// Used for names read back from another process's text; an unknown name writes to standard error
// and aborts.
const failing_call_entry *entry_named(const std::string &name) {
    for (const failing_call_entry &entry : entries) {
        if (name == entry.name) {
            return &entry;
        }
    }
    fprintf(stderr, "the platform table has no call %s\n", name.c_str());
    abort();
}

void plan(const call_failure &failure) {
    planned_failure &plan = *failure.call->plan;
    plan.calls = 0;
    plan.nth = failure.nth;
    plan.times = failure.times;
    plan.error = failure.error;
    failure.call->swap(true);
}

} // namespace

// Maps an offset computed from a member pointer back to its entry.
const failing_call_entry *call_failure::entry_at(size_t offset) {
    for (const failing_call_entry &entry : entries) {
        if (entry.offset == offset) {
            return &entry;
        }
    }
    abort(); // every member has its entry: the static_assert above says so
}

// Fields go in the order name, nth, error, times, which from_text reads back in the same order.
std::string call_failure::text() const {
    return std::string(call->name) + " " + std::to_string(nth) + " " + std::to_string(error) + " " +
           std::to_string(times);
}

call_failure call_failure::from_text(const std::string &text) {
    std::istringstream fields(text);
    std::string name;
    fields >> name;
    call_failure failure(entry_named(name));
    fields >> failure.nth >> failure.error >> failure.times;
    return failure;
}

failing_platform_call::failing_platform_call(const call_failure &failure) : entry(failure.call) {
    plan(failure);
}

// Setting nth to 0 turns the plan off, which also keeps the exit report from listing this call.
failing_platform_call::~failing_platform_call() {
    entry->swap(false);
    entry->plan->nth = 0;
}

// Includes only calls made since the failure was planned.
int failing_platform_call::calls() const {
    return entry->plan->calls;
}

// Says which planned failures the process never reached.
static void report_unreached_failures(void) {
    for (const failing_call_entry &entry : entries) {
        // A planned nth above the count means that call never happened; plans with nth 0 are never
        // reported.
        if (entry.plan->nth > entry.plan->calls) {
            fprintf(stderr, "call %d of %s, planned to fail, never came\n", entry.plan->nth,
                    entry.name);
        }
    }
}

void fail_platform_call(const call_failure &failure) {
    // Registers the exit report once per process; if atexit fails, the next call tries again.
    static bool reporting = false;
    if (!reporting) {
        reporting = atexit(report_unreached_failures) == 0;
    }
    plan(failure);
}
