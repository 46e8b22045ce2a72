/*
 * Turns one field of a record into the terms, sort value and data of its Xapian document. write
 * looks up the field's roles in the schema, cleans the text, and then lets those roles decide
 * which of the three parts are written. Terms take one of three forms: one whole-value term,
 * grams, or one posting per character. The layout set through useLayout and the cached term tables
 * carry over from field to field, so the layout must be set before the first write.
 */
#include "account/field_writer.h"

#include <xapian.h>

#include <algorithm>
#include <vector>

#include "account/ngram_layout.h"
#include "account/sort_buckets.h"
#include "account/table_marker.h"
#include "base/error_codes.h"
#include "config/schema.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "text/html_to_text.h"
#include "text/segment_terms.h"
#include "text/word_rules.h"

namespace {

// A text shorter than prefix gives false, since compare looks only at the characters that are
// there.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The highest position of the document's terms of prefix; 0 for none.
Xapian::termpos lastPosition(const Xapian::Document& document, const std::string& prefix) {
    Xapian::termpos last = 0;
    Xapian::TermIterator it = document.termlist_begin();
    // Terms come in byte order, so those with the prefix form one run: skip_to finds its start and
    // the first other term ends the loop.
    it.skip_to(prefix);
    for (; it != document.termlist_end() && startsWith(*it, prefix); ++it) {
        for (auto position = it.positionlist_begin(); position != it.positionlist_end(); ++position) {
            last = std::max(last, *position);
        }
    }
    return last;
}

}  // namespace

FieldWriter::FieldWriter(const Schema& schema) : m_schema(schema) {}

FieldWriter::~FieldWriter() = default;

bool FieldWriter::write(Xapian::Document& document, const std::string& tableName, const FTField& field,
                        Mode mode) {
    const bool update = mode == Mode::kUpdate;
    const char* where = update ? "AccountDbNode::processUpdate" : "AccountDbNode::processInsert";
    const FieldRoles roles = m_schema.fieldRoles(tableName, field.name);
    if (!roles.declared) {
        FT_LOG(kLogWarning, "%s field is not this table", where);
        return false;
    }
    std::string text = trimSpaces(field.value);
    if (!update && field.type == QuarnField::FIELD_HTML) {
        std::string converted;
        if (htmlToText(text, converted) && !converted.empty()) text = converted;
    }
    // Tested before anything is touched: an update with an empty value keeps the document's
    // earlier terms, value and data.
    if (text.empty()) {
        if (update) FT_LOG(kLogWarning, "%s field value is null", where);
        return false;
    }

    bool wrote = false;
    if (roles.indexed || roles.primaryKey) {
        const std::string prefix = termPrefix(tableName, field.name);
        // Changes text itself, so the sort value and data below are made from the masked form too.
        maskSpecialChars(*getWordSegmenter(), text);
        // Must precede addFieldTerms, which would otherwise number the new characters after the
        // old value's positions, and whose terms would be removed if this ran later.
        if (update) removePrefixTerms(document, prefix);
        addFieldTerms(document, prefix, text, roles.indexed && roles.segmented);
        wrote = true;
    }
    const bool valued = roles.sorted || roles.ranged;
    std::string value;
    const bool hasValue = valued && sortValue(tableName, field.name, roles.valueNo, text, value);
    // An update whose sort value cannot be made leaves the document's data as it was.
    if (roles.returned && (!update || !valued || hasValue)) document.set_data(text);
    if (hasValue) {
        // A slot holds one value, so a field given twice keeps the last one here, while an insert
        // adds up the terms of both.
        document.add_value(static_cast<Xapian::valueno>(roles.valueNo), value);
        wrote = true;
    }
    // Data alone does not count: a field that is only returned gives false although its data was
    // set.
    return wrote;
}

bool FieldWriter::sortValue(const std::string& tableName, const std::string& fieldName, int slot,
                            const std::string& text, std::string& value) const {
    if (lowerWordStr(text, value) != kOk) return false;
    // Slots start at 1. By now value is already filled, so callers must go by the result.
    if (slot < 1) {
        FT_LOG(kLogWarning, "tableName = %s && fieldName = %s config is error", tableName.c_str(), fieldName.c_str());
        return false;
    }
    return true;
}

std::string FieldWriter::termPrefix(const std::string& tableName, const std::string& fieldName) {
    return tableName + "_" + fieldName;
}

void FieldWriter::addFieldTerms(Xapian::Document& document, const std::string& prefix, const std::string& text,
                                bool segmented) {
    if (!segmented) {
        // A value that holds a separator keeps the term made up to it.
        std::string term;
        normalizeWordStr(text, term);
        document.add_term(prefix + term);
        return;
    }
    if (m_layout == TermLayout::kNgram && usesNgramTerms(prefix)) {
        addNgramFieldTerms(document, prefix, text, m_ngram);
        return;
    }
    SegmentTerms& terms = segmentTerms(prefix);
    // A field given again in the same record goes on after the value before it and a gap,
    // so that no word or phrase spans the two.
    Xapian::termpos position = lastPosition(document, prefix);
    // If the last value ended at position 2, this gives 3 and the next character gets 4, leaving 3
    // empty.
    if (position > 0) ++position;
    forEachWideUnit(text, [&](char16_t unit) {
        const SegmentTerms::Entry& entry = terms.lookup(unit);
        // A dropped character takes no position, so its neighbours stay adjacent at 1 and 2;
        // around a separator they get 1 and 3.
        if (entry.kind == SegmentTerms::Kind::kDropped) return;
        // A separator gets no term, but later characters still count it.
        ++position;
        if (entry.kind == SegmentTerms::Kind::kTerm) document.add_posting(entry.term, position);
    });
}

SegmentTerms& FieldWriter::segmentTerms(const std::string& prefix) {
    std::shared_ptr<SegmentTerms>& terms = m_segmentTerms[prefix];
    if (!terms) terms = std::make_shared<SegmentTerms>(getWordSegmenter(), prefix);
    return *terms;
}

void FieldWriter::markTable(Xapian::Document& document, const std::string& tableName) {
    // A boolean term adds nothing to the document's length, so the marker does not shift relevance
    // weights.
    document.add_boolean_term(tableMarkerTerm(tableName));
}

void FieldWriter::finishInsert(Xapian::Document& document, const std::string& tableName, bool sortBuckets) const {
    if (sortBuckets) setSortBuckets(document, m_schema, tableName);
    markTable(document, tableName);
}

void FieldWriter::removePrefixTerms(Xapian::Document& document, const std::string& prefix) {
    // Names are copied out first, because removing a term changes the list the iterator walks.
    std::vector<std::string> terms;
    Xapian::TermIterator it = document.termlist_begin();
    it.skip_to(prefix);
    for (; it != document.termlist_end() && startsWith(*it, prefix); ++it) terms.push_back(*it);
    for (const std::string& term : terms) document.remove_term(term);
}
