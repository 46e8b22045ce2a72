// Task classes: the byte form of their records, the factory, and how they hand themselves
// to the engine and to an account's node.
#include "task/ft_task.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "task/task_test_support.h"

using tasktest::Bytes;
using tasktest::serialized;

namespace {

using TaskPtr = std::unique_ptr<FTTask>;

// Builds a task ready for use. The operation must be one the factory knows, because the result is
// used without a null test.
TaskPtr make(int16_t op, const std::u16string& account, const std::string& table,
             std::initializer_list<FTField> fields, int32_t version = kRecordVersionCurrent,
             const std::u16string& dataPath = u"") {
    TaskPtr task(FTTask::createTask(op));
    task->setAccountId(account);
    task->setTableName(table);
    // The order of the fields matters: delete and update tasks take the first one as the key of
    // the record.
    for (const FTField& f : fields) task->addField(f);
    task->setRecordVersion(version);
    // Only account tasks have a data path, so for other classes the argument is silently dropped.
    if (auto* dp = dynamic_cast<FTDataPathTask*>(task.get())) dp->setDataPath(dataPath);
    return task;
}

// Reads content into a fresh task of the class its first two bytes name.
TaskPtr readBack(const std::string& bytes, int32_t version) {
    // The code is stored low byte first, so the bytes 0x3D 0x00 give 61. Going through unsigned
    // char keeps a byte of 0x80 or more from being sign-extended and spoiling the upper half. The
    // content must have at least two bytes.
    int16_t op = static_cast<int16_t>(static_cast<unsigned char>(bytes[0]) |
                                      (static_cast<unsigned char>(bytes[1]) << 8));
    TaskPtr task(FTTask::createTask(op));
    EXPECT_TRUE(task);
    // ASSERT macros cannot be used in a function that returns a value, so a failed check is
    // recorded and null is returned; callers must test the pointer.
    if (!task) return task;
    // On success deserialize returns the number of bytes it consumed, so this also proves that
    // nothing was left over at the end.
    EXPECT_EQ(task->deserialize(bytes.data(), static_cast<int>(bytes.size()), version),
              static_cast<int>(bytes.size()));
    return task;
}

// Writes each call down as one line of text and answers with a preset result, so a test can see
// which entry point a task chose, with which arguments, and whether the answer comes back.
class FakeEngine : public FTTaskEngine {
public:
    int processTask(const std::u16string& accountId, FTTask* task) override {
        calls.push_back("task " + testsupport::u8(accountId));
        // Borrowed for comparing addresses; it is valid only while the test still owns the task.
        lastTask = task;
        return result;
    }
    int processAddAccount(const std::u16string& accountId, const std::u16string& dataPath) override {
        calls.push_back("add " + testsupport::u8(accountId) + " " + testsupport::u8(dataPath));
        return result;
    }
    int processRemoveAccount(const std::u16string& accountId, const std::u16string& dataPath,
                             bool deleteIndex) override {
        calls.push_back("remove " + testsupport::u8(accountId) + " " + testsupport::u8(dataPath) +
                        (deleteIndex ? " Y" : " N"));
        return result;
    }
    int processReIndex(const std::u16string& accountId) override {
        calls.push_back("reindex " + testsupport::u8(accountId));
        return result;
    }
    std::vector<std::string> calls;
    FTTask* lastTask = nullptr;
    int result = 0;
};

// Field types are left out, so two lists that differ only in a type look the same here. An empty
// list gives an empty string.
std::string describe(const std::list<FTField>& fields) {
    std::string out;
    for (const FTField& f : fields) out += "[" + f.name + "=" + f.value + "]";
    return out;
}

// Records calls like the engine above, but each one fails with -1, which lets the tests show that
// apply does not pass a node's result on.
class FakeNode : public FTTaskNode {
public:
    int processInsert(const std::string& tableName, const std::list<FTField>& fields) override {
        calls.push_back("insert " + tableName + " " + describe(fields));
        return -1;
    }
    int processRemove(const std::string& tableName, const FTField& primaryField) override {
        calls.push_back("remove " + tableName + " " + describe({primaryField}));
        return -1;
    }
    int processUpdate(const FTField& primaryField, const std::string& tableName,
                      const std::list<FTField>& updateFields) override {
        // The key field and the changed fields are separated by a space, so a key that slipped
        // into the wrong group would show.
        calls.push_back("update " + tableName + " " + describe({primaryField}) + " " + describe(updateFields));
        return -1;
    }
    std::vector<std::string> calls;
};

class FTTaskTest : public tasktest::LoggedTest {};

// The record content is the on-disk contract with every earlier log: one byte out of place
// and old logs no longer read.
TEST_F(FTTaskTest, InsertRecordIsByteExact) {
    // The 35 bytes are 2 for the operation, 4 + 2 for the account id, 4 + 4 for the table name, 4
    // for the field count, 4 + 2 and 4 + 1 for the field's name and value, and 4 for its type. The
    // record size adds the 8-byte frame and gives 43.
    TaskPtr task = make(kOpInsert, u"a", "mail", {FTField("id", "7")});
    std::string expected = Bytes()
                               .i16(11)
                               .wide(u"a")
                               .str("mail")
                               .i32(1)
                               .str("id")
                               .str("7")
                               .i32(0)
                               .data();
    ASSERT_EQ(expected.size(), 35u);
    EXPECT_EQ(task->getSerializeSize(), 35);
    EXPECT_EQ(task->getRecordSize(), 43);

    // The filler is not zero, so a zero byte that serialize forgot to write would differ from the
    // expected bytes and not pass by luck.
    std::string buffer(64, '\x55');
    // One byte less than needed is refused; an exact fit succeeds and returns the number of bytes
    // written.
    EXPECT_EQ(task->serialize(&buffer[0], 34), kErrSerializeLimit);
    EXPECT_EQ(task->serialize(&buffer[0], 35), 35);
    EXPECT_EQ(buffer.substr(0, 35), expected);
    EXPECT_EQ(task->serialize(nullptr, 35), kErrArgumentNull);
    EXPECT_EQ(task->serialize(&buffer[0], 0), kErrInvalidArgument);
    EXPECT_EQ(task->serialize(&buffer[0], -5), kErrInvalidArgument);
}

// The account record ends with the data path in UTF-16: 22 + 2L bytes for an L-unit id.
TEST_F(FTTaskTest, AddAccountRecordCarriesDataPath) {
    // The length counts UTF-16 units, not characters: the last id has five characters but six
    // units, as the one beyond the basic plane takes a surrogate pair. Its record is 22 + 2 * 6 =
    // 34 bytes.
    for (const std::u16string& id : {std::u16string(), std::u16string(u"a"), std::u16string(u"acc\u00e9\U0001F600")}) {
        TaskPtr task = make(kOpAddAccount, id, "", {}, kRecordVersionCurrent, u"D:");
        int size = 22 + 2 * static_cast<int>(id.size());
        EXPECT_EQ(task->getSerializeSize(), size);
        // In the current version the path follows the field list, whose count is 0 here. The fixed
        // 22 bytes are 2 + 4 + 4 + 4 for the operation, the two string lengths and the count, and
        // 4 + 4 for the path.
        std::string expected = Bytes().i16(31).wide(id).str("").i32(0).wide(u"D:").data();
        EXPECT_EQ(serialized(*task), expected);
        std::string buffer(static_cast<size_t>(size), '\0');
        EXPECT_EQ(task->serialize(&buffer[0], size - 1), kErrSerializeLimit) << size;
    }
}

// A record cut anywhere must be refused, never half-read as a shorter valid one.
TEST_F(FTTaskTest, EveryProperPrefixIsRefusedAndWholeRecordsRoundTrip) {
    // The set mixes operations, all three record versions, a non-ASCII account, an HTML field and
    // a field with empty name and value, since each of these changes where a cut can fall.
    std::vector<TaskPtr> tasks;
    tasks.push_back(make(kOpInsert, u"a", "mail", {FTField("id", "7")}));
    tasks.push_back(make(kOpUpdate, u"\u8d26\u53f7", "contact",
                         {FTField("id", "1"), FTField("body", "<b>x</b>", QuarnField::FIELD_HTML),
                          FTField("", "")}));
    tasks.push_back(make(kOpRemoveAccount, u"acc", "", {FTField("delIndex", "Y")}, kRecordVersionCurrent,
                         u"/data/acc"));
    tasks.push_back(make(kOpAddAccount, u"acc", "", {FTField("path", "/old")}, kRecordVersionTyped));
    tasks.push_back(make(kOpDelete, u"acc", "mail", {FTField("id", "x")}, kRecordVersionLegacy));
    for (const TaskPtr& task : tasks) {
        std::string bytes = serialized(*task);
        // Starts at 1 because a length of 0 is refused with another code, as an invalid argument.
        // The last cut is one byte short of the whole record.
        for (size_t k = 1; k < bytes.size(); ++k) {
            // A new task for each length, so that nothing left from a failed read can influence
            // the next one.
            TaskPtr fresh(FTTask::createTask(task->getOperation()));
            EXPECT_EQ(fresh->deserialize(bytes.data(), static_cast<int>(k), task->getRecordVersion()),
                      kErrDeserializeLimit)
                << "op " << task->getOperation() << " prefix " << k;
        }
        TaskPtr back = readBack(bytes, task->getRecordVersion());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getAccountId(), task->getAccountId());
        EXPECT_EQ(back->getTableName(), task->getTableName());
        EXPECT_EQ(describe(back->getFields()), describe(task->getFields()));
        EXPECT_EQ(back->getRecordVersion(), task->getRecordVersion());
        // Compares what describe leaves out, the field types, and proves that a record read from a
        // log can be written again unchanged.
        EXPECT_EQ(serialized(*back), bytes);
    }
}

