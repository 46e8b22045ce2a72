// A differential check of search: random query trees over random records, each answer
// compared with a brute-force evaluation over the stored texts, after inserts, updates,
// removes, a merge and a restart. The texts hold surrogate pairs, masked special
// characters and every kind of separator.
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "account/account_node_fixture.h"
#include "account/ngram_layout.h"
#include "account/sort_buckets.h"
#include "os/text_convert.h"
#include "text/word_rules.h"

namespace {

const std::string kSeparatorUnit = wideToUtf8(std::u16string(1, kMaskedSpace));

// What the index holds of one mail, derived from its texts with the writing rules.
struct ModelMail {
    std::string id;
    std::string subjectTerm;
    bool hasSubject = false;
    std::vector<std::string> bodyUnits;  // one entry per position; empty: no term there
    std::optional<std::string> date;
    bool alive = true;
};

std::string masked(const std::string& value) {
    std::string text = trimSpaces(value);
    maskSpecialChars(*getWordSegmenter(), text);
    return text;
}

void setSubject(ModelMail& mail, const std::string& value) {
    if (trimSpaces(value).empty()) return;
    mail.subjectTerm.clear();
    normalizeWordStr(masked(value), mail.subjectTerm);
    mail.hasSubject = true;
}

void setBody(ModelMail& mail, const std::string& value) {
    if (trimSpaces(value).empty()) return;
    std::list<std::u16string> units;
    splitChars(*getWordSegmenter(), utf8ToWide(masked(value)), units);
    mail.bodyUnits.clear();
    for (const std::u16string& unit : units) {
        std::string term;
        if (normalizeWordStr(wideToUtf8(unit), term) != kOk) term.clear();
        mail.bodyUnits.push_back(term);
    }
}

void setDate(ModelMail& mail, const std::string& value) {
    if (trimSpaces(value).empty()) return;
    std::string lower;
    lowerWordStr(trimSpaces(value), lower);
    mail.date = lower;
}

using Word = std::vector<std::string>;  // lower-cased units of a query word
using IdSet = std::set<size_t>;         // indexes into the model's mails

bool wordAt(const ModelMail& mail, const Word& word, size_t start) {
    if (start + word.size() > mail.bodyUnits.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (mail.bodyUnits[start + i] != word[i]) return false;
    }
    return true;
}

bool holdsWord(const ModelMail& mail, const Word& word) {
    for (size_t s = 0; s < mail.bodyUnits.size(); ++s) {
        if (wordAt(mail, word, s)) return true;
    }
    return false;
}

bool holdsPhrase(const ModelMail& mail, const std::vector<Word>& words) {
    for (size_t s = 0; s < mail.bodyUnits.size(); ++s) {
        size_t at = s;
        size_t w = 0;
        for (; w < words.size(); ++w) {
            if (w > 0) {
                while (at < mail.bodyUnits.size() && mail.bodyUnits[at] == kSeparatorUnit) ++at;
            }
            if (!wordAt(mail, words[w], at)) break;
            at += words[w].size();
        }
        if (w == words.size()) return true;
    }
    return false;
}

class Model {
public:
    std::vector<ModelMail> mails;

    ModelMail* find(const std::string& id) {
        for (ModelMail& mail : mails) {
            if (mail.alive && mail.id == id) return &mail;
        }
        return nullptr;
    }

