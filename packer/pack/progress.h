// A progress bar for long work, drawn on standard error when it is a terminal:
// bytes done, total, rate and time left, redrawn in place.
#pragma once

#include <chrono>
#include <stdint.h>
#include <string>

class progress_bar {
  public:
    // Draws nothing at all unless enabled.
    progress_bar(const char *what, uint64_t total, bool enabled);
    // Redraws at most ten times a second.
    void update(uint64_t done);
    // Erases the bar, so that the line after it starts clean.
    void finish();

  private:
    const char *what_;
    uint64_t total_;
    bool enabled_, drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_draw_;
};