TEST_F(FTTaskTest, DeserializeArgumentChecks) {
    FTInsertTask task;
    char byte = 0;
    EXPECT_EQ(task.deserialize(nullptr, 10, kRecordVersionCurrent), kErrArgumentNull);
    EXPECT_EQ(task.deserialize(&byte, 0, kRecordVersionTyped), kErrInvalidArgument);
    // A new task has the current version, so the typed one can only come from the refused call
    // above: deserialize keeps the version it was given even when it fails.
    EXPECT_EQ(task.getRecordVersion(), kRecordVersionTyped);
}

// Damaged lengths and types: refused with -162 instead of driving a huge allocation, a
// read past the end or an enumeration value that does not exist.
TEST_F(FTTaskTest, DamagedContentIsRefused) {
    // The damage moves step by step through the record: the length of the account id, of the table
    // name, the field count, the length of a field name and finally the field type. Only types 0
    // and 1 exist, so 2 and -1 are the nearest wrong values on either side.
    const std::string cases[] = {
        Bytes().i16(11).i32(-1).data(),
        Bytes().i16(11).i32(0x7fffffff).data(),
        Bytes().i16(11).wide(u"a").i32(-4).data(),
        Bytes().i16(11).wide(u"a").str("t").i32(0x7fffffff).data(),
        Bytes().i16(11).wide(u"a").str("t").i32(1).i32(0x40000000).data(),
        Bytes().i16(11).wide(u"a").str("t").i32(1).str("n").str("v").i32(2).data(),
        Bytes().i16(11).wide(u"a").str("t").i32(1).str("n").str("v").i32(-1).data(),
    };
    for (const std::string& bytes : cases) {
        FTInsertTask task;
        EXPECT_EQ(task.deserialize(bytes.data(), static_cast<int>(bytes.size()), kRecordVersionCurrent),
                  kErrDeserializeLimit);
    }
    // Everything up to the data path is valid, and only its length, -2, is wrong. Account tasks
    // read the path after the common part, so that read needs a length check of its own.
    std::string path = Bytes().i16(41).wide(u"a").str("").i32(1).str("delIndex").str("Y").i32(0).i32(-2).data();
    FTRemoveAccountTask remove;
    EXPECT_EQ(remove.deserialize(path.data(), static_cast<int>(path.size()), kRecordVersionCurrent),
              kErrDeserializeLimit);
}