    // The answer of a tree: a code, and the matching mails (nullopt: no condition).
    int evaluate(const FTQuerySyntax& node, std::optional<IdSet>& out) const {
        out.reset();
        std::vector<std::optional<IdSet>> parts;
        if (!node.field.name.empty() || !node.field.value.empty()) {
            parts.emplace_back();
            if (node.field.value.empty()) return kErrQueryFieldNoValue;
            if (node.field.name.empty()) return kErrQueryFieldNoName;
            parts.back() = own(node);
        }
        for (const FTQuerySyntax& child : node.children) {
            parts.emplace_back();
            int code = evaluate(child, parts.back());
            if (code != kOk) return code;
        }
        if (node.op == O_AND_NOT) {
            bool laterCondition = false;
            for (size_t i = 1; i < parts.size(); ++i) laterCondition |= parts[i].has_value();
            if (parts.empty() || !parts[0]) return laterCondition ? kErrNothingToExclude : kOk;
            IdSet result = *parts[0];
            for (size_t i = 1; i < parts.size(); ++i) {
                if (parts[i]) {
                    for (size_t id : *parts[i]) result.erase(id);
                }
            }
            out = result;
            return kOk;
        }
        for (const auto& part : parts) {
            if (!part) continue;
            if (!out) {
                out = part;
            } else if (node.op == O_OR) {
                out->insert(part->begin(), part->end());
            } else {
                IdSet both;
                for (size_t id : *out) {
                    if (part->count(id)) both.insert(id);
                }
                out = both;
            }
        }
        return kOk;
    }

private:
    std::optional<IdSet> own(const FTQuerySyntax& node) const {
        IdSet result;
        if (node.field.name == "subject") {
            std::string term;
            lowerWordStr(node.field.value, term);
            for (size_t i = 0; i < mails.size(); ++i) {
                if (mails[i].alive && mails[i].hasSubject && mails[i].subjectTerm == term) result.insert(i);
            }
            return result;
        }
        std::list<std::u16string> split;
        splitWords(*getWordSegmenter(), utf8ToWide(node.field.value), split);
        std::vector<Word> words;
        for (const std::u16string& text : split) {
            Word word;
            for (char16_t unit : text) {
                std::string lower;
                lowerWordStr(wideToUtf8(std::u16string(1, unit)), lower);
                word.push_back(lower);
            }
            if (!word.empty()) words.push_back(word);
        }
        if (words.empty()) return std::nullopt;
        for (size_t i = 0; i < mails.size(); ++i) {
            const ModelMail& mail = mails[i];
            if (!mail.alive) continue;
            bool match;
            if (node.op == O_PHRASE) {
                match = holdsPhrase(mail, words);
            } else if (node.op == O_OR) {
                match = false;
                for (const Word& word : words) match = match || holdsWord(mail, word);
            } else {
                match = true;
                for (const Word& word : words) match = match && holdsWord(mail, word);
            }
            if (match) result.insert(i);
        }
        return result;
    }
};

// Random texts and trees from a fixed seed.
class Generator {
public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    // Every text from now on begins with this word, so that its terms stand in every
    // document (empty: none).
    std::u16string everyText;

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    std::u16string word() {
        static const std::vector<std::u16string> words = {
            u"alpha", u"Beta", u"gamma", u"δέλτα", u"Ärger", u"日本語", u"😀x", u"𝄞", u"a+b", u"c-d",
            u"(e)", u"x.y", u"ab", u"ba", u"aa", u"b", u"ÄRGER", u"😀😁", u"tree", u"device",
        };
        return words[pick(words.size())];
    }

    std::string text() {
        static const std::vector<std::u16string> separators = {u" ", u"  ", u"\t", u"\r\n", u"\u3000",
                                                               u"\u00A0", u"-", u"", u" , "};
        std::u16string out = everyText.empty() ? std::u16string() : everyText + u" ";
        // Now and then a long text, which the ngram layout keeps packed.
        const size_t n = chance(10) ? 20 + pick(40) : 1 + pick(6);
        for (size_t i = 0; i < n; ++i) {
            if (i) out += separators[pick(separators.size())];
            out += word();
        }
        return wideToUtf8(out);
    }

    // Part of a word, which may cut a surrogate pair, in a random case.
    std::string queryWord() {
        std::u16string w = word();
        const size_t start = pick(w.size());
        std::u16string part = w.substr(start, 1 + pick(w.size() - start));
        for (char16_t& c : part) {
            if (c < 128 && chance(30)) c = static_cast<char16_t>(std::toupper(c));
        }
        return wideToUtf8(part);
    }

    std::string queryValue() {
        std::string value = queryWord();
        const size_t n = pick(3);
        for (size_t i = 0; i < n; ++i) value += (chance(70) ? " " : "  ") + queryWord();
        return value;
    }

