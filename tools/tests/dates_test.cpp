/*
 * Runs tables of typed date bounds through parseDateBound against a fixed clock, so that "3d"
 * gives the same day on every run, and checks the prefix of each accepted bound and the reason
 * given for each refused one.
 */
#include <gtest/gtest.h>

#include "cli/dates.h"

namespace {

// 2026-03-31 12:00:00 UTC: a month end, so that "1m" must clamp the day.
const std::time_t kNow = 1774958400;

TEST(DatesTest, BoundsBecomePrefixesOfStoredDates) {
    struct Case {
        const char* text;
        const char* prefix;
    };
    // A bound keeps the precision it was typed in: "2024" stays a year, while "2024-3" gains the
    // zero that stored dates have. "13m" lands in February 2025 and takes its last day, 28.
    const Case cases[] = {
        {"2024", "2024"},           {"2024-03", "2024-03"},     {"2024-3", "2024-03"},
        {"2024-3-5", "2024-03-05"}, {"2024-02-29", "2024-02-29"}, {"today", "2026-03-31"},
        {"yesterday", "2026-03-30"}, {"3d", "2026-03-28"},      {"2w", "2026-03-17"},
        {"1m", "2026-02-28"},       {"13m", "2025-02-28"},      {"1y", "2025-03-31"},
        {"0d", "2026-03-31"},
    };
    for (const auto& c : cases) {
        std::string prefix, error;
        EXPECT_TRUE(cli::parseDateBound(c.text, kNow, prefix, error)) << c.text << ": " << error;
        EXPECT_EQ(c.prefix, prefix) << c.text;
    }
}

TEST(DatesTest, WhatIsNoDateIsRefusedWithAReason) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The reason must fit the failure: "2023-02-29" has the right form but a missing day, and
    // "99999y" is a well-formed span that reaches too far back.
    const Case cases[] = {
        {"2021-13", "is no date"},     {"2023-02-29", "2023-02 has no day 29"}, {"2024-04-31", "no day 31"},
        {"24-01", "is no date"},       {"2024-01-01x", "is no date"},           {"2024-00", "is no date"},
        {"tomorrow", "is no date"},    {"3x", "is no date"},                    {"99999y", "beyond the year 1000"},
        {"2024-1-", "is no date"},
    };
    for (const auto& c : cases) {
        std::string prefix, error;
        EXPECT_FALSE(cli::parseDateBound(c.text, kNow, prefix, error)) << c.text << " -> " << prefix;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.text << ": " << error;
    }
}

}  // namespace
