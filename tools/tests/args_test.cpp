/*
 * Checks how cli::parseArgs splits a command line into options and words, which messages it gives
 * for wrong options, and which numbers cli::parseCount accepts.
 */
#include <gtest/gtest.h>

#include "cli/args.h"

namespace {

// The flag tells whether the option takes a value: limit needs one, json refuses one.
const std::vector<cli::OptionDef> kOptions = {{"limit", true}, {"json", false}};

TEST(ArgsTest, OptionsValuesAndWords) {
    cli::ParsedArgs p;
    std::string error;
    ASSERT_TRUE(cli::parseArgs({"openbmc", "-kernel", "--limit=5", "--json", "-", "--", "--json", "-h"}, kOptions, p,
                               error))
        << error;
    // Only "--" words are options: "-kernel" is a query word; after "--" all are words.
    EXPECT_EQ((std::vector<std::string>{"openbmc", "-kernel", "-", "--json", "-h"}), p.positional);
    EXPECT_EQ("5", p.value("limit"));
    EXPECT_TRUE(p.has("json"));
    EXPECT_FALSE(p.help);
    // Here -h comes before any "--" and so asks for help, while above it followed "--" and stayed
    // a word.
    ASSERT_TRUE(cli::parseArgs({"--limit", "7", "--limit", "8", "-h"}, kOptions, p, error));
    EXPECT_EQ("8", p.value("limit"));  // the last one given
    EXPECT_TRUE(p.help);
    EXPECT_EQ("x", p.value("offset", "x"));
}

TEST(ArgsTest, WrongOptionsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"--limit"}, "--limit needs a value"},
        {{"--json=yes"}, "--json takes no value"},
    };
    for (const auto& c : cases) {
        cli::ParsedArgs p;
        std::string error;
        EXPECT_FALSE(cli::parseArgs(c.args, kOptions, p, error)) << c.args[0];
        EXPECT_EQ(c.error, error);
    }
    long n = 0;
    EXPECT_TRUE(cli::parseCount("12", 1, n));
    EXPECT_EQ(12, n);
    // The minimum is 1 here, so "0" fails, yet it passes below with a minimum of 0. The last
    // number is refused even where long has 64 bits and could hold it.
    for (const char* bad : {"", "0", "-1", "+3", "1x", " 1", "99999999999"}) EXPECT_FALSE(cli::parseCount(bad, 1, n)) << bad;
    EXPECT_TRUE(cli::parseCount("0", 0, n));
}

}  // namespace
