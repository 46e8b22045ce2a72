/*
 * Draws one progress line on standard error and keeps writing over it. The import calls update as
 * it goes; it derives rate and time left from the start time taken in the constructor, has render
 * build the text and draw put it out. m_drawn records that a line is on the screen, which lets
 * finish erase it and do nothing when there is none.
 */
#include "cli/progress.h"

#include <cstdio>

namespace cli {

namespace {

std::string clock(double seconds) {
    // 359999 seconds is 99:59:59, the longest time shown; a negative value means that no estimate
    // exists.
    if (seconds < 0 || seconds > 359999) return "--:--";
    long s = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

}  // namespace

Progress::Progress(bool enabled, uint64_t totalBytes)
    : m_enabled(enabled), m_totalBytes(totalBytes), m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start) {}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

std::string Progress::render(uint64_t messages, double fraction, double rate, double secondsLeft) {
    const int barWidth = 24;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    int filled = static_cast<int>(fraction * barWidth + 0.5);
    std::string bar(static_cast<size_t>(filled), '#');
    bar += std::string(static_cast<size_t>(barWidth - filled), '.');
    char buffer[160];
    // The percentage is cut, not rounded like the bar: at 0.999 all 24 cells are filled but the
    // figure is 99%.
    std::snprintf(buffer, sizeof buffer, "[%s] %3d%%  %llu messages  %.0f msg/s  %s left", bar.c_str(),
                  static_cast<int>(fraction * 100), static_cast<unsigned long long>(messages), rate,
                  clock(secondsLeft).c_str());
    return buffer;
}

void Progress::update(uint64_t messages, uint64_t bytesDone) {
    if (!m_enabled) return;
    auto now = std::chrono::steady_clock::now();
    // At most one redraw in 100 ms, so update can be called for each message; the first call draws
    // at once.
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = now;
    double elapsed = elapsedSeconds();
    double fraction = m_totalBytes ? static_cast<double>(bytesDone) / static_cast<double>(m_totalBytes) : 1.0;
    double rate = elapsed > 0 ? static_cast<double>(messages) / elapsed : 0;
    // After 30 s at a fraction of 0.25, 30 * 0.75 / 0.25 = 90 s are left. Up to 0.1% the quotient
    // would be too wild, so -1 shows as "--:--".
    double left = fraction > 0.001 ? elapsed * (1 - fraction) / fraction : -1;
    draw(render(messages, fraction, rate, left));
}

void Progress::status(const std::string& text) {
    if (m_enabled) draw(text);
}

void Progress::draw(const std::string& line) {
    // Returns to the line start and erases to its end, so a shorter text leaves no remains of a
    // longer one.
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
    m_drawn = true;
}

void Progress::finish() {
    if (m_enabled && m_drawn) {
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
    }
    m_drawn = false;
}

}  // namespace cli
