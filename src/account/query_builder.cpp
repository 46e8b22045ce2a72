/*
 * Turns a query tree into one Xapian query by recursion: each node's own field condition and its
 * children become parts, which the node's operator then joins. Field values become terms according
 * to the layout stamped in the database, either grams or one term per character, and a value of a
 * field that is not segmented is a single term. build() gathers the query's words before any node
 * is translated, because the gram queries receive them through ngramContext(). An empty query
 * means "no condition" and is passed upwards as such, not as an error.
 */
#include "account/query_builder.h"

#include <algorithm>
#include <vector>

#include "account/ngram_layout.h"
#include "account/phrase_source.h"
#include "account/table_marker.h"
#include "base/error_codes.h"
#include "config/schema.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "text/word_rules.h"

namespace {

std::string lowered(const std::string& text) {
    std::string lower;
    lowerWordStr(text, lower);
    return lower;
}

}  // namespace

QueryBuilder::QueryBuilder(const Schema& schema, const std::string& tableName, const Xapian::Database& db)
    : QueryBuilder(schema, tableName, db, readIndexStamps(db)) {}

// Schema, table name and database are kept by reference and must outlive the builder. Layout and
// word-term flag are copied, so the stamps may be a temporary.
QueryBuilder::QueryBuilder(const Schema& schema, const std::string& tableName, const Xapian::Database& db,
                           const IndexStamps& stamps)
    : m_schema(schema), m_table(tableName), m_db(db), m_layout(stamps.layout), m_wordTerms(stamps.wordTerms),
      m_terms(db) {}

// Const, yet it rewrites m_queryWords, so two threads must not build with the same object. The
// whole tree is collected first, since a word in a late node must be known when an early node is
// translated.
int QueryBuilder::build(const FTQuerySyntax& node, Xapian::Query& query) const {
    m_queryWords.clear();
    if (m_layout == TermLayout::kNgram && m_wordTerms) collectWords(node);
    return buildNode(node, query);
}

// Skips a node with an incomplete field silently; ownCondition() is what reports it.
void QueryBuilder::collectWords(const FTQuerySyntax& node) const {
    if (!node.field.name.empty() && !node.field.value.empty() &&
        m_schema.isTableSegment(m_table, node.field.name) == kOk) {
        std::list<std::u16string> words;
        splitWords(*getWordSegmenter(), utf8ToWide(node.field.value), words);
        for (std::u16string& word : words) {
            // Words past the limit are left out of this list only. They are still searched,
            // because ownCondition() splits the value again for itself.
            if (word.empty() || m_queryWords.size() >= kMaxQueryWords) continue;
            if (std::find(m_queryWords.begin(), m_queryWords.end(), word) == m_queryWords.end()) {
                m_queryWords.push_back(std::move(word));
            }
        }
    }
    for (const FTQuerySyntax& child : node.children) collectWords(child);
}

// The join chosen here applies to the words inside the node's own value; how the node's parts
// combine is decided further down by node.op.
int QueryBuilder::buildNode(const FTQuerySyntax& node, Xapian::Query& query) const {
    Join join;
    switch (node.op) {
        case O_AND:
        case O_AND_NOT:
            // An exclusion node's own words are its positive part as a whole.
            join = Join::kAnd;
            break;
        case O_OR:
            join = Join::kOr;
            break;
        case O_PHRASE:
            join = Join::kPhrase;
            break;
        default:
            FT_LOG(kLogError, "querySynstax op error, should be O_AND or O_OR");
            return kErrUnsupportedOperator;
    }

    // Parts in order: the own condition when the node has a field, then each child. A part
    // may give no condition (a value of separators only, a child without any); it still
    // holds its place, so that an exclusion never moves into the first place.
    std::vector<Xapian::Query> parts;
    // One half of the field is enough to go on, so that ownCondition() can return the error for
    // the missing half.
    const bool hasOwn = !node.field.name.empty() || !node.field.value.empty();
    if (hasOwn) {
        parts.emplace_back();
        int code = ownCondition(node.field, join, parts.back());
        if (code != kOk) return code;
    }
    // Children of an OR that seek the same word in different fields become one condition,
    // in the place of the first of them.
    const std::vector<SameWord> groups =
        node.op == O_OR ? groupSameWord(node.children) : std::vector<SameWord>(node.children.size());
    size_t index = 0;
    for (auto child = node.children.begin(); child != node.children.end(); ++child, ++index) {
        parts.emplace_back();
        const SameWord& group = groups[index];
        // The part added above stays empty and is dropped at the join. No error is lost, as only
        // leaves that singleWordLeaf() accepted are ever answered.
        if (group.answered) continue;
        if (!group.prefixes.empty()) {
            parts.back() = ngramAnyFieldWordQuery(group.prefixes, group.word, ngramContext());
            continue;
        }
        int code = buildNode(*child, parts.back());
        if (code != kOk) return code;
    }

    query = Xapian::Query();
    if (node.op == O_AND_NOT) {
        std::vector<Xapian::Query> excluded;
        for (size_t i = 1; i < parts.size(); ++i) {
            if (!parts[i].empty()) excluded.push_back(parts[i]);
        }
        // The first part is the node's own condition or, without one, its first child. Parts A, B,
        // empty, C give A AND_NOT (B OR C). With an empty first part, a B that remains is an
        // error, while nothing but empty parts gives an empty query and kOk.
        if (parts.empty() || parts[0].empty()) {
            if (excluded.empty()) return kOk;
            FT_LOG(kLogError, "querySynstax exclusion without a positive part");
            return kErrNothingToExclude;
        }
        if (excluded.empty()) {
            query = parts[0];
        } else {
            query = Xapian::Query(Xapian::Query::OP_AND_NOT, parts[0],
                                  Xapian::Query(Xapian::Query::OP_OR, excluded.begin(), excluded.end()));
        }
        return kOk;
    }

    std::vector<Xapian::Query> present;
    for (const Xapian::Query& part : parts) {
        if (!part.empty()) present.push_back(part);
    }
    // A single part is passed on unwrapped, and with none the query stays empty.
    if (present.size() == 1) {
        query = present.front();
    } else if (present.size() >= 2) {
        // A phrase node also joins its parts with AND: word order is enforced within its own
        // value, not between children.
        const Xapian::Query::op op = node.op == O_OR ? Xapian::Query::OP_OR : Xapian::Query::OP_AND;
        query = Xapian::Query(op, present.begin(), present.end());
    }
    return kOk;
}

