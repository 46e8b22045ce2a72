// The index a batch writes, compared term by term, position by position, with one built by
// a plain reading of the document layout: the writer's shortcuts must not change a byte.
#include <map>
#include <set>

#include "account/account_node_fixture.h"
#include "support/reference_layout.h"
#include "text/html_to_text.h"

namespace {

// A record's document as the reference rules make it.
class ReferenceLayout {
public:
    // Filled by position in the update test, so the order of the members matters: {true, true,
    // false, false, 0} is an indexed, segmented field that is neither key nor return field and has
    // no slot.
    struct FieldRoles {
        bool index;
        bool segment;
        bool primary;
        bool isReturn;
        int slot;  // 0: neither sort nor range
    };

    // Adds one field to doc. The text must already be trimmed, converted and non-empty, since
    // nothing here checks it. The steps share the one variable text: once masking has replaced it,
    // the data and the slot value are taken from the masked form too. So "2008-01-02" keeps its
    // hyphens in a field that is only sorted, but has U+FF0D in their place in one that is also
    // indexed.
    static void addField(Xapian::Document& doc, const std::string& prefix, const FieldRoles& roles, std::string text,
                         TermLayout layout = TermLayout::kChar) {
        using namespace referencelayout;
        if (roles.index || roles.primary) {
            text = maskText(text);
            // Segmenting counts only together with the index role; a primary key that is not
            // segmented gets the single whole-value term in either layout.
            if (roles.index && roles.segment && layout == TermLayout::kNgram) {
                addNgramTerms(doc, prefix, text);
            } else if (roles.index && roles.segment) {
                addSegmentTerms(doc, prefix, text);
            } else {
                doc.add_term(prefix + wholeTerm(text));
            }
        }
        // The data keeps the case of the text, while the slot value below is lower-cased.
        if (roles.isReturn) doc.set_data(text);
        if (roles.slot > 0) doc.add_value(static_cast<Xapian::valueno>(roles.slot), lower(text));
    }
};

// Every term with its frequencies, and per document its terms, positions, values and data.
std::string dump(const Xapian::Database& db) {
    std::string out = "docs " + std::to_string(db.get_doccount()) + "\n";
    // Xapian lists terms in byte order, so the dump does not depend on the order in which the
    // terms were added.
    for (auto term = db.allterms_begin(); term != db.allterms_end(); ++term) {
        out += "term " + *term + " " + std::to_string(term.get_termfreq()) + " " +
               std::to_string(db.get_collection_freq(*term)) + "\n";
    }
    // The empty term's posting list runs through all documents by id. The ids are part of the
    // dump, so both databases must receive their records in the same order.
    for (auto post = db.postlist_begin(""); post != db.postlist_end(""); ++post) {
        Xapian::Document doc = db.get_document(*post);
        out += "doc " + std::to_string(*post) + " data " + doc.get_data() + "\n";
        for (auto term = doc.termlist_begin(); term != doc.termlist_end(); ++term) {
            out += " " + *term + " wdf " + std::to_string(term.get_wdf()) + " at";
            for (auto pos = term.positionlist_begin(); pos != term.positionlist_end(); ++pos) {
                out += " " + std::to_string(*pos);
            }
            out += "\n";
        }
        for (auto value = doc.values_begin(); value != doc.values_end(); ++value) {
            out += " slot " + std::to_string(value.get_valueno()) + " " + *value + "\n";
        }
    }
    return out;
}

}  // namespace

