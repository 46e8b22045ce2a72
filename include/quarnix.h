// quarnix: embedded full-text indexing and search.
//
// This is the only header a host needs. Text crosses this interface as UTF-16
// (std::u16string); collections are std::list. Every operation that can fail returns
// 0 or a negative error code; GetErrorMessageUtf8 turns a code into a message.
#ifndef QUARNIX_H
#define QUARNIX_H

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(QUARNIX_BUILDING_LIBRARY)
#define QUARNIX_API __attribute__((visibility("default")))
#else
#define QUARNIX_API
#endif

// Internal objects behind the record handles; a host never needs their definitions.
class FTAccount;
class FTField;
class FTDocument;
class FTHits;

// An account: the key under which the engine registers it and the directory below
// which its databases live. Copies are deep and independent.
class QUARNIX_API QuarnAccount {
public:
    QuarnAccount();
    QuarnAccount(const std::u16string& accountId, const std::u16string& dataPath);
    QuarnAccount(const QuarnAccount& other);
    // Assignment returns nothing, as the engine's callers have always used it.
    void operator=(const QuarnAccount& other);
    ~QuarnAccount();

    std::u16string getAccountId() const;
    std::u16string getDataPath() const;
    void setAccountId(const std::u16string& accountId);
    void setDataPath(const std::u16string& dataPath);

    FTAccount* getFTAccount() const;

private:
    FTAccount* m_account;
};

// One named field of a record. Name and value are held as UTF-8; text after an
// embedded NUL is dropped.
class QUARNIX_API QuarnField {
public:
    enum FIELDTYPE {
        FIELD_TEXT = 0,  // plain text
        FIELD_HTML = 1,  // HTML, turned into plain text before it is indexed
    };

    QuarnField();
    QuarnField(const std::u16string& name, const std::u16string& value, FIELDTYPE type = FIELD_TEXT);
    QuarnField(const QuarnField& other);
    QuarnField& operator=(const QuarnField& other);
    ~QuarnField();

    std::u16string getName() const;
    std::u16string getValue() const;
    void setName(const std::u16string& name);
    void setValue(const std::u16string& value);

    FTField* getFTField() const;

private:
    FTField* m_field;
};

// A record: at most one field per name; fields are processed in ascending byte order
// of their UTF-8 names.
class QUARNIX_API QuarnDocument {
public:
    QuarnDocument();
    QuarnDocument(const QuarnDocument& other);
    QuarnDocument& operator=(const QuarnDocument& other);
    ~QuarnDocument();

    // 0, or -651 when the document already holds a field of that name (unchanged then).
    int addField(const std::u16string& name, const std::u16string& value,
                 QuarnField::FIELDTYPE type = QuarnField::FIELD_TEXT);
    int addField(const QuarnField& field);
    void clear();

    FTDocument* getFTDocument() const;

private:
    FTDocument* m_document;
};

// The result of a search: the return text of each hit, in the order found.
class QUARNIX_API QuarnHits {
public:
    QuarnHits();
    QuarnHits(const QuarnHits& other);
    QuarnHits& operator=(const QuarnHits& other);
    ~QuarnHits();

    int size() const;
    // Empty for an index that is negative or not below size().
    std::u16string getDocReturnData(int index) const;
    void clear();

    FTHits* getFTHits() const;

private:
    FTHits* m_hits;
};

// One record to update: the primary-key field that selects it and the fields to write.
struct QUARNIX_API _QuarnUpdateRecord {
    QuarnField primaryField;
    std::list<QuarnField> updateFields;
};

// A message posted to a host thread by the engine.
struct QuarnThreadMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// Message number of the notification that an account's index directories were
// deleted; lParam is a malloc-ed, NUL-terminated UTF-16 copy of the account's data
// path, to be freed with QuarnUtil::releaseWString.
enum { QUARNIX_MSG_INDEX_DELETED = 5124 };

class QUARNIX_API QuarnUtil {
public:
    QuarnUtil();
    QuarnUtil& operator=(const QuarnUtil& other);
    ~QuarnUtil();

    // Frees a string the engine allocated for the host; null is ignored.
    static void releaseWString(char16_t* buffer);

    // Kernel id of the calling thread; pass it to QuarnIndex::init to receive
    // notifications. The first of these three calls on a thread creates its queue.
    static uint32_t currentThreadId();
    // Takes the oldest message of the calling thread's queue without waiting.
    static bool peekThreadMessage(QuarnThreadMessage& message);
    // Waits up to timeoutMs milliseconds (negative: without limit) for a message.
    static bool waitThreadMessage(QuarnThreadMessage& message, int timeoutMs);
};