bool QueryBuilder::singleWordLeaf(const FTQuerySyntax& node, std::string& prefix, std::u16string& word) const {
    if (m_layout != TermLayout::kNgram || !node.children.empty() || node.field.name.empty() || node.field.value.empty()) {
        return false;
    }
    // Exclusions and unsupported operators are left to buildNode(), which handles the former and
    // reports the latter.
    if (node.op != O_AND && node.op != O_OR && node.op != O_PHRASE) return false;
    prefix = m_table + "_" + node.field.name;
    if (m_schema.isTableSegment(m_table, node.field.name) != kOk || !usesNgramTerms(prefix)) return false;
    std::list<std::u16string> split;
    splitWords(*getWordSegmenter(), utf8ToWide(node.field.value), split);
    word.clear();
    for (std::u16string& part : split) {
        if (part.empty()) continue;
        // A second word rules the leaf out, but word already holds the first one by then, so the
        // outputs mean nothing after false.
        if (!word.empty()) return false;
        word = std::move(part);
    }
    return !word.empty();
}

// Children title:ab, body:cd, sender:ab give the first child the prefixes of title and sender,
// mark the third as answered and leave the second alone. The result has one entry per child, in
// the same order, because buildNode() reads it by index.
std::vector<QueryBuilder::SameWord> QueryBuilder::groupSameWord(const std::list<FTQuerySyntax>& children) const {
    std::vector<SameWord> groups(children.size());
    std::vector<std::string> prefixOf(children.size());
    size_t index = 0;
    for (const FTQuerySyntax& child : children) {
        // Clearing the word keeps a rejected child, which may have left its first word here, out
        // of every group.
        if (!singleWordLeaf(child, prefixOf[index], groups[index].word)) groups[index].word.clear();
        ++index;
    }
    for (size_t first = 0; first < groups.size(); ++first) {
        SameWord& lead = groups[first];
        if (lead.word.empty() || lead.answered) continue;
        std::vector<size_t> members;
        for (size_t other = first; other < groups.size(); ++other) {
            if (groups[other].word == lead.word && !groups[other].answered) members.push_back(other);
        }
        // A word sought by one child only keeps its prefixes empty, which sends that child through
        // buildNode() as usual.
        if (members.size() < 2) continue;
        for (size_t member : members) {
            lead.prefixes.push_back(prefixOf[member]);
            if (member != first) groups[member].answered = true;
        }
    }
    return groups;
}