class DocumentLayoutReferenceTest : public AccountNodeTest {
protected:
    // Each Sort field of the table has two boolean bucket terms: its slot and the first
    // seven (a month) and ten (a day) bytes of its value, or of the empty value when the
    // record has none.
    void addSortBuckets(Xapian::Document& doc, const std::string& tableName) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        TableSchema table;
        ASSERT_TRUE(m_schema.getTable(tableName, table));
        for (const std::string& name : table.m_sortFields) {
            const int slot = slotOf(tableName, name);
            // The value is read back from doc, so this must run after the record's fields were
            // added. A slot without a value reads as the empty string, which still gives both
            // terms.
            const std::string value = doc.get_value(static_cast<Xapian::valueno>(slot));
            // The cut counts bytes, not characters. "2008-01-02" gives "2008-01" and the whole
            // date; with U+FF0D, three bytes long, seven bytes are "2008" and one masked hyphen. A
            // shorter value such as "abc" stays whole in both terms, which then differ only in
            // their prefix.
            doc.add_boolean_term("\x01" + std::to_string(slot) + ":" + value.substr(0, 7));
            doc.add_boolean_term("\x02" + std::to_string(slot) + ":" + value.substr(0, 10));
        }
    }
};

// In both layouts, each in an index of its own.
TEST_F(DocumentLayoutReferenceTest, BatchWritesExactlyTheReferenceIndex) {
    for (TermLayout layout : {TermLayout::kChar, TermLayout::kNgram}) {
        SCOPED_TRACE(termLayoutName(layout));
        // A database that holds records keeps its layout, so the second round needs a fresh
        // directory.
        m_dataPath = m_dir.wideFile(std::string("account-") + termLayoutName(layout));
        reopenNode(layout);
        struct Record {
            const char* table;
            FieldList fields;
        };
        const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two units, two terms
        // Besides plain text, the records reach special characters, white space of several kinds,
        // full-width and CJK text, malformed UTF-8, a lone surrogate, and letters with unusual
        // case mappings. "\xC3" "A" is split because A would otherwise be read as part of the hex
        // escape.
        const std::vector<Record> records = {
            {"mail", {{"id", "A17"}, {"subject", "Hello"}, {"body", "Ab b abcdefghijklmnopqrstuvwxyz0123456789"},
                      {"note", "first"}}},
            {"mail",
             {{"id", "x-1"}, {"subject", "MiXeD"}, {"body", "Grüße (an) ALLE: 50% +1 [ok] {x} |~^!\"'*."},
              {"date", "2008-01-02"}, {"stamp", "2008-01-02"}, {"note", "n:2"}}},
            {"mail", {{"id", "ws"}, {"body", "  a\r\nb\tc\u00A0d\u3000e\u2028f\u3000  "}, {"date", " ABC "}}},
            {"mail", {{"id", "cjk"}, {"subject", "ＡＢ"}, {"body", "中文邮件，你好。中文" + emoji + "x" + emoji}}},
            {"mail", {{"id", "lone"}, {"body", "\xC3" "A\xED\xA0\x80z\xEF\xBF\xBD"}, {"note", "\xC3" "A"}}},
            {"mail", {{"id", "İstanbul"}, {"subject", "ΣΊΣΥΦΟΣ"}, {"body", "ǅǈǋ ΣΑΣ ÅÆ"}}},
            {"page", {{"key", "p1"}, {"content", "<p>Some <b>bold</b> words</p>\n<p>two</p>"}}},
        };

        const std::string referencePath = m_dir.file(std::string("reference-") + termLayoutName(layout));
        Xapian::WritableDatabase reference(referencePath, Xapian::DB_CREATE_OR_OPEN);
        std::vector<FTTask*> tasks;
        for (const Record& record : records) {
            std::list<FTField> fields;
            Xapian::Document doc;
            for (const auto& f : record.fields) {
                const bool html = std::string(record.table) == "page" && f.first == "content";
                // The task gets the raw value, so that the writer has to do its own trimming and
                // conversion; only the reference text is prepared here.
                fields.emplace_back(f.first, f.second, html ? QuarnField::FIELD_HTML : QuarnField::FIELD_TEXT);
                std::string text = referencelayout::trim(f.second);
                if (html) {
                    std::string converted;
                    // If the conversion fails or leaves nothing, the trimmed markup itself is
                    // indexed.
                    if (htmlToText(text, converted) && !converted.empty()) text = converted;
                }
                if (text.empty()) continue;
                const std::string& t = record.table;
                ReferenceLayout::FieldRoles roles{};
                // These schema queries answer 0 for yes.
                roles.index = m_schema.isTableIndex(t, f.first) == 0;
                roles.segment = m_schema.isTableSegment(t, f.first) == 0;
                roles.primary = m_schema.isTablePrimaryKey(t, f.first) == 0;
                roles.isReturn = m_schema.isTableReturn(t, f.first) == 0;
                if (m_schema.isTableSort(t, f.first) == 0 || m_schema.isTableRange(t, f.first) == 0) {
                    roles.slot = slotOf(t, f.first);
                }
                ReferenceLayout::addField(doc, t + "_" + f.first, roles, text, layout);
            }
            addSortBuckets(doc, record.table);
            // Every stored record names its table with a boolean term.
            doc.add_boolean_term(std::string("\n") + record.table);
            // Xapian numbers added documents upwards from 1, matching the order of the tasks.
            reference.add_document(doc);
            tasks.push_back(insertTaskOf(fields, record.table));
        }
        reference.commit();
        for (FTTask* task : tasks) m_node->addTask(task);
        ASSERT_EQ(0, m_node->processTasks());

        const std::string expected = dump(Xapian::Database(referencePath));
        // readIndex() always opens the "account" directory, so the index of this layout is opened
        // by its own path.
        EXPECT_EQ(expected, dump(Xapian::Database(testsupport::u8(m_dataPath) + "/index")));
        // The dump is only as strong as what the records reach.
        EXPECT_NE(std::string::npos, expected.find("mail_body\xED\xA0\xBD")) << "a high surrogate of its own";
        if (layout == TermLayout::kChar) {
            EXPECT_NE(std::string::npos, expected.find("mail_body\xE2\x96\xBC")) << "the masked space";
        } else {
            // The dump puts a space after each term, so the trailing space makes this match the
            // whole term, not just a prefix.
            EXPECT_NE(std::string::npos, expected.find("term mail_body中文邮 ")) << "a triple";
            EXPECT_NE(std::string::npos, expected.find("\xfe")) << "the masked space in the sequence";
            EXPECT_NE(std::string::npos, expected.find("term mail_body\xfegrüße ")) << "a word term";
            EXPECT_NE(std::string::npos, expected.find("term mail_body\xfe" "alle ")) << "a word ended by punctuation";
            // Without a trailing space this rules out every term that starts so, cut short or not.
            EXPECT_EQ(std::string::npos, expected.find("term mail_body\xfe" "abcdefghij")) << "a word too long";
        }
    }
}

