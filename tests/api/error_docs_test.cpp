// docs/ERRORS.md is rendered from the error table; this test fails when the two differ
// and rewrites the file when QUARNIX_UPDATE_DOCS=1 is set.
#include <gtest/gtest.h>

#include <cstdlib>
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
           "Every call that can fail returns 0 or one of these codes. `GetErrorMessageUtf8(code)`\n"
           "returns the message of the second column, `GetErrorMessage(code)` the same text as GBK\n"
           "bytes, `GetErrorMessageEnglish(code)` the third column; all three return a null pointer\n"
           "for a code that is not listed. DATA stands for the data path given to `QuarnIndex::init`.\n"
           "Codes marked \"not returned by this engine\" are kept so that their numbers stay taken.\n\n"
           "This file is generated from `src/base/error_list.def`: after changing the table, run\n"
           "`QUARNIX_UPDATE_DOCS=1 build/bin/api_error_docs_test`.\n\n"
           "| code | message | English | what to do | name in the source |\n"
           "|---:|---|---|---|---|\n";
    for (const Row& row : kRows) {
        out << "| " << row.code << " | " << row.chinese << " | " << row.english << " | " << row.action << " | `"
            << row.name << "` |\n";
    }
    return out.str();
}

}  // namespace

TEST(ErrorDocsTest, PublicLookupsServeTheTable) {
    for (const Row& row : kRows) {
        EXPECT_STREQ(row.chinese, GetErrorMessageUtf8(row.code)) << row.code;
        EXPECT_STREQ(row.english, GetErrorMessageEnglish(row.code)) << row.code;
        EXPECT_NE('\0', row.action[0]) << row.code;
        for (const char* c = row.english; *c; ++c) EXPECT_LT(static_cast<unsigned char>(*c), 0x80u) << row.code;
    }
}

TEST(ErrorDocsTest, ErrorsMarkdownIsInStepWithTheTable) {
    const std::string path = std::string(QUARNIX_SOURCE_DIR_PATH) + "/docs/ERRORS.md";
    const std::string expected = render();
    const char* update = std::getenv("QUARNIX_UPDATE_DOCS");
    if (update && std::string(update) == "1") {
        testsupport::writeFile(path, expected);
    }
    ASSERT_TRUE(testsupport::pathExists(path)) << path;
    EXPECT_EQ(expected, testsupport::readFile(path))
        << "docs/ERRORS.md differs from the error table; run QUARNIX_UPDATE_DOCS=1 build/bin/api_error_docs_test";
}