// Records of the two older versions keep their form when they are read and written again.
TEST_F(FTTaskTest, OlderRecordVersionsRoundTripInTheirOwnForm) {
    // 0x00001234: account id in code-page bytes, no field types.
    std::string legacy = Bytes().i16(61).str("acc").str("mail").i32(2).str("id").str("9").str("s").str("v").data();
    TaskPtr task = readBack(legacy, kRecordVersionLegacy);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->getAccountId(), u"acc");
    ASSERT_EQ(task->getFields().size(), 2u);
    // This version stores no types, so a reader has to fill in plain text for each field.
    for (const FTField& f : task->getFields()) EXPECT_EQ(f.type, QuarnField::FIELD_TEXT);
    // The size depends on the version of the task. This record has 42 bytes; in the current form
    // it would have 53, with 3 more for the account id in UTF-16 and 4 for the type of each of the
    // two fields.
    EXPECT_EQ(task->getSerializeSize(), static_cast<int>(legacy.size()));
    EXPECT_EQ(serialized(*task), legacy);

    // 0x01000000: typed fields, the data path of an account task in its only field.
    std::string typed = Bytes().i16(31).str("acc").str("").i32(1).str("dataPath").str("/d/acc").i32(0).data();
    TaskPtr add = readBack(typed, kRecordVersionTyped);
    ASSERT_TRUE(add);
    // No path follows the fields in this version, so the value must have been taken from the
    // field. The cast relies on operation 31 giving an account task.
    EXPECT_EQ(static_cast<FTDataPathTask*>(add.get())->getDataPath(), u"/d/acc");
    // Writing it again must not add the path behind the fields, as the current version does, or
    // the bytes would differ.
    EXPECT_EQ(serialized(*add), typed);
}

