// Word terms let a query word skip the test of its stored sequence: a candidate that holds
// the word (or a longer word beginning with it) as a word term is taken as it is. Texts
// whose grams all stand in them without the word, words inside and at the start of longer
// words, words cut by punctuation: each answer must be the per-character layout's.
#include <algorithm>

#include "account/account_node_fixture.h"
#include "account/ngram_layout.h"

namespace {

struct Text {
    const char* id;
    const char* body;
};

const Text kTexts[] = {
    {"exact", "a device here"},
    {"plural", "two devices"},
    {"inside", "the netdevice driver"},
    {"punct", "device, (device) device.tree"},
    {"scattered", "devil vice"},  // dev evi vic ice, but no device
    {"prefixes", "devils advocate"},
    {"long", "devicedevicedevicedevicedevicedevice"},  // too long for a word term
    {"case", "DEVICE Vice"},
    {"service", "service"},
};

}  // namespace

class NgramWordTermsTest : public AccountNodeTest, public ::testing::WithParamInterface<TermLayout> {};

TEST_P(NgramWordTermsTest, WordsAnswerAsTheirCharactersDo) {
    reopenNode(GetParam());
    for (const Text& text : kTexts) insertMail({{"id", text.id}, {"body", text.body}, {"note", text.id}});
    ASSERT_EQ(GetParam() == TermLayout::kNgram, hasWordTerms(readIndex()));

    struct Case {
        const char* word;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"device", {"case", "exact", "inside", "long", "plural", "punct"}},
        {"Devices", {"plural"}},
        {"devil", {"prefixes", "scattered"}},
        {"devils", {"prefixes"}},
        {"vice", {"case", "exact", "inside", "long", "plural", "punct", "scattered", "service"}},
        {"tree", {"punct"}},
        {"evic", {"case", "exact", "inside", "long", "plural", "punct"}},
        {"device.tree", {"punct"}},
        {"devicedevice", {"long"}},
        {"advocates", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<std::string> hits = hitsOf(leafQuery("body", c.word));
        std::sort(hits.begin(), hits.end());
        EXPECT_EQ(c.ids, hits);
        FTQuery count = leafQuery("body", c.word);
        count.countOnly = true;
        FTHits counted;
        ASSERT_EQ(0, m_node->search(count, "mail", counted));
        EXPECT_EQ(c.ids.size(), counted.total);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NgramWordTermsTest, ::testing::Values(TermLayout::kChar, TermLayout::kNgram),
                         [](const ::testing::TestParamInfo<TermLayout>& info) {
                             return std::string(termLayoutName(info.param));
                         });