    FTQuerySyntax tree(int depth) {
        static const QuerySyntaxOp ops[] = {O_AND, O_OR, O_AND_NOT, O_PHRASE};
        FTQuerySyntax node;
        node.op = ops[pick(4)];
        if (depth == 0 || chance(40)) {
            if (chance(20)) {
                node.field = FTField("subject", wideToUtf8(word()));
            } else {
                node.field = FTField("body", chance(3) ? std::string("  ") : queryValue());
            }
            return node;
        }
        if (chance(50)) node.field = FTField("body", queryValue());
        const size_t children = 1 + pick(3);
        for (size_t i = 0; i < children; ++i) {
            // Now and then a child without a condition, which an exclusion must refuse in
            // the first place.
            node.children.push_back(chance(5) ? FTQuerySyntax() : tree(depth - 1));
        }
        return node;
    }

private:
    std::mt19937 m_random;
};

}  // namespace

class SearchModelTest : public AccountNodeTest, public ::testing::WithParamInterface<TermLayout> {
protected:
    void apply(std::vector<FTTask*> tasks) {
        for (FTTask* task : tasks) m_node->addTask(task);
        ASSERT_EQ(0, m_node->processTasks());
    }

    void insertRandom(int count) {
        std::vector<FTTask*> tasks;
        for (int i = 0; i < count; ++i) {
            ModelMail mail;
            mail.id = "m" + std::to_string(m_nextId++);
            const std::string subject = wideToUtf8(m_gen.word());
            const std::string body = m_gen.text();
            FieldList fields = {{"id", mail.id}, {"subject", subject}, {"body", body}, {"note", mail.id}};
            setSubject(mail, subject);
            setBody(mail, body);
            if (m_gen.chance(70)) {
                // Longer than a sort bucket's seven bytes: a bucket holds several dates.
                const std::string date = "2008-0" + std::to_string(1 + m_gen.pick(9)) + "-" + std::to_string(m_gen.pick(3));
                fields.emplace_back("date", date);
                setDate(mail, date);
            }
            m_model.mails.push_back(mail);
            tasks.push_back(insertTask(fields));
            // Records of another table, which no search of mail may return.
            if (m_otherTable && m_gen.chance(20)) tasks.push_back(insertTask({{"key", mail.id}, {"content", body}}, "page"));
        }
        apply(tasks);
    }

    void changeRandom(int count) {
        std::vector<FTTask*> tasks;
        for (int i = 0; i < count; ++i) {
            ModelMail& mail = m_model.mails[m_gen.pick(m_model.mails.size())];
            if (!mail.alive) continue;
            if (m_gen.chance(25)) {
                mail.alive = false;
                tasks.push_back(removeTask("id", mail.id));
                continue;
            }
            FieldList fields;
            if (m_gen.chance(60)) {
                fields.emplace_back("body", m_gen.text());
                setBody(mail, fields.back().second);
            }
            if (m_gen.chance(40)) {
                fields.emplace_back("subject", wideToUtf8(m_gen.word()));
                setSubject(mail, fields.back().second);
            }
            if (m_gen.chance(30)) {
                fields.emplace_back("date", "2008-1" + std::to_string(m_gen.pick(3)));
                setDate(mail, fields.back().second);
            }
            tasks.push_back(updateTask(field("id", mail.id), fields));
        }
        apply(tasks);
    }

