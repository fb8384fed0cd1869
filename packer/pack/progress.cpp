#include "packer/pack/progress.h"

#include <stdio.h>

namespace {

enum { bar_width = 16 }; // keeps the longest line within 80 columns

std::string duration(double seconds) {
    unsigned long total = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
    } else {
        snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    }
    return text;
}

// "512 B", "12.3 KiB", "45.6 MiB", "1.2 GiB".
std::string byte_amount(uint64_t bytes) {
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// One bar line, without the carriage return: what, the bar, the share, the
// bytes done of the total, the rate and the time left ("-:--" while unknown).
std::string progress_line(const char *what, uint64_t done, uint64_t total, double seconds) {
    double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    int filled = static_cast<int>(share * bar_width);
    std::string line = std::string(what) + " [" + std::string(filled, '#') +
                       std::string(bar_width - filled, '-') + "] ";
    char percent[8];
    snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100));
    line += std::string(percent) + " " + byte_amount(done) + " of " + byte_amount(total);
    // The first half second says little about the rate.
    if (seconds >= 0.5 && done > 0) {
        double rate = static_cast<double>(done) / seconds;
        line += ", " + byte_amount(static_cast<uint64_t>(rate)) + "/s, " +
                duration(static_cast<double>(total - done) / rate) + " left";
    } else {
        line += ", -:-- left";
    }
    return line;
}

} // namespace

progress_bar::progress_bar(const char *what, uint64_t total, bool enabled)
    : what_(what), total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

void progress_bar::update(uint64_t done) {
    if (!enabled_) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_draw_ = now;
    drawn_ = true;
    double seconds = std::chrono::duration<double>(now - start_).count();
    // Carriage return, the line, and erase whatever a longer line left behind.
    fprintf(stderr, "\r%s\033[K", progress_line(what_, done, total_, seconds).c_str());
    fflush(stderr);
}

void progress_bar::finish() {
    if (enabled_ && drawn_) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}