// The same holds when an update rewrites the fields of a document the batch did not create.
TEST_F(DocumentLayoutReferenceTest, UpdateWritesTheReferenceTerms) {
    insertMail({{"id", "u1"}, {"subject", "old"}, {"body", "old body"}, {"note", "n"}});
    // A batch of its own, so the document is already committed when the update reads it. The
    // update leaves out id and note, whose term and data must survive.
    ASSERT_EQ(0, applyBatch({updateTask(field("id", "u1"), {{"body", " Neu: ÄÖ\r\n" "\xF0\x9F\x98\x80 "},
                                                             {"subject", "Ünï"}})}));

    Xapian::WritableDatabase reference(m_dir.file("reference"), Xapian::DB_CREATE_OR_OPEN);
    Xapian::Document doc;
    ReferenceLayout::addField(doc, "mail_id", {true, false, true, false, 0}, "u1");
    ReferenceLayout::addField(doc, "mail_subject", {true, false, false, false, 0}, "Ünï");
    // Trimmed by hand as addField expects; the inner CR and LF stay for the segmenting to cut out.
    ReferenceLayout::addField(doc, "mail_body", {true, true, false, false, 0}, "Neu: ÄÖ\r\n\xF0\x9F\x98\x80");
    doc.set_data("n");
    addSortBuckets(doc, "mail");
    doc.add_boolean_term("\nmail");
    reference.add_document(doc);
    reference.commit();
    // The only document has id 1 in both dumps, so the update must keep the id, and a leftover
    // term of the old subject or body would show as a difference.
    EXPECT_EQ(dump(Xapian::Database(m_dir.file("reference"))), dump(readIndex()));
}
