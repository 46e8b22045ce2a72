// docs/ERRORS.md and the named constants of include/quarnix.h are rendered from the error
// table; these tests fail when they differ and rewrite them when QUARNIX_UPDATE_DOCS=1 is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "quarnix.h"
#include "support/test_support.h"

namespace {

struct Row {
    const char* name;
    int code;
    const char* chinese;
    const char* english;
    const char* action;
};

const Row kRows[] = {
#define QUARNIX_ERROR(name, code, chinese, english, action) {#name, code, chinese, english, action},
#include "base/error_list.def"
#undef QUARNIX_ERROR
};

std::string render() {
    std::ostringstream out;
    out << "# Error codes\n\n"
           "Every call that can fail returns 0 (`quarnix::kOk`) or one of these codes; the last column\n"
           "names the constant that `include/quarnix.h` gives each. `GetErrorMessageUtf8(code)`\n"
           "returns the message of the second column, `GetErrorMessage(code)` the same text as GBK\n"
           "bytes, `GetErrorMessageEnglish(code)` the third column; all three return a null pointer\n"
           "for a code that is not listed. DATA stands for the data path given to `QuarnIndex::init`.\n"
           "Codes marked \"not returned by this engine\" are kept so that their numbers stay taken.\n\n"
           "This file is generated from `src/base/error_list.def`: after changing the table, run\n"
           "`QUARNIX_UPDATE_DOCS=1 build/bin/api_error_docs_test`.\n\n"
           "| code | message | English | what to do | constant |\n"
           "|---:|---|---|---|---|\n";
    for (const Row& row : kRows) {
        out << "| " << row.code << " | " << row.chinese << " | " << row.english << " | " << row.action << " | `quarnix::"
            << row.name << "` |\n";
    }
    return out.str();
}

const char kBegin[] = "// BEGIN error codes\n";
const char kEnd[] = "// END error codes\n";

std::string renderConstants() {
    std::ostringstream out;
    for (const Row& row : kRows) {
        out << "constexpr int " << row.name << " = " << row.code << ";  // " << row.english << "\n";
    }
    return out.str();
}

// The public header with its block of constants as the table gives it; empty when the
// markers are missing.
std::string headerWithConstants(const std::string& header) {
    const size_t begin = header.find(kBegin);
    const size_t end = header.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return std::string();
    const size_t from = begin + std::strlen(kBegin);
    return header.substr(0, from) + renderConstants() + header.substr(end);
}

// The generated file at path: rewritten first when QUARNIX_UPDATE_DOCS=1 is set.
void expectGenerated(const std::string& path, const std::string& expected) {
    const char* update = std::getenv("QUARNIX_UPDATE_DOCS");
    if (update && std::string(update) == "1" && !expected.empty()) testsupport::writeFile(path, expected);
    ASSERT_TRUE(testsupport::pathExists(path)) << path;
    EXPECT_FALSE(expected.empty()) << path << " lacks the markers of its generated part";
    EXPECT_EQ(expected, testsupport::readFile(path))
        << path << " differs from the error table; run QUARNIX_UPDATE_DOCS=1 build/bin/api_error_docs_test";
}

}  // namespace

// Names and codes in one place: a constant that drifted from its row would not compile.
#define QUARNIX_ERROR(name, code, chinese, english, action) \
    static_assert(quarnix::name == (code), #name " differs between include/quarnix.h and the error table");
#include "base/error_list.def"
#undef QUARNIX_ERROR

TEST(ErrorDocsTest, PublicLookupsServeTheTable) {
    for (const Row& row : kRows) {
        EXPECT_STREQ(row.chinese, GetErrorMessageUtf8(row.code)) << row.code;
        EXPECT_STREQ(row.english, GetErrorMessageEnglish(row.code)) << row.code;
        EXPECT_NE('\0', row.action[0]) << row.code;
        for (const char* c = row.english; *c; ++c) EXPECT_LT(static_cast<unsigned char>(*c), 0x80u) << row.code;
    }
}

TEST(ErrorDocsTest, ErrorsMarkdownIsInStepWithTheTable) {
    expectGenerated(std::string(QUARNIX_SOURCE_DIR_PATH) + "/docs/ERRORS.md", render());
}

// Every code of the table, and no other, is a named constant of the public header.
TEST(ErrorDocsTest, PublicConstantsAreInStepWithTheTable) {
    const std::string path = std::string(QUARNIX_SOURCE_DIR_PATH) + "/include/quarnix.h";
    expectGenerated(path, headerWithConstants(testsupport::readFile(path)));
}
