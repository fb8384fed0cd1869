// Failures of the system made to order: a call of the platform table, named by its
// member of platform_stand_ins (a misspelt name does not compile), fails its Nth
// call with a chosen error code, as the system would, and passes every other call on.
#pragma once

#include "platform/platform.h"

#include <stddef.h>
#include <string>

struct failing_call_entry; // one call of the table (failing_calls.cpp)

// Which call fails, and how: its nth call (counted from 1, from when the failure
// is planned) and the times - 1 calls after it, each with error. Written as
//     call_failure(&platform_stand_ins::write_file).on_call(2).with_error(no_space)
class call_failure {
  public:
    template <typename Call>
    explicit call_failure(Call platform_stand_ins::*member) : call(entry_at(offset_of(member))) {}
    call_failure &on_call(int n) {
        nth = n;
        return *this;
    }
    call_failure &with_error(long code) {
        error = code;
        return *this;
    }
    call_failure &for_calls(int count) {
        times = count;
        return *this;
    }
    // The failure as one line of text for another process ("write_file 2 28 1"),
    // and back; a name that the table does not hold ends the process with abort().
    std::string text() const;
    static call_failure from_text(const std::string &text);

    const failing_call_entry *call;
    int nth = 1;
    long error = 0;
    int times = 1;

  private:
    explicit call_failure(const failing_call_entry *entry) : call(entry) {}
    template <typename Call> static size_t offset_of(Call platform_stand_ins::*member) {
        static const platform_stand_ins probe{};
        return static_cast<size_t>(reinterpret_cast<const char *>(&(probe.*member)) -
                                   reinterpret_cast<const char *>(&probe));
    }
    static const failing_call_entry *entry_at(size_t offset);
};

// For as long as it lives, the planned failure happens; on destruction the call is
// as it was.
class failing_platform_call {
  public:
    explicit failing_platform_call(const call_failure &failure);
    ~failing_platform_call();
    failing_platform_call(const failing_platform_call &) = delete;
    failing_platform_call &operator=(const failing_platform_call &) = delete;
    // The calls made so far, the failing one included.
    int calls() const;

  private:
    const failing_call_entry *entry;
};

// The same for the rest of the process: a scenario child, which a launcher run ends.
// When the process exits before that call, a line on standard error says so, so
// that a row whose failure never happens cannot pass for one that changes nothing.
void fail_platform_call(const call_failure &failure);
