// Inserts and updates write a field through the one field writer: an update that replaces
// a field's earlier values leaves the document as an insert of the new values makes it.
#include <map>

#include "account/account_node_fixture.h"
#include "account/field_writer.h"

namespace {

// Every term with its positions, every value and the data.
struct Written {
    std::map<std::string, std::vector<Xapian::termpos>> terms;
    std::map<Xapian::valueno, std::string> values;
    std::string data;
    bool operator==(const Written& other) const {
        return terms == other.terms && values == other.values && data == other.data;
    }
};

Written writtenIn(const Xapian::Document& document) {
    Written written;
    for (auto it = document.termlist_begin(); it != document.termlist_end(); ++it) {
        std::vector<Xapian::termpos>& positions = written.terms[*it];
        for (auto pos = it.positionlist_begin(); pos != it.positionlist_end(); ++pos) positions.push_back(*pos);
    }
    for (auto it = document.values_begin(); it != document.values_end(); ++it) written.values[it.get_valueno()] = *it;
    written.data = document.get_data();
    return written;
}

}  // namespace

using FieldWriterTest = AccountNodeTest;

TEST_F(FieldWriterTest, UpdateOfEveryFieldKindWritesWhatAnInsertWrites) {
    // The key, a whole-value field, a segmented one, a sort-and-range field, an indexed
    // sort field and the return field; each new value differs from the old one.
    const FieldList older = {{"id", "k0"}, {"subject", "old"}, {"body", "zz top"},
                             {"date", "1999"}, {"stamp", "y"}, {"note", "old note"}};
    const FieldList newer = {{"id", "K1"}, {"subject", "Hello World"}, {"body", " Ab, b+C\r\n"},
                             {"date", " 2010-01 "}, {"stamp", "X-1"}, {"note", "the note"}};
    for (TermLayout layout : {TermLayout::kChar, TermLayout::kNgram}) {
        SCOPED_TRACE(termLayoutName(layout));
        FieldWriter writer(m_schema);
        NgramWriting ngram;
        ngram.wordTerms = layout == TermLayout::kNgram;
        writer.useLayout(layout, ngram);
        Xapian::Document inserted;
        Xapian::Document updated;
        for (const auto& f : older) {
            EXPECT_EQ(f.first != "note", writer.write(updated, "mail", field(f.first, f.second),
                                                      FieldWriter::Mode::kInsert)) << f.first;
        }
        for (const auto& f : newer) {
            writer.write(inserted, "mail", field(f.first, f.second), FieldWriter::Mode::kInsert);
            writer.write(updated, "mail", field(f.first, f.second), FieldWriter::Mode::kUpdate);
        }
        const Written expected = writtenIn(inserted);
        ASSERT_EQ(1u, expected.terms.count("mail_idk1"));
        ASSERT_LE(2u, expected.values.size());  // the ngram layout keeps a copy of the text in a slot too
        ASSERT_EQ("the note", expected.data);
        EXPECT_TRUE(expected == writtenIn(updated));
    }
}
