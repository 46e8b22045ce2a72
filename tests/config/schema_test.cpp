/*
 * Checks how Schema loads table definitions from ini files, answers role questions about field
 * names and refuses faulty definitions. The tests write .ini files into the fixture's directory,
 * pass their base names to init and then compare the codes that the lookups return. Inside Schema
 * a table is known by the Name written in its file, not by the file's name, and a successful init
 * leaves its tables in place for later calls until unInit. Many tests also count the engine's log
 * lines, because whether a fault is logged or only returned is part of what is checked.
 */
#include "config/schema.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "base/error_codes.h"
#include "config/config_log_fixture.h"

using testsupport::writeFile;

namespace {

// The roles overlap unevenly so that lookups can tell them apart: date is sortable and a range but
// not indexed, and id is indexed but not segmented. Both segmented fields are also listed under
// Index, and the primary key is left out of Segment, because init refuses a table otherwise.
const char kMailSchema[] =
    "[Table]\n"
    "Name=mail\n"
    "Field=id,subject,body,from,date\n"
    "PrimaryKey=id\n"
    "Index=id,subject,body,from\n"
    "Segment=subject,body\n"
    "Return=id\n"
    "Sort=date\n"
    "Range=date\n";

class SchemaTest : public ConfigLogTest {
protected:
    // The table argument gives only the file name; the name used in lookups comes from Name=
    // inside the content, and the two may differ.
    void writeTable(const std::string& table, const std::string& content) {
        writeFile(m_dir.file(table + ".ini"), content);
    }
    // Can be called several times in one test: m_schema keeps what earlier calls loaded.
    int initTables(const std::list<std::string>& tables) { return m_schema.init(m_dir.widePath(), tables); }
    // One table "t" with the given file content.
    int initOne(const std::string& content) {
        writeTable("t", content);
        return initTables({"t"});
    }