int QueryBuilder::ownCondition(const FTField& field, Join join, Xapian::Query& own) const {
    // The value is used as given, neither trimmed nor masked: a value that writing would
    // have changed finds nothing.
    if (field.value.empty()) {
        FT_LOG(kLogError, "search fieldValue is empty, but fieldName is not empty");
        return kErrQueryFieldNoValue;
    }
    if (field.name.empty()) {
        FT_LOG(kLogError, "search fieldName is empty, but fieldValue is not empty");
        return kErrQueryFieldNoName;
    }
    const std::string prefix = m_table + "_" + field.name;
    // Any code but kOk, whatever its reason, leads to the whole-value term below.
    if (m_schema.isTableSegment(m_table, field.name) == kOk) {
        std::list<std::u16string> words;
        splitWords(*getWordSegmenter(), utf8ToWide(field.value), words);
        own = segmentedCondition(prefix, words, join);
    } else {
        // A whole value is one term, so as a phrase it is the same term.
        own = m_terms(prefix + lowered(field.value));
    }
    return kOk;
}

Xapian::Query QueryBuilder::segmentedCondition(const std::string& prefix, const std::list<std::u16string>& words,
                                               Join join) const {
    std::vector<std::u16string> present;
    for (const std::u16string& word : words) {
        if (!word.empty()) present.push_back(word);
    }
    // A value of separators only is no condition rather than an error; the caller keeps its empty
    // part in place.
    if (present.empty()) return Xapian::Query();
    // A phrase of one word has no order to check, so it is handled as a plain word and ends up as
    // an AND of one.
    const bool phrase = join == Join::kPhrase && present.size() >= 2;
    // In the ngram layout a field may still be without grams; it then takes the per-character path
    // below.
    if (m_layout == TermLayout::kNgram && usesNgramTerms(prefix)) {
        if (phrase) return ngramPhraseQuery(prefix, present, ngramContext());
        std::vector<Xapian::Query> wordQueries;
        for (const std::u16string& word : present) {
            wordQueries.push_back(ngramWordQuery(prefix, word, ngramContext()));
        }
        return Xapian::Query(join == Join::kOr ? Xapian::Query::OP_OR : Xapian::Query::OP_AND, wordQueries.begin(),
                             wordQueries.end());
    }

    // Each word must stand as consecutive characters, in order, anywhere in the field.
    std::vector<std::vector<std::string>> wordTerms;
    std::vector<Xapian::Query> wordQueries;
    for (const std::u16string& word : present) {
        std::vector<std::string> terms;
        // One term per UTF-16 unit, each with the field's prefix: a word of three units gives
        // three terms.
        for (char16_t unit : word) terms.push_back(prefix + lowered(wideToUtf8(std::u16string(1, unit))));
        // A phrase of one term is that term, which then stands alone.
        if (terms.size() == 1) {
            wordQueries.push_back(m_terms(terms.front()));
        } else {
            // A window as wide as the number of terms leaves no room for gaps: three terms must
            // stand at three consecutive positions.
            wordQueries.emplace_back(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                                     static_cast<Xapian::termcount>(terms.size()));
        }
        wordTerms.push_back(std::move(terms));
    }
    if (join == Join::kOr) return Xapian::Query(Xapian::Query::OP_OR, wordQueries.begin(), wordQueries.end());
    Xapian::Query all(Xapian::Query::OP_AND, wordQueries.begin(), wordQueries.end());
    if (!phrase) return all;
    // Every word on its own is a cheap superset; the positions then decide.
    const std::string separator = prefix + wideToUtf8(std::u16string(1, kMaskedSpace));
    // release() hands the object over to the library's reference counting, so the query frees it
    // and nothing here may delete it.
    auto* check = new PhrasePostingSource(std::move(wordTerms), separator);
    return Xapian::Query(Xapian::Query::OP_AND, all, Xapian::Query(check->release()));
}

// Adds up the frequencies of all tables' markers to see whether any document is without one. This
// counts documents correctly as long as each carries at most one marker. With 100 documents and
// markers on 60 and 30, the other 10 are added to the answer; with 60 and 40, the table's own
// marker is enough.
Xapian::Query QueryBuilder::tableDocuments() const {
    Xapian::Query marked = m_terms(tableMarkerTerm(m_table));
    std::vector<Xapian::Query> markers;
    Xapian::doccount markedCount = 0;
    const std::string lead(1, kTableMarkerLead);
    for (auto it = m_db.allterms_begin(lead); it != m_db.allterms_end(lead); ++it) {
        markers.push_back(m_terms(*it));
        markedCount += it.get_termfreq();
    }
    if (markedCount >= m_db.get_doccount()) return marked;
    // An index written before documents named their table: its unmarked documents keep
    // the old answer (they belong to any table) until the account is re-indexed.
    Xapian::Query unmarked = markers.empty() ? LeafTerms::matchAll()
                                             : Xapian::Query(Xapian::Query::OP_AND_NOT, LeafTerms::matchAll(),
                                                             Xapian::Query(Xapian::Query::OP_OR, markers.begin(),
                                                                           markers.end()));
    return Xapian::Query(Xapian::Query::OP_OR, marked, unmarked);
}