TEST_F(FTTaskTest, FactoryMakesTheClassOfEachCode) {
    struct Case {
        int16_t op;
        bool (*isClass)(FTTask*);
    };
    // The codes are given as numbers because records store them: renumbering a constant would make
    // existing logs unreadable, and this table would fail.
    const Case cases[] = {
        {11, [](FTTask* t) { return dynamic_cast<FTInsertTask*>(t) != nullptr; }},
        {21, [](FTTask* t) { return dynamic_cast<FTDeleteTask*>(t) != nullptr; }},
        {31, [](FTTask* t) { return dynamic_cast<FTAddAccountTask*>(t) != nullptr; }},
        {41, [](FTTask* t) { return dynamic_cast<FTRemoveAccountTask*>(t) != nullptr; }},
        {61, [](FTTask* t) { return dynamic_cast<FTUpdateTask*>(t) != nullptr; }},
        {81, [](FTTask* t) { return dynamic_cast<FTReIndexTask*>(t) != nullptr; }},
    };
    for (const Case& c : cases) {
        TaskPtr task(FTTask::createTask(c.op));
        ASSERT_TRUE(task) << c.op;
        EXPECT_TRUE(c.isClass(task.get())) << c.op;
        EXPECT_EQ(task->getOperation(), c.op);
        EXPECT_EQ(task->getRecordVersion(), kRecordVersionCurrent);
    }
    // A code without a class gives null, not a default task, so whoever creates a task from stored
    // bytes has to check the result.
    for (int16_t op : {0, 1, 12, 71, 201, -11, 32767}) EXPECT_EQ(FTTask::createTask(op), nullptr) << op;
}

TEST_F(FTTaskTest, ProcessHandsEachTaskToTheEngine) {
    struct Case {
        TaskPtr task;
        std::string call;
    };
    // Where the path comes from depends on the record version. Current tasks use their own data
    // path; older ones use a field, the only one for adding an account and the second one for
    // removing it. The typed add task has both, and "/old/a" wins over "/ignored".
    Case cases[] = {
        {make(kOpInsert, u"a", "mail", {FTField("id", "1")}), "task a"},
        {make(kOpReIndex, u"a", "", {}), "reindex a"},
        {make(kOpAddAccount, u"a", "", {}, kRecordVersionCurrent, u"/p/a"), "add a /p/a"},
        {make(kOpAddAccount, u"a", "", {FTField("dataPath", "/old/a")}, kRecordVersionTyped, u"/ignored"),
         "add a /old/a"},
        {make(kOpRemoveAccount, u"a", "", {FTField("delIndex", "Y")}, kRecordVersionCurrent, u"/p/a"),
         "remove a /p/a Y"},
        // Only an exact "Y" deletes the index.
        {make(kOpRemoveAccount, u"a", "", {FTField("delIndex", "y")}, kRecordVersionCurrent, u"/p/a"),
         "remove a /p/a N"},
        {make(kOpRemoveAccount, u"a", "", {FTField("delIndex", "N"), FTField("dataPath", "/old/a")},
              kRecordVersionLegacy),
         "remove a /old/a N"},
    };
    for (Case& c : cases) {
        FakeEngine engine;
        // An unusual value, so that an unchanged return shows the engine's answer was passed on
        // and not replaced by a fixed code.
        engine.result = -77;
        EXPECT_EQ(c.task->process(engine), -77) << c.call;
        ASSERT_EQ(engine.calls.size(), 1u);
        EXPECT_EQ(engine.calls[0], c.call);
    }
    FakeEngine engine;
    // Without fields the insert still reaches the engine: process leaves the content of record
    // tasks unchecked.
    TaskPtr insert = make(kOpInsert, u"a", "mail", {});
    insert->process(engine);
    // The engine gets the task object itself, not a copy.
    EXPECT_EQ(engine.lastTask, insert.get());
}

