// The import's progress line on standard error: messages, rate and time left.
#ifndef QUARNIX_TOOLS_CLI_PROGRESS_H
#define QUARNIX_TOOLS_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

class Progress {
public:
    // Draws only when enabled (standard error is a terminal); totalBytes drives the bar,
    // because an mbox does not say how many messages it holds.
    Progress(bool enabled, uint64_t totalBytes);
    void update(uint64_t messages, uint64_t bytesDone);
    // A status text in place of the bar, e.g. while the engine applies the last writes.
    void status(const std::string& text);
    void finish();
    double elapsedSeconds() const;

    // The line itself, for tests: fraction 0..1, rate in messages per second.
    static std::string render(uint64_t messages, double fraction, double rate, double secondsLeft);

private:
    void draw(const std::string& line);

    bool m_enabled;
    uint64_t m_totalBytes;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
    bool m_drawn = false;
};

}  // namespace cli

#endif
