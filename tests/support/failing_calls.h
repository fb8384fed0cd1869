// Failures of the system made to order: an entry of the platform table, named as
// the call it stands for ("write_file" for platform_write_file), fails its Nth call
// with a chosen error code, as the system would, and passes every other call on.
#pragma once

#include <string>

// For as long as it lives: the nth call (counted from 1, from now) of the entry
// named name fails with error, and so do the times - 1 calls after it; on destruction the entry is
// as it was. A name that the table does not hold ends the process with abort(), so that a misspelt
// row cannot pass for one whose failure changes nothing.
class failing_platform_call {
  public:
    failing_platform_call(const char *name, int nth, long error, int times = 1);
    ~failing_platform_call();
    failing_platform_call(const failing_platform_call &) = delete;
    failing_platform_call &operator=(const failing_platform_call &) = delete;
    // The calls of the entry made so far, the failing one included.
    int calls() const;

  private:
    size_t entry;
};

// The same for the rest of the process: a scenario child, which a launcher run ends.
// When the process exits before that call, a line on standard error says so, so
// that a row whose failure never happens cannot pass for one that changes nothing.
void fail_platform_call(const char *name, int nth, long error, int times = 1);