    // Random queries, each answered by the engine (node, or the fixture's own) and by
    // the model. Some have no tree but a range, one of them over every date (the command
    // line's "*").
    void compare(const char* stage, int queries, AccountDbNode* node = nullptr) {
        SCOPED_TRACE(stage);
        if (!node) node = m_node.get();
        for (int q = 0; q < queries; ++q) {
            FTQuery query;
            const bool rangeOnly = m_gen.chance(5);
            if (!rangeOnly) query.root = m_gen.tree(2);
            const bool ranged = rangeOnly || m_gen.chance(20);
            std::string begin, end;
            if (ranged) {
                query.rangeFieldName = "date";
                end = m_gen.chance(30) ? std::string("\xff") : "2008-0" + std::to_string(1 + m_gen.pick(9));
                if (m_gen.chance(40)) begin = "2008-0" + std::to_string(1 + m_gen.pick(9));
                if (!begin.empty() && m_gen.chance(50)) begin += "-" + std::to_string(m_gen.pick(3));
                if (begin > end) std::swap(begin, end);
                query.rangeBegin = begin;
                query.rangeEnd = end;
            }
            // A top list sorted by date (over a date range: read a few buckets at a time),
            // ties in document order.
            const bool sorted = m_gen.chance(ranged ? 60 : 15);
            if (sorted) {
                query.sortFieldName = "date";
                query.reverse = m_gen.chance(50);
                query.top = static_cast<int>(1 + m_gen.pick(m_gen.chance(50) ? 5 : 40));
            }
            std::optional<IdSet> matched;
            int expectedCode = m_model.evaluate(query.root, matched);
            if (expectedCode == kOk && ranged) {
                IdSet inRange;
                for (size_t i = 0; i < m_model.mails.size(); ++i) {
                    const ModelMail& mail = m_model.mails[i];
                    if (!mail.alive || (mail.date && *mail.date > end)) continue;
                    // Without a date a record counts as the empty value.
                    if (!begin.empty() && (!mail.date || *mail.date < begin)) continue;
                    if (!matched || matched->count(i)) inRange.insert(i);
                }
                matched = inRange;
            }
            if (expectedCode == kOk && !matched) expectedCode = kErrQueryFormat;
            std::vector<size_t> order;
            if (matched) order.assign(matched->begin(), matched->end());
            if (sorted) {
                auto dateOf = [&](size_t i) { return m_model.mails[i].date.value_or(std::string()); };
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    return query.reverse ? dateOf(a) > dateOf(b) : dateOf(a) < dateOf(b);
                });
                if (order.size() > static_cast<size_t>(query.top)) order.resize(static_cast<size_t>(query.top));
            }
            Hits expected;
            for (size_t id : order) expected.push_back(m_model.mails[id].id);
            FTHits hits;
            const int code = node->search(query, "mail", hits);
            ASSERT_EQ(expectedCode, code) << describe(query.root);
            if (code != kOk) continue;
            ASSERT_EQ(expected, hits.hits) << describe(query.root);
            if (!expected.empty()) ++m_nonEmpty;
        }
    }

    static std::string describe(const FTQuerySyntax& node) {
        static const std::map<int, std::string> names = {{O_AND, "AND"}, {O_OR, "OR"}, {O_AND_NOT, "AND_NOT"},
                                                         {O_PHRASE, "PHRASE"}};
        std::string out = names.at(node.op) + "(";
        if (!node.field.name.empty()) out += node.field.name + ":'" + node.field.value + "'";
        for (const FTQuerySyntax& child : node.children) out += " " + describe(child);
        return out + ")";
    }

    using Hits = std::vector<std::string>;
    Generator m_gen{20240517};
    bool m_otherTable = true;
    Model m_model;
    int m_nextId = 0;
    int m_nonEmpty = 0;
};

TEST_P(SearchModelTest, AnswersAgreeWithBruteForceOverTheStoredTexts) {
    const int queries = std::getenv("QUARNIX_FULL_SWEEP") ? 3000 : 300;
    reopenNode(GetParam());
    for (int batch = 0; batch < 6; ++batch) insertRandom(15);
    ASSERT_EQ(GetParam(), stampedTermLayout(readIndex()));
    ASSERT_EQ(GetParam() == TermLayout::kNgram, hasWordTerms(readIndex()));
    compare("after inserts", queries);

    for (int round = 0; round < 4; ++round) {
        changeRandom(12);
        insertRandom(4);
    }
    compare("after updates and removes", queries);

    ASSERT_EQ(0, m_node->backupIndex());
    ASSERT_EQ(0, m_node->merge());
    compare("after a merge", queries);

    // The setting says the other layout: the index keeps its own.
    reopenNode(GetParam() == TermLayout::kChar ? TermLayout::kNgram : TermLayout::kChar);
    changeRandom(8);
    compare("after a restart", queries);

    // An index written before the day buckets: sorted ranges read month buckets only,
    // and the day buckets that later writes add go unread.
    ASSERT_EQ(SortBuckets::kMonthsAndDays, sortBucketsOf(readIndex()));
    m_node->unInit();
    {
        Xapian::WritableDatabase db(dataDir("index"));
        db.set_metadata(kSortBucketsKey, "1");
        db.commit();
    }
    reopenNode(GetParam());
    ASSERT_EQ(SortBuckets::kMonths, sortBucketsOf(readIndex()));
    changeRandom(8);
    compare("an index with month buckets only", queries);

    // An index written before documents held sort buckets: sorted ranges take the plain
    // sort, and later writes add no buckets.
    m_node->unInit();
    {
        Xapian::WritableDatabase db(dataDir("index"));
        db.set_metadata(kSortBucketsKey, "");
        db.commit();
    }
    reopenNode(GetParam());
    changeRandom(8);
    compare("an index without sort buckets", queries);
    // The check means little if nearly every answer is empty.
    EXPECT_GT(m_nonEmpty, queries);
}