// Query objects: plain values that check nothing themselves; the search validates them.
// 32 bits wide, so that any value a host stores is a valid one to copy and reject.
enum QuerySyntaxOp : int32_t {
    O_OR = 0,   // any part matches
    O_AND = 1,  // all parts match
};

class QUARNIX_API QuarnQuerySyntax {
public:
    explicit QuarnQuerySyntax(QuerySyntaxOp op);
    // A leaf: operator O_AND and a copy of the field.
    explicit QuarnQuerySyntax(const QuarnField& field);
    // A node with its own field whose words are joined with op.
    QuarnQuerySyntax(QuerySyntaxOp op, const QuarnField& field);
    QuarnQuerySyntax(const QuarnQuerySyntax& other);
    QuarnQuerySyntax& operator=(const QuarnQuerySyntax& other);
    ~QuarnQuerySyntax();

    // Appends a deep copy of child; always 0.
    int addQuarnQuerySyntax(const QuarnQuerySyntax& child);
    QuerySyntaxOp getQuarnQSOp() const;
    QuarnField getSearchField() const;
    std::list<QuarnQuerySyntax> getSubQuarnQSList() const;

private:
    QuerySyntaxOp op;
    QuarnField searchField;
    std::list<QuarnQuerySyntax> subSyntaxList;
};

class QUARNIX_API QuarnQrySrtFld {
public:
    QuarnQrySrtFld();
    QuarnQrySrtFld(const std::u16string& fieldName, bool reverse);
    QuarnQrySrtFld(const QuarnQrySrtFld& other);
    QuarnQrySrtFld& operator=(const QuarnQrySrtFld& other);
    ~QuarnQrySrtFld();

    std::u16string fieldName;  // empty: no sorting
    bool reverse;              // descending when true
};

class QUARNIX_API QuarnQryRngFld {
public:
    QuarnQryRngFld();
    QuarnQryRngFld(const std::u16string& fieldName, const std::u16string& begin, const std::u16string& end);
    QuarnQryRngFld(const QuarnQryRngFld& other);
    QuarnQryRngFld& operator=(const QuarnQryRngFld& other);
    ~QuarnQryRngFld();

    std::u16string fieldName;  // empty: no range
    std::u16string begin;
    std::u16string end;
};

class QUARNIX_API QuarnQuery {
public:
    QuarnQuery();
    explicit QuarnQuery(const QuarnQuerySyntax& root);
    QuarnQuery(const QuarnQuery& other);
    QuarnQuery& operator=(const QuarnQuery& other);
    ~QuarnQuery();

    int setSortField(const QuarnQrySrtFld& sortField);
    int setRangeField(const QuarnQryRngFld& rangeField);
    // Stored unchecked; the search refuses a top below 1 with -207.
    int setTop(int top);

    QuarnQrySrtFld getSortField() const;
    QuarnQryRngFld getRangeField() const;
    QuarnQuerySyntax getRootQuerySyntax() const;
    int getTop() const;

private:
    QuarnQuerySyntax rootSyntax;
    QuarnQrySrtFld sortField;
    QuarnQryRngFld rangeField;
    int top;
};

class FTIndex;

// The engine. Construct it with the accounts the host knows, init it on a data path
// (settings in DATA/conf), then write and search from any threads; unInit stops it.
// Writes return 0 as soon as their tasks are durable in the task log; the background
// worker applies them in batches. Every operation returns -29 when the engine could not
// be created.
class QUARNIX_API QuarnIndex {
public:
    explicit QuarnIndex(const std::list<QuarnAccount>& accounts);
    // A new, not yet started engine that knows the accounts other has registered now.
    QuarnIndex(const QuarnIndex& other);
    // Stops and deletes this engine and takes a new, not yet started one that knows
    // other's accounts.
    QuarnIndex& operator=(const QuarnIndex& other);
    // Calls unInit first when the engine is still running.
    ~QuarnIndex();

    // notifyThreadId: a thread id from QuarnUtil::currentThreadId to receive the
    // index-deleted notification, or 0 for none.
    int init(const std::u16string& dataPath, uint32_t notifyThreadId);
    void unInit();