// A field count that does not fit the record version means a damaged or foreign task: it
// must not reach the engine with a made-up data path.
TEST_F(FTTaskTest, AccountTasksCheckFieldCountAgainstVersion) {
    struct Case {
        TaskPtr task;
        std::string line;
    };
    // Current records need 0 fields to add an account and 1 to remove it; older ones carry the
    // path as a further field and need 1 and 2. Each case misses its number by one. The log prints
    // versions in decimal: 16777217 is 0x01000001, 16777216 is 0x01000000 and 4660 is 0x1234.
    Case cases[] = {
        {make(kOpAddAccount, u"a", "", {FTField("x", "1")}, kRecordVersionCurrent),
         "add account fields Size = 1 && recordVersion = 16777217"},
        {make(kOpAddAccount, u"a", "", {FTField("x", "1"), FTField("y", "2")}, kRecordVersionTyped),
         "add account fields Size = 2 && recordVersion = 16777216"},
        {make(kOpAddAccount, u"a", "", {}, kRecordVersionLegacy),
         "add account fields Size = 0 && recordVersion = 4660"},
        {make(kOpRemoveAccount, u"a", "", {}, kRecordVersionCurrent),
         "remove account fields Size = 0 && recordVersion = 16777217"},
        {make(kOpRemoveAccount, u"a", "", {FTField("delIndex", "Y")}, kRecordVersionTyped),
         "remove account fields Size = 1 && recordVersion = 16777216"},
    };
    for (Case& c : cases) {
        FakeEngine engine;
        EXPECT_EQ(c.task->process(engine), kErrDataError) << c.line;
        // The check must come before the call, because an engine that has already been told to add
        // or remove an account cannot be stopped by an error code.
        EXPECT_TRUE(engine.calls.empty());
        EXPECT_NE(log().find(c.line), std::string::npos) << c.line;
    }
}

TEST_F(FTTaskTest, ApplyWritesRecordTasksIntoTheNode) {
    struct Case {
        TaskPtr task;
        std::string call;  // empty: the node is not called
    };
    // The first field is the key and the rest are the changes, so an update with one field still
    // calls the node, with an empty list; that is why its line ends in a space. Delete and update
    // without fields have no key and do not reach the node, and neither do reindex and account
    // tasks.
    Case cases[] = {
        {make(kOpInsert, u"a", "mail", {FTField("id", "1"), FTField("s", "x")}), "insert mail [id=1][s=x]"},
        {make(kOpDelete, u"a", "mail", {FTField("id", "1")}), "remove mail [id=1]"},
        {make(kOpUpdate, u"a", "mail", {FTField("id", "1"), FTField("s", "y"), FTField("t", "z")}),
         "update mail [id=1] [s=y][t=z]"},
        {make(kOpUpdate, u"a", "mail", {FTField("id", "1")}), "update mail [id=1] "},
        {make(kOpDelete, u"a", "mail", {}), ""},
        {make(kOpUpdate, u"a", "mail", {}), ""},
        {make(kOpReIndex, u"a", "", {}), ""},
        {make(kOpAddAccount, u"a", "", {}), ""},
        {make(kOpRemoveAccount, u"a", "", {FTField("delIndex", "Y")}), ""},
    };
    for (Case& c : cases) {
        FakeNode node;
        // The node's own result (-1 here) is not passed on.
        EXPECT_EQ(c.task->apply(node), 0) << c.call;
        // Apply returns 0 whether or not it called the node, so only the recorded calls tell the
        // two outcomes apart.
        if (c.call.empty()) {
            EXPECT_TRUE(node.calls.empty()) << c.task->getOperation();
        } else {
            ASSERT_EQ(node.calls.size(), 1u);
            EXPECT_EQ(node.calls[0], c.call);
        }
    }
}

TEST_F(FTTaskTest, PrintLogsEveryMember) {
    TaskPtr insert = make(kOpInsert, u"acc", "mail", {FTField("id", "7", QuarnField::FIELD_HTML)});
    EXPECT_EQ(insert->print(kLogProgress), 0);
    TaskPtr remove = make(kOpRemoveAccount, u"acc", "", {FTField("delIndex", "N")}, kRecordVersionCurrent, u"/d/p");
    EXPECT_EQ(remove->print(kLogProgress), 0);
    std::string text = log();
    // Parts of the expected output in order: the insert task first, then the remove task. Type 1
    // is HTML and 0 is plain text.
    const char* lines[] = {
        "==========begin print task================",
        "m_operation = 11 && m_recordVersion = 16777217 && m_tableName = mail",
        "m_accountId = acc",
        "fieldName = id && fieldValue = 7 && type = 1",
        "==========end print task================",
        "m_operation = 41 && m_recordVersion = 16777217 && m_tableName = ",
        "fieldName = delIndex && fieldValue = N && type = 0",
        "m_dataPath = /d/p",
        "==========end print task================",
    };
    size_t at = 0;
    for (const char* line : lines) {
        // Each search starts where the previous match began, so the lines must appear in this
        // order, with other text allowed between them. The assertion ends the test on a miss,
        // before the next search could start from npos.
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
    // First and last match are the same, so the path is printed once: the account task has that
    // line and the insert task does not.
    EXPECT_EQ(text.find("m_dataPath"), text.rfind("m_dataPath"));
}

}  // namespace