// An ngram index written before word terms: every word longer than its grams is
// confirmed from the one sequence slot that all fields share, also after later writes.
TEST_P(SearchModelTest, AnIndexWithoutWordTermsAnswersTheSame) {
    if (GetParam() != TermLayout::kNgram) GTEST_SKIP() << "word terms belong to the ngram layout";
    const int queries = std::getenv("QUARNIX_FULL_SWEEP") ? 3000 : 300;
    AccountHooks old;
    old.writeWithoutWordTerms = true;
    m_hooks.set(old);
    reopenNode(GetParam());
    for (int batch = 0; batch < 6; ++batch) insertRandom(15);
    ASSERT_EQ(TermLayout::kNgram, stampedTermLayout(readIndex()));
    ASSERT_FALSE(hasWordTerms(readIndex()));
    compare("after inserts", queries);
    // A restart without the seam: the index keeps what it was written as.
    m_hooks.set(AccountHooks());
    reopenNode(GetParam());
    for (int round = 0; round < 4; ++round) {
        changeRandom(12);
        insertRandom(4);
    }
    ASSERT_FALSE(hasWordTerms(readIndex()));
    compare("after updates and removes", queries);
    EXPECT_GT(m_nonEmpty, queries);
}

// Documents written before gram terms said what follows them, then updates and new
// documents that say it, in one index.
TEST_P(SearchModelTest, DocumentsWithAndWithoutFollowersAnswerTheSame) {
    if (GetParam() != TermLayout::kNgram) GTEST_SKIP() << "followers belong to the ngram layout";
    const int queries = std::getenv("QUARNIX_FULL_SWEEP") ? 3000 : 300;
    AccountHooks old;
    old.writeWithoutFollowers = true;
    m_hooks.set(old);
    reopenNode(GetParam());
    for (int batch = 0; batch < 4; ++batch) insertRandom(15);
    m_hooks.set(AccountHooks());
    reopenNode(GetParam());
    for (int round = 0; round < 4; ++round) {
        changeRandom(12);
        insertRandom(6);
    }
    compare("mixed", queries);
    EXPECT_GT(m_nonEmpty, queries / 2);
}

// Past the size of the first posting chunk, with removes and updates over the whole docid
// range, terms that every document holds (the table's marker, the word of every body), and
// no document of another table, read by the owner and by a reader of another engine.
TEST_P(SearchModelTest, LargeIndexWithRemovesAndUpdatesOverTheWholeDocidRange) {
    const int queries = std::getenv("QUARNIX_FULL_SWEEP") ? 2000 : 200;
    reopenNode(GetParam());
    m_otherTable = false;
    m_gen.everyText = u"tree";
    for (int batch = 0; batch < 7; ++batch) insertRandom(300);
    ASSERT_GE(m_model.mails.size(), 2000u);
    changeRandom(400);
    compare("owner, after updates and removes", queries);

    AccountDbNode reader(u"acc", m_dataPath, m_schema, readerAccountOptions(), quickRetries());
    reader.init();
    compare("reader, after updates and removes", queries, &reader);

    ASSERT_EQ(0, m_node->backupIndex());
    ASSERT_EQ(0, m_node->merge());
    changeRandom(50);
    compare("owner, after a merge", queries);
    compare("reader, after a merge", queries, &reader);
    reader.unInit();
    EXPECT_GT(m_nonEmpty, queries);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SearchModelTest, ::testing::Values(TermLayout::kChar, TermLayout::kNgram),
                         [](const ::testing::TestParamInfo<TermLayout>& info) {
                             return std::string(termLayoutName(info.param));
                         });