    // GoogleTest builds a new fixture object for each test, so tables loaded here do not carry
    // over from one test to the next.
    Schema m_schema;
};

// The order matters: RoleLookups casts these values by number to FieldRoles::Role, so both enums
// must number the roles alike, from kField as 0 to kPrimaryKey as 6.
enum Role { kField, kIndex, kSegment, kSort, kRange, kReturn, kPrimaryKey };

int ask(const Schema& schema, Role role, const std::string& table, const std::string& field) {
    switch (role) {
    case kField: return schema.isTableField(table, field);
    case kIndex: return schema.isTableIndex(table, field);
    case kSegment: return schema.isTableSegment(table, field);
    case kSort: return schema.isTableSort(table, field);
    case kRange: return schema.isTableRange(table, field);
    case kReturn: return schema.isTableReturn(table, field);
    case kPrimaryKey: return schema.isTablePrimaryKey(table, field);
    }
    // Reached only by a value that is not an enumerator, since each named role returns inside the
    // switch.
    return 1;
}

TEST_F(SchemaTest, RoleLookups) {
    writeTable("mail", kMailSchema);
    ASSERT_EQ(initTables({"mail"}), 0);
    // Each role has at least one hit and one miss, and a miss carries the code of the role that
    // was asked: date is declared and sortable, yet asking for it as an index gives
    // kErrNoSuchIndexField. The "ID" row shows that field names are compared with their case.
    const struct {
        Role role;
        const char* field;
        int code;
    } cases[] = {
        {kField, "id", 0},           {kField, "date", 0},          {kField, "ID", kErrNoSuchField},
        {kField, "", kErrNoSuchField}, {kField, "to", kErrNoSuchField},
        {kIndex, "from", 0},         {kIndex, "date", kErrNoSuchIndexField},
        {kSegment, "body", 0},       {kSegment, "id", kErrNoSuchSegmentedField},
        {kSort, "date", 0},          {kSort, "id", kErrNoSuchSortField},
        {kRange, "date", 0},         {kRange, "body", kErrNoSuchRangeField},
        {kReturn, "id", 0},          {kReturn, "subject", kErrNoSuchReturnField},
        {kPrimaryKey, "id", 0},      {kPrimaryKey, "from", kErrNoSuchPrimaryKey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(m_schema, c.role, "mail", c.field), c.code) << c.role << " " << c.field;
        // One lookup answers for every role alike.
        const FieldRoles roles = m_schema.fieldRoles("mail", c.field);
        EXPECT_EQ(roles.code(static_cast<FieldRoles::Role>(c.role)), c.code) << c.role << " " << c.field;
        // For an undeclared name valueNo is 0, while getValueNo returns kErrNoSuchField, so the
        // two can be compared directly only when the field is declared.
        EXPECT_EQ(roles.valueNo, roles.declared ? m_schema.getValueNo("mail", c.field) : 0) << c.field;
        // "Mail" differs from the loaded name only in case. The table is checked before the field,
        // so even a name that is missing from the table, such as "to", gives kErrNoSuchTable here.
        EXPECT_EQ(ask(m_schema, c.role, "Mail", c.field), kErrNoSuchTable) << c.role << " " << c.field;
    }
    EXPECT_EQ(m_schema.getValueNo("mail", "id"), 1);
    EXPECT_EQ(m_schema.getValueNo("mail", "date"), 5);
    EXPECT_EQ(m_schema.getValueNo("mail", "to"), kErrNoSuchField);
    EXPECT_EQ(m_schema.getValueNo("contact", "id"), kErrNoSuchTable);
    EXPECT_EQ(m_schema.getTableNames(), std::list<std::string>{"mail"});
    // Failed lookups only return their codes; neither they nor the successful init may write to
    // the log.
    EXPECT_EQ(engineLineCount(), 0u);
}

// Numbers follow first appearance; value numbers are table position x 1024 + number.
TEST_F(SchemaTest, FieldNumbersAndValueNumbers) {
    // The second a takes no number of its own, so c gets 3 and not 4.
    writeTable("mail", "[Table]\nName=mail\nField=a,b,a,c\nPrimaryKey=a\nReturn=a\n");
    // Semicolons and spaces separate names as commas do, and the double space yields no empty
    // name: x, y and z get 1, 2 and 3.
    writeTable("contact", "[Table]\nName=contact\nField=x;y  z\nPrimaryKey=x\nReturn=x\n");
    ASSERT_EQ(initTables({"mail", "contact"}), 0);
    EXPECT_EQ(m_schema.getValueNo("mail", "a"), 1);
    EXPECT_EQ(m_schema.getValueNo("mail", "b"), 2);
    EXPECT_EQ(m_schema.getValueNo("mail", "c"), 3);
    // mail has position 0 and contact position 1, so x is 1 x 1024 + 1 = 1025 and z is 1 x 1024 +
    // 3 = 1027.
    EXPECT_EQ(m_schema.getValueNo("contact", "x"), 1025);
    EXPECT_EQ(m_schema.getValueNo("contact", "z"), 1027);
    TableSchema contact;
    ASSERT_TRUE(m_schema.getTable("contact", contact));
    EXPECT_EQ(contact.m_tableNumber, 1);
    EXPECT_EQ(contact.m_fields.size(), 3u);
    EXPECT_FALSE(m_schema.getTable("none", contact));
}

struct FailureCase {
    const char* label;
    const char* content;
    int code;
    int level;            // of the line, when one is expected
    const char* message;  // nullptr: nothing is logged
};

// Each fault gives its code and line; with several faults the first check met decides.
TEST_F(SchemaTest, ValidationFailures) {
    // A name may not be a prefix of another, whichever roles hold them: from clashes with
    // fromName, and the range i with the field id. Return is taken as one whole name, so
    // "id,subject" is not split and the field id is a prefix of it. Rows with two faults pin the
    // order of the checks: a table without Field and Return reports the missing Field, and a
    // primary key that is segmented is reported before a segment that is not indexed.
    const FailureCase cases[] = {
        {"no Name", "[Table]\nField=id\nReturn=id\n", kErrTableNoName, kLogWarning,
         "Schema::init Table Name is empty"},
        {"empty Name", "[Table]\nName=\nField=id\nReturn=id\n", kErrTableNoName, kLogWarning,
         "Schema::init Table Name is empty"},
        {"keys outside Table", "[Other]\nName=t\nField=id\nReturn=id\n", kErrTableNoName, kLogWarning,
         "Schema::init Table Name is empty"},
        {"no Field", "[Table]\nName=t\nReturn=id\n", kErrTableNoField, kLogWarning, "Schema::init field is empty"},
        {"Field of separators", "[Table]\nName=t\nField=, ;\nReturn=id\n", kErrTableNoField, kLogWarning,
         "Schema::init field is empty"},
        {"no Return", "[Table]\nName=t\nField=id\n", kErrTableNoReturn, kLogWarning,
         "Schema::init return data is empty"},
        {"prefix in Field", "[Table]\nName=t\nField=id,from,fromName\nReturn=id\n", kErrSimilarField, 0, nullptr},
        {"prefix across roles", "[Table]\nName=t\nField=id,sub\nIndex=subject\nReturn=id\n", kErrSimilarField, 0,
         nullptr},
        {"Return is one name", "[Table]\nName=t\nField=id,subject\nReturn=id,subject\n", kErrSimilarField, 0,
         nullptr},
        {"prefix via Range", "[Table]\nName=t\nField=id\nReturn=id\nRange=i\n", kErrSimilarField, 0, nullptr},
        {"prefix via PrimaryKey", "[Table]\nName=t\nField=body\nPrimaryKey=bo\nReturn=body\n", kErrSimilarField, 0,
         nullptr},
        {"primary key segmented", "[Table]\nName=t\nField=id\nPrimaryKey=id\nIndex=id\nSegment=id\nReturn=id\n",
         kErrPrimaryKeySegmented, kLogError, "primaryKey = id is segment field"},
        {"segment not indexed", "[Table]\nName=t\nField=id,body\nIndex=id\nSegment=body\nReturn=id\n",
         kErrSegmentedNotIndexed, kLogError, "Schema::init segment(body) is not index filed"},
        {"first unindexed segment in list order",
         "[Table]\nName=t\nField=a,x,m\nIndex=a\nSegment=x,a,m\nReturn=a\n", kErrSegmentedNotIndexed, kLogError,
         "Schema::init segment(x) is not index filed"},
        {"Field before Return", "[Table]\nName=t\n", kErrTableNoField, kLogWarning, "Schema::init field is empty"},
        {"prefix before segment checks",
         "[Table]\nName=t\nField=id,idx\nPrimaryKey=id\nIndex=id\nSegment=id\nReturn=id\n", kErrSimilarField, 0,
         nullptr},
        {"segmented key before unindexed segment",
         "[Table]\nName=t\nField=id,b\nPrimaryKey=id\nSegment=id,b\nReturn=id\n", kErrPrimaryKeySegmented,
         kLogError, "primaryKey = id is segment field"},
        // Removes and updates could never find their record: the table is refused.
        {"no PrimaryKey", "[Table]\nName=t\nField=id\nReturn=id\n", kErrNoSuchPrimaryKey, kLogError,
         "Schema::init PrimaryKey = '' names no field of table t"},
        {"empty PrimaryKey", "[Table]\nName=t\nField=id\nPrimaryKey=\nReturn=id\n", kErrNoSuchPrimaryKey, kLogError,
         "Schema::init PrimaryKey = '' names no field of table t"},
        {"PrimaryKey outside Field", "[Table]\nName=t\nField=id\nPrimaryKey=key\nReturn=id\n", kErrNoSuchPrimaryKey,
         kLogError, "Schema::init PrimaryKey = 'key' names no field of table t"},
    };
    for (const auto& c : cases) {
        // A new Schema for each case, so that a table wrongly accepted by one case cannot change
        // the result of the next.
        Schema schema;
        writeFile(m_dir.file("t.ini"), c.content);
        // The log is not cleared between cases and several of them expect the same message. Only
        // the growth of the count shows that this case wrote its own line, and just one.
        const size_t linesBefore = engineLineCount();
        EXPECT_EQ(schema.init(m_dir.widePath(), {"t"}), c.code) << c.label;
        // A refused table leaves nothing behind: the lookup fails on the table, not on the field.
        EXPECT_EQ(schema.isTableField("t", "id"), kErrNoSuchTable) << c.label;
        if (c.message) {
            EXPECT_TRUE(logHas(c.level, c.message)) << c.label << "\n" << log();
            EXPECT_EQ(engineLineCount(), linesBefore + 1) << c.label;
        } else {
            // Prefix clashes are reported by the return code alone.
            EXPECT_EQ(engineLineCount(), linesBefore) << c.label;
        }
    }
}

TEST_F(SchemaTest, UnloadableFileStopsInitAndKeepsEarlierTables) {
    writeTable("mail", kMailSchema);
    // A file that exists but holds nothing except a comment counts as unreadable, just like a
    // missing one.
    writeTable("broken", "; nothing\n");
    // This definition is valid by itself, so its absence at the end shows that init stopped at the
    // missing file before it.
    writeTable("late", "[Table]\nName=late\nField=a\nPrimaryKey=a\nReturn=a\n");
    EXPECT_EQ(initTables({"mail", "missing", "late"}), kErrReadTableDefinition);
    EXPECT_TRUE(logHas(kLogError, "==> Schema read inifile is error, path = " + m_dir.file("missing.ini")));
    EXPECT_EQ(initTables({"broken"}), kErrReadTableDefinition);
    EXPECT_EQ(m_schema.getTableNames(), std::list<std::string>{"mail"});
}

// A name may hold a role without being a declared field.
TEST_F(SchemaTest, RoleNamesOutsideField) {
    // PrimaryKey must name a declared field, but Index, Sort, Range and Return need not: title,
    // date, when and body are accepted although Field lists only id.
    ASSERT_EQ(initOne("[Table]\nName=t\nField=id\nPrimaryKey=id\nIndex=title\nSort=date\nRange=when\nReturn=body\n"), 0);
    EXPECT_EQ(m_schema.isTableSort("t", "date"), 0);
    EXPECT_EQ(m_schema.isTableRange("t", "when"), 0);
    EXPECT_EQ(m_schema.isTableIndex("t", "title"), 0);
    EXPECT_EQ(m_schema.isTableReturn("t", "body"), 0);
    EXPECT_EQ(m_schema.isTableField("t", "date"), kErrNoSuchField);
    // Value numbers belong to declared fields only, so holding the sort role gives date none.
    EXPECT_EQ(m_schema.getValueNo("t", "date"), kErrNoSuchField);
}

TEST_F(SchemaTest, SameNameTwiceKeepsFirstDefinition) {
    writeTable("one", "[Table]\nName=mail\nField=a\nPrimaryKey=a\nReturn=a\n");
    writeTable("two", "[Table]\nName=mail\nField=b,c\nPrimaryKey=b\nReturn=b\n");
    // A repeated Name is no error: init returns 0, and the second definition is dropped without a
    // log line.
    ASSERT_EQ(initTables({"one", "two"}), 0);
    EXPECT_EQ(m_schema.getTableNames(), std::list<std::string>{"mail"});
    EXPECT_EQ(m_schema.isTableField("mail", "a"), 0);
    // b appears only in the second file, so this shows that the two definitions are not merged.
    EXPECT_EQ(m_schema.isTableField("mail", "b"), kErrNoSuchField);
    EXPECT_EQ(m_schema.isTableField("one", "a"), kErrNoSuchTable) << "tables are known by Name";
    EXPECT_EQ(engineLineCount(), 0u);
}

// Keys and section names fold case; Name and the values keep their bytes.
TEST_F(SchemaTest, FileNamesFoldValuesDoNot) {
    ASSERT_EQ(initOne("[table]\nname=Mail\nfield=Id,b\u00e9\nprimarykey=Id\nreturn=Id\n"), 0);
    EXPECT_EQ(m_schema.isTableField("Mail", "Id"), 0);
    EXPECT_EQ(m_schema.isTableField("Mail", "b\u00e9"), 0);
    // Differs from the declared Id only in case; a comparison that folds case would return 0.
    EXPECT_EQ(m_schema.isTableField("Mail", "id"), kErrNoSuchField);
    EXPECT_EQ(m_schema.isTableField("mail", "Id"), kErrNoSuchTable);
}

TEST_F(SchemaTest, InitAndUnInit) {
    EXPECT_EQ(initTables({}), 0);
    EXPECT_TRUE(m_schema.getTableNames().empty());
    writeTable("mail", kMailSchema);
    writeTable("notes", "[Table]\nName=notes\nField=n\nPrimaryKey=n\nReturn=n\n");
    ASSERT_EQ(initTables({"mail"}), 0);
    // A later init adds tables and keeps the existing ones.
    ASSERT_EQ(initTables({"notes"}), 0);
    EXPECT_EQ(m_schema.getTableNames(), (std::list<std::string>{"mail", "notes"}));
    // Table positions are counted within one init call. notes is first in its own list, so n gets
    // 0 x 1024 + 1 = 1, the same number as mail's id, and not 1025.
    EXPECT_EQ(m_schema.getValueNo("notes", "n"), 1);
    EXPECT_EQ(m_schema.unInit(), 0);
    EXPECT_TRUE(m_schema.getTableNames().empty());
    // The object can still be asked after unInit and answers as if no table had been loaded.
    EXPECT_EQ(m_schema.isTableField("mail", "id"), kErrNoSuchTable);
}

}  // namespace
