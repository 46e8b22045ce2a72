// The terms, value and data that one field of a record gives its document: the one place
// that writes a field, for inserts and updates alike. One thread at a time, like the
// documents it fills: the account's writer, or the builder thread it belongs to.
#ifndef QUARNIX_ACCOUNT_FIELD_WRITER_H
#define QUARNIX_ACCOUNT_FIELD_WRITER_H

#include <memory>
#include <string>
#include <unordered_map>

#include "account/ngram_layout.h"
#include "base/records.h"
#include "config/term_layout.h"

namespace Xapian {
class Document;
}  // namespace Xapian

class Schema;
class SegmentTerms;

class FieldWriter {
public:
    // An insert converts HTML to text and builds a new document; an update indexes the
    // trimmed value as it is, replaces the field's earlier terms, and says when a value
    // is empty.
    enum class Mode { kInsert, kUpdate };

    explicit FieldWriter(const Schema& schema);
    ~FieldWriter();
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;

    // The layout of the database the documents go to, and how its gram fields are written.
    void useLayout(TermLayout layout, const NgramWriting& ngram) {
        m_layout = layout;
        m_ngram = ngram;
    }
    // Writes field of table tableName into document. True when it added a term or a value.
    bool write(Xapian::Document& document, const std::string& tableName, const FTField& field, Mode mode);

    // The prefix of a field's terms.
    static std::string termPrefix(const std::string& tableName, const std::string& fieldName);
    static void removePrefixTerms(Xapian::Document& document, const std::string& prefix);
    // Adds the term that names the document's table, so that a search of one table can
    // tell its documents from the other tables' ones without a field term.
    static void markTable(Xapian::Document& document, const std::string& tableName);
    // What a new record's document holds besides its fields' terms, once they are all
    // written: its table's marker and, where the index keeps them (sortBuckets), the
    // bucket terms of its sort fields.
    void finishInsert(Xapian::Document& document, const std::string& tableName, bool sortBuckets) const;

private:
    // Requires text masked. Whole-value term, or the terms of the layout.
    void addFieldTerms(Xapian::Document& document, const std::string& prefix, const std::string& text,
                       bool segmented);
    // The term table of a segmented field's prefix, made on first use.
    SegmentTerms& segmentTerms(const std::string& prefix);
    // The sort value of text; false when it has none (the reason is logged).
    bool sortValue(const std::string& tableName, const std::string& fieldName, int slot, const std::string& text,
                   std::string& value) const;

    const Schema& m_schema;
    TermLayout m_layout = TermLayout::kChar;
    NgramWriting m_ngram;
    // Shared pointers, so that the destructor needs no complete type.
    std::unordered_map<std::string, std::shared_ptr<SegmentTerms>> m_segmentTerms;
};

#endif