    int addAccount(const std::u16string& accountId, const std::u16string& dataPath);
    int removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteIndex);
    int reIndex(const std::u16string& accountId);
    // Rebuilds the registry from accounts; waits until the worker has done it.
    int reIndexSync(const std::list<QuarnAccount>& accounts);

    int insert(const std::u16string& accountId, const std::u16string& tableName, const QuarnDocument& document);
    int insert(const std::u16string& accountId, const std::u16string& tableName,
               const std::list<QuarnDocument>& documents);
    int remove(const std::u16string& accountId, const std::u16string& tableName, const QuarnField& field);
    int remove(const std::u16string& accountId, const std::u16string& tableName, const std::list<QuarnField>& fields);
    int update(const std::u16string& accountId, const std::u16string& tableName, const QuarnField& primaryField,
               const std::list<QuarnField>& updateFields);
    int update(const std::u16string& accountId, const std::u16string& tableName,
               const std::list<_QuarnUpdateRecord>& updateRecords);

    // Compacts the account's index now.
    int merge(const std::u16string& accountId);
    // Fills hits with the return text of each match; hits is left as it was when the
    // call fails before the account is found.
    int search(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
               QuarnHits& hits);

    // True once start-up recovery has let writes in.
    bool isReady() const;
    // True once every write accepted before the call is applied and visible to searches;
    // false on timeout or when the engine is not running.
    bool waitUntilApplied(int timeoutMs);

    // HTML to plain text without an engine; text keeps its content when nothing results.
    static void convertHtmlToTxt(const std::u16string& html, std::u16string& text);

private:
    FTIndex* m_ftIndex;
};

// A character trie over UTF-16 code units that stores patterns and finds them in a
// text. Call BuildTreeIndex after changing the patterns and before SearchAhoCorasik.
// Not thread-safe for concurrent changes.
class QUARNIX_API CSuffixTrie {
public:
    struct _Node {
        char16_t character = 0;
        bool endOfString = false;
        std::map<char16_t, _Node*> children;
        _Node* failure = nullptr;
        uint16_t depth = 0;
    };

    struct _DataFound {
        int position = 0;    // index of the match's first character; 0 when none
        std::u16string found;  // the matched pattern; empty when none
    };

    CSuffixTrie();
    CSuffixTrie(const CSuffixTrie& other);
    CSuffixTrie& operator=(const CSuffixTrie& other);
    virtual ~CSuffixTrie();

    // Stores a pattern; an empty one, or one over 65535 units, is ignored.
    void AddString(const std::u16string& pattern);
    // Removes a stored pattern (a missing one is ignored). When nodes are freed the
    // failure links are rebuilt at once, so none ever refers to a freed node.
    void DeleteString(const std::u16string& pattern);
    // True when text is a non-empty prefix of a stored pattern.
    bool FindString(const std::u16string& text) const;
    // Sets the failure links that SearchAhoCorasik follows.
    void BuildTreeIndex();
    // The first match met in one pass over text with failure links. Only the node
    // reached is checked, so a shorter pattern that ends as a suffix there is not seen.
    _DataFound SearchAhoCorasik(const std::u16string& text) const;
    // Every match met by walks from successive start positions, in the order found; the
    // walks stop when one of them reaches the end of text. Uses no failure links.
    std::vector<_DataFound> SearchAhoCorasikMultiple(const std::u16string& text) const;
    // Every stored pattern, ordered by UTF-16 code unit.
    std::vector<std::u16string> GetAllStringsVector() const;
    std::set<std::u16string> GetAllStringsSet() const;
    // Removes every pattern.
    void Clear();

private:
    // Patterns can be 65535 units long, so none of these recurses per character.
    void AddString(const std::u16string& pattern, _Node* node);
    _Node* SearchNode(const std::u16string& text, _Node* node);
    const _Node* SearchNode(const std::u16string& text, const _Node* node) const;
    void BuildIndex(_Node* node);
    void BuildStrings(std::vector<std::u16string>& strings, const std::u16string& path, const _Node* node) const;
    static void DeleteNode(_Node* node);
    _Node* CloneNode(const _Node* node) const;
    void CloneTrie(CSuffixTrie& target) const;

    _Node m_root;
};

extern "C" {
// The message of an error code as GBK bytes, or null for a code outside the table.
QUARNIX_API const char* GetErrorMessage(int code);
// The same message as UTF-8, or null for a code outside the table.
QUARNIX_API const char* GetErrorMessageUtf8(int code);
// The English message of the code (ASCII), or null for a code outside the table.
QUARNIX_API const char* GetErrorMessageEnglish(int code);
}

#endif  // QUARNIX_H
