// quarnix: embedded full-text indexing and search.
//
// This is the only header a host needs. Text crosses this interface as UTF-16
// (std::u16string); collections are std::list. Every operation that can fail returns 0 or
// a negative code of the error table; GetErrorMessageEnglish and GetErrorMessageUtf8 turn
// a code into a message, and docs/ERRORS.md lists them all with what to do.
//
// The life of an engine:
//   1. Construct a QuarnIndex with the accounts the host knows (an id and the directory of
//      that account's index each). Nothing starts yet.
//   2. init(DATA, thread) reads DATA/conf/quarnix.ini and one schema per table
//      (docs/SETTINGS.md), opens the log and the task log DATA/record.dat and starts one
//      background thread, the worker. The worker first recovers what an earlier run left
//      (reverting an index to its backup after a crash and replaying the task log);
//      isReady() turns true when writes are let in.
//   3. Writes (insert, update, remove and the account calls) are checked against the
//      schema on the caller's thread, appended to the task log and fsynced; the call then
//      returns 0. Nothing that returned 0 is lost, even by a crash or a power cut. The
//      worker applies the waiting writes in batches, one transaction per account, and
//      what it finds then (a missing account, a record without a key) reaches only the
//      log. waitUntilApplied makes every earlier write visible to searches.
//   4. search runs on the caller's thread against the account's index (or its backup
//      while a merge or revert owns the index); it never waits for the worker's batches.
//   5. unInit stops the worker after its current batch and closes everything; writes still
//      waiting in the task log are applied at the next init. The destructor does this too.
//
// Faults: a file step that fails is tried again for at most 3 s of pauses per call in all,
// then the call returns the step's code; no call waits out a lasting fault of the disk.
//
// Threads: init, unInit, copying, assignment and destruction belong to one controlling
// thread and must not overlap any other call on the same object. Every other member of
// QuarnIndex may be called from any number of threads at once. Besides its worker an
// engine starts no thread; a notification is posted to the host's thread (QuarnUtil).
// The record and query classes are plain values: each thread may use its own objects; an
// object that one thread changes must not be used by another meanwhile.
//
// Files: DATA/conf/*.ini (read only), DATA/record.dat (the task log; record_temp.dat and
// recordconvert.dat beside it while it is rewritten), DATA/backup.lock (while backups are
// copied), DATA/quarnixLog.log (or the settings' LogPath). In each account's directory:
// index/ (the index) and backup/ (its last backup), each with a version.dat, and merge/
// and index.old/ for a moment during a merge. Only one engine at a time may own a data path.
//
// Output: the library writes to standard output only log lines, and only with LogConsole=1
// (the default). Log calls made before the log is open print "Log not initialized!!" on
// standard error.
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

// The codes of the error table by name: every call that can fail returns kOk or one of
// these. docs/ERRORS.md gives each its message and what to do; the comments here are the
// English messages (GetErrorMessageEnglish). The lines between BEGIN and END are written
// from the table by `QUARNIX_UPDATE_DOCS=1 build/bin/api_error_docs_test`, which fails
// while they differ from it.
namespace quarnix {
constexpr int kOk = 0;
// BEGIN error codes
constexpr int kErrUnknown = -1;  // unknown error
constexpr int kErrInvalidArgument = -11;  // invalid argument
constexpr int kErrArgumentNull = -12;  // argument must not be null
constexpr int kErrOutOfMemory = -13;  // out of memory
constexpr int kErrFileNotFound = -14;  // file does not exist
constexpr int kErrOpeningFileFailed = -15;  // opening a file failed
constexpr int kErrWrongFileFormat = -16;  // wrong file format
constexpr int kErrWritingFileFailed = -17;  // writing a file failed
constexpr int kErrReadingFileFailed = -18;  // reading a file failed
constexpr int kErrSeekingFileFailed = -19;  // seeking in a file failed
constexpr int kErrCopyingFileFailed = -20;  // copying a file failed
constexpr int kErrDeletingFileFailed = -21;  // deleting a file failed
constexpr int kErrRenamingFileFailed = -22;  // renaming a file failed
constexpr int kErrGettingFileSizeFailed = -23;  // getting a file's size failed
constexpr int kErrPathNotDirectory = -24;  // the path is not a directory
constexpr int kErrOsInit = -25;  // platform layer: initialisation failed
constexpr int kErrOsAttach = -26;  // platform layer: attach failed
constexpr int kErrOsDestroy = -27;  // platform layer: destroy failed
constexpr int kErrOsDetach = -28;  // platform layer: detach failed
constexpr int kErrNullPointer = -29;  // null pointer: the engine could not be created
constexpr int kErrDeletingDirectoryFailed = -30;  // deleting a directory failed
constexpr int kErrCreatingDirectoryFailed = -31;  // creating a directory failed
constexpr int kErrXapian = -32;  // the search library raised an error
constexpr int kErrFileOperationException = -33;  // a file operation raised an error
constexpr int kErrReadSettings = -101;  // reading the settings file failed
constexpr int kErrNoValidTable = -102;  // the settings file defines no valid table
constexpr int kErrReadTableDefinition = -121;  // reading a table definition file failed
constexpr int kErrTableNoName = -122;  // a table definition has no valid name
constexpr int kErrTableNoField = -123;  // a table definition has no valid field
constexpr int kErrTableNoReturn = -124;  // a table definition has no valid return field
constexpr int kErrPrimaryKeySegmented = -125;  // the primary key may not be word-segmented
constexpr int kErrSegmentedNotIndexed = -126;  // a word-segmented field must also be an index field
constexpr int kErrSimilarField = -127;  // two field names of a table begin alike
constexpr int kErrReadOperationRecord = -141;  // reading operationRecord.ini failed
constexpr int kErrWriteOperationRecord = -142;  // writing operationRecord.ini failed
constexpr int kErrSerializeLimit = -161;  // the limit given to task serialisation is too small
constexpr int kErrDeserializeLimit = -162;  // the limit given to task deserialisation is too small
constexpr int kErrTaskQueueEmpty = -163;  // the task queue is empty
constexpr int kErrGettingTasksFailed = -164;  // getting tasks failed
constexpr int kErrInvalidTask = -165;  // invalid task
constexpr int kErrWorkerNotReady = -201;  // the background thread is not running: init failed
constexpr int kErrNoWaitIgnored = -202;  // the write was refused: the engine is stopped, not ready or its queue is full
constexpr int kErrHistoryFormat = -203;  // the history file's format is incorrect
constexpr int kErrReadRecordFile = -204;  // reading the record file failed
constexpr int kErrWriteRecordFile = -205;  // writing the record file failed
constexpr int kErrQueryFormat = -206;  // the query has no condition
constexpr int kErrTopNotPositive = -207;  // top must be greater than zero
constexpr int kErrRangeFieldEmpty = -208;  // a range bound without a range field
constexpr int kErrSortFieldEmpty = -209;  // the sort field must not be empty
constexpr int kErrRangeBeginAfterEnd = -210;  // the range begins after it ends
constexpr int kErrIllegalCharacter = -211;  // a value holds characters that an exact field refuses
constexpr int kErrNoSuchAccount = -212;  // no such account
constexpr int kErrAccountExists = -213;  // the account already exists
constexpr int kErrSearchFieldNotIndexed = -214;  // searches work only on index fields and the primary key
constexpr int kErrPrimaryKeyEmpty = -215;  // the primary-key field value is empty
constexpr int kErrDataError = -216;  // data error
constexpr int kErrDiskFull = -217;  // not enough disk space
constexpr int kErrSegmenterNotInit = -301;  // word segmentation is not initialised
constexpr int kErrSegmenterAlreadyInit = -302;  // word segmentation is already initialised
constexpr int kErrSegmenterDictionary = -303;  // word segmentation failed to load its dictionary
constexpr int kErrFieldAlreadyDefined = -501;  // field already defined
constexpr int kErrIndexFieldAlreadyDefined = -502;  // index field already defined
constexpr int kErrSegmentedFieldAlreadyDefined = -503;  // segmented field already defined
constexpr int kErrSortFieldAlreadyDefined = -504;  // sort field already defined
constexpr int kErrRangeFieldAlreadyDefined = -505;  // range field already defined
constexpr int kErrNoSuchField = -551;  // the table has no such field
constexpr int kErrNoSuchIndexField = -552;  // no such index field in the table definition
constexpr int kErrNoSuchSegmentedField = -553;  // no such segmented field in the table definition
constexpr int kErrNoSuchSortField = -554;  // the field cannot sort
constexpr int kErrNoSuchRangeField = -555;  // the field cannot bound a range
constexpr int kErrNoSuchReturnField = -556;  // no such return field in the table definition
constexpr int kErrNoSuchPrimaryKey = -557;  // no such primary key in the table definition
constexpr int kErrAddField = -601;  // adding a field definition failed
constexpr int kErrAddIndexField = -602;  // adding an index-field definition failed
constexpr int kErrAddSegmentedField = -603;  // adding a segmented-field definition failed
constexpr int kErrAddSortField = -604;  // adding a sort-field definition failed
constexpr int kErrAddRangeField = -605;  // adding a range-field definition failed
constexpr int kErrObjectFound = -651;  // the object is already present
constexpr int kErrObjectNotFound = -652;  // object not found
constexpr int kErrNoSuchTable = -801;  // no such table
constexpr int kErrDataFileInit = -901;  // the task log could not be opened
constexpr int kErrDataFileUnInit = -902;  // closing the task log failed
constexpr int kErrDataFileReInit = -903;  // the engine or its task log is already started
constexpr int kErrDataFileNoHandle = -904;  // the task log is not open
constexpr int kErrDataFileFormat = -905;  // the task log is damaged
constexpr int kErrDataFileWrite = -906;  // writing the task log failed
constexpr int kErrDataFileRead = -907;  // reading the task log failed
constexpr int kErrDataFileOperation = -908;  // an operation on the task log failed
constexpr int kErrNoBackupNeeded = -909;  // the index needs no backup
constexpr int kErrMergeThresholdNotMet = -910;  // the merge threshold is not met
constexpr int kErrTaskLogDamaged = -911;  // the task log was damaged; its whole records were kept
constexpr int kErrWritesHeldForTable = -912;  // the task log holds writes for tables the settings do not declare; they are kept
constexpr int kErrNotInitialised = -1001;  // initialisation is not complete
constexpr int kErrVersionFileNotInit = -1002;  // the version file is not initialised
constexpr int kErrReadVersionFile = -1003;  // reading the version file failed
constexpr int kErrDatabaseInit = -1004;  // an account's index cannot be opened
constexpr int kErrUnsupportedOperator = -1101;  // the query uses an unknown operator
constexpr int kErrQueryFieldNoValue = -1102;  // a query field has a name but no value
constexpr int kErrQueryFieldNoName = -1103;  // a query field has a value but no name
constexpr int kErrNothingToExclude = -1104;  // an exclusion node has exclusions but nothing to exclude them from
constexpr int kErrReadOnlyEngine = -1105;  // an engine opened as a reader does not write
// END error codes
}  // namespace quarnix

// Internal objects behind the record handles; a host never needs their definitions.
// getFTAccount, getFTField, getFTDocument and getFTHits return the record inside their
// object, for the library's own use: owned by that object and valid until it is
// destroyed (assignment copies into it, the pointer stays the same); never delete it.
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

    // 0, or kErrObjectFound (-651) when the document already holds a field of that name
    // (unchanged then).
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
// path. The thread that takes the message owns the copy and frees it with
// QuarnUtil::releaseWString; a message still queued when its thread ends is dropped
// with its copy unfreed.
enum { QUARNIX_MSG_INDEX_DELETED = 5124 };
// Message number of the notification that init found part of the task log unusable:
// wParam is the code (read it as static_cast<int>(static_cast<intptr_t>(wParam))), -911
// when a damaged task log was rebuilt from its whole records; lParam is a malloc-ed,
// NUL-terminated UTF-16 path of the file that keeps what was set aside (free it with
// QuarnUtil::releaseWString), or null. -912 when the log holds writes for tables that
// Tables= no longer declares: they are kept in the file that lParam names and applied at
// the first start that declares their table again. Posted by init before it returns, so
// the host can check for it right after.
enum { QUARNIX_MSG_TASK_LOG_NOTICE = 5125 };
// Message number of the notification that an account cannot be used: its directory or
// index could not be made (at addAccount or at start). wParam is the code (read it as
// above), lParam a malloc-ed UTF-16 copy of the account id (free it with
// QuarnUtil::releaseWString). Its writes are refused with that code until an addAccount
// of the id succeeds; the other accounts go on.
enum { QUARNIX_MSG_ACCOUNT_FAILED = 5126 };
// Message number of the notification that start-up recovery had to revert an account
// whose backup is unusable: wParam is the code (kErrDatabaseInit, -1004, read as for
// QUARNIX_MSG_TASK_LOG_NOTICE), lParam a malloc-ed, NUL-terminated UTF-16 copy of the
// account id (free it with QuarnUtil::releaseWString). Posted by the worker during
// recovery, before waitUntilApplied returns true. Every write the task log held was
// applied again to the index that was kept (a replayed insert replaces the record of its
// key); when the index was damaged too, it started empty and the writes older than the
// last backup are missing. Either way: reIndex the account.
enum { QUARNIX_MSG_INDEX_NOTICE = 5127 };

class QUARNIX_API QuarnUtil {
public:
    QuarnUtil();
    QuarnUtil& operator=(const QuarnUtil& other);
    ~QuarnUtil();

    // Frees a string the engine allocated for the host; null is ignored.
    static void releaseWString(char16_t* buffer);

    // Kernel id of the calling thread; pass it to QuarnIndex::init to receive
    // notifications. The first of these three calls on a thread creates its queue; a
    // notification for a thread without one is dropped (and logged).
    static uint32_t currentThreadId();
    // Takes the oldest message of the calling thread's queue without waiting; false when
    // the queue is empty.
    static bool peekThreadMessage(QuarnThreadMessage& message);
    // Waits up to timeoutMs milliseconds (negative: without limit) for a message of the
    // calling thread's queue and takes it; false on timeout.
    static bool waitThreadMessage(QuarnThreadMessage& message, int timeoutMs);
};

// Query objects: plain values that check nothing themselves; the search validates them.
//
// A node's parts are its own field condition (when its field has a name and a value),
// then its children, in the order added. On a segmented field a value is cut into words
// at spaces, tabs and line ends; a word matches where its characters stand next to each
// other, so it may be part of a longer word ("vice" finds "device").
//
// 32 bits wide, so that any value a host stores is a valid one to copy and reject. The
// search refuses every other value, 2 to 15 included, with kErrUnsupportedOperator (-1101).
enum QuerySyntaxOp : int32_t {
    // Any part matches; the own value's words are joined with OR.
    O_OR = 0,
    // All parts match; the own value's words are joined with AND.
    O_AND = 1,
    // Exclusion: the first part matches and none of the others does (`openbmc -kernel`
    // is a node O_AND_NOT with the field body:openbmc and one child body:kernel). The
    // own value's words are joined with AND and form the first part. A part keeps its
    // place even when it gives no condition (a value of separators only, a child
    // without any), so when the first part gives none while a later one does, the
    // search fails with kErrNothingToExclude (-1104): there is nothing to exclude from.
    O_AND_NOT = 16,
    // Phrase: the own value's words stand in this order with nothing but separators
    // (spaces, tabs, line ends; any number, none included) between them; the first word
    // may end a longer word and the last may begin one ("vice tre" finds "device tree",
    // but not "device-tree" or "device, tree"). On a field that is not segmented the
    // value is one term, as for O_AND. The children are joined with AND.
    O_PHRASE = 17,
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
    // The library reads a tree in place, without the copies the getters make.
    friend struct QuarnQuerySyntaxAccess;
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

    // The setters store their argument unchecked and always return 0; the search checks
    // the query (kErrNoSuchSortField, kErrNoSuchRangeField, kErrRangeFieldEmpty,
    // kErrRangeBeginAfterEnd for sort and range; kErrTopNotPositive for a top below 1).
    int setSortField(const QuarnQrySrtFld& sortField);
    int setRangeField(const QuarnQryRngFld& rangeField);
    int setTop(int top);

    QuarnQrySrtFld getSortField() const;
    QuarnQryRngFld getRangeField() const;
    QuarnQuerySyntax getRootQuerySyntax() const;
    int getTop() const;

private:
    friend struct QuarnQuerySyntaxAccess;
    QuarnQuerySyntax rootSyntax;
    QuarnQrySrtFld sortField;
    QuarnQryRngFld rangeField;
    int top;
};

class FTIndex;

// The engine. Error codes are the constants of namespace quarnix above; the names below
// stand for them. Codes every call may return besides those listed: kErrNullPointer (-29)
// when the constructor could not create the engine (out of memory).
//
// Writes (insert, remove, update, addAccount, removeAccount, reIndex) return 0 once their
// tasks are durable in the task log, and block
//   - for the append and its fsync (milliseconds; with Throttle=pause 5 ms more per file
//     call);
//   - before init has finished its recovery, and while TaskSize tasks are already waiting,
//     in 500 ms steps until there is room, when the settings say Wait=1 (the default);
//     with Wait=0 they return kErrNoWaitIgnored (-202) at once instead. A write before
//     init waits as well: until init has let writes in.
// After a failed init they return kErrWorkerNotReady (-201) at once, after unInit
// kErrNoWaitIgnored. The checks of a write run before anything is written: a write that
// returns an error has written nothing.
// Failures the worker meets later (an account that does not exist, a record without a
// primary key, free space below DiskFreeSize, which pauses it) are logged; the write is
// not reported again.
//
// By default the worker alone runs at idle CPU and I/O priority (setting Throttle: idle,
// pause or 1, off or 0; see the README); the threads that call the engine keep theirs.
// When every core is busy, a write can then wait some hundred milliseconds for the starved
// worker to let go of the task log.
class QUARNIX_API QuarnIndex {
public:
    // Registers accounts (a repeated id keeps its first directory); opens nothing.
    explicit QuarnIndex(const std::list<QuarnAccount>& accounts);
    // A new, not yet started engine that knows the accounts other has registered now.
    QuarnIndex(const QuarnIndex& other);
    // Stops and deletes this engine and takes a new, not yet started one that knows
    // other's accounts.
    QuarnIndex& operator=(const QuarnIndex& other);
    // Calls unInit first when the engine is still running.
    ~QuarnIndex();

    // Starts the engine on dataPath (settings in dataPath/conf). notifyThreadId: a thread
    // id from QuarnUtil::currentThreadId that receives the index-deleted notification, or
    // 0 for none. Blocks while it reads the settings and opens the task log: usually
    // milliseconds, up to 25 s while record.dat cannot be opened (50 attempts 500 ms
    // apart; at once when another engine holds it). Recovery then runs on the worker.
    // 0; kErrDataFileReInit (-903) when already started; kErrReadSettings,
    // kErrNoValidTable (-101, -102: settings); kErrReadTableDefinition to kErrSimilarField
    // (-121 to -127: a table schema); kErrDataFileInit (-901) when another engine owns the
    // data path or record.dat cannot be opened, kErrDataFileWrite (-906) when a damaged
    // record.dat cannot be kept aside before it is rebuilt (a rebuild posts
    // QUARNIX_MSG_TASK_LOG_NOTICE), or another code of the task log (kErrDataFile..., -9xx);
    // kErrOsInit to kErrOsDetach (-25 to -28: platform layer); kErrUnknown (-1) when the
    // worker could not start. After a failure nothing is left running, and init may be
    // called again.
    int init(const std::u16string& dataPath, uint32_t notifyThreadId);
    // Reader mode, in place of init: searches a data path that another engine owns,
    // often in another process that is writing at the same time, or a read-only copy.
    // The accounts are those given to the constructor and to addAccount, which on a
    // reader only registers an account for searching. A search sees what the owner had
    // committed when it began; it retries over the owner's merges and reverts for about
    // two seconds and then fails with kErrDatabaseInit (-1004), never answering from
    // half-replaced files.
    // A reader takes no lock, starts no worker and writes no file (not even the log
    // file: log lines go to the console when the settings ask for it). Every other
    // write, merge and reIndexSync returns kErrReadOnlyEngine (-1105); isReady is false
    // and waitUntilApplied returns false at once. Returns 0, kErrDataFileReInit when this
    // engine was started already, or the code of the settings or schema that could not be read.
    int initReader(const std::u16string& dataPath);
    // Stops the worker after its current batch (blocks until then: up to one batch of
    // BackendTaskSize tasks; and, when CopyDeltaSize or more of applied writes wait for a
    // backup, for one backup of the indexes, which keeps the next init from reading them
    // all) and closes the indexes, the task log and the log. Accepted writes not yet
    // applied stay in the task log for the next init. Under a lasting fault it does not
    // wait for the worker's retries: they end at once. Does nothing when the engine is not
    // running.
    void unInit();

    // Registers an account. A write: 0 once queued (codes and blocking above). The
    // worker opens or creates the account's index; an id that is already registered is
    // logged (kErrAccountExists) and changes nothing. Writes to the account queued after this call
    // find it. When the account's directory or index cannot be made, the thread given to
    // init receives QUARNIX_MSG_ACCOUNT_FAILED, its queued writes are dropped and later
    // ones refused with that code; the other accounts go on. A record write to an account
    // that is neither registered nor has an addAccount queued returns kErrNoSuchAccount.
    int addAccount(const std::u16string& accountId, const std::u16string& dataPath);
    // Unregisters an account; with deleteIndex its index and backup directories under
    // dataPath are deleted, and then, when init was given a thread, that thread receives
    // QUARNIX_MSG_INDEX_DELETED. A write: 0 once queued.
    int removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteIndex);
    // Empties the account's index so that the host can insert its records again. A
    // write: 0 once queued; the worker drops the account's writes of the same batch.
    int reIndex(const std::u16string& accountId);
    // Rebuilds the registry from accounts: their index directories are deleted, every
    // other account is dropped, and every write not yet applied is discarded. Blocks
    // until the worker has finished its current batch and the registry is rebuilt.
    // 0 (failures to open an index are logged), or at once the code of a failed step the
    // worker is repairing, with nothing changed.
    int reIndexSync(const std::list<QuarnAccount>& accounts);

    // Adds a record: a write (codes and blocking above). An insert whose primary key an
    // existing record holds adds a second record; use update to change a record.
    // 0; kErrInvalidArgument for a document without fields; kErrNoSuchField for a field the
    // table does not declare (kErrNoSuchTable for an unknown table); kErrIllegalCharacter
    // when an exact-value field (the primary key, or
    // an index field that is not segmented) holds a blank or a reserved sign. Values
    // longer than MaxFieldSize are cut.
    int insert(const std::u16string& accountId, const std::u16string& tableName, const QuarnDocument& document);
    // Adds the documents as one append. 0 when at least one was queued: documents without
    // fields or failing kErrIllegalCharacter are skipped (their code is returned when none
    // is left); a field the table does not declare refuses the whole list (kErrNoSuchField,
    // kErrNoSuchTable). kErrInvalidArgument for an empty list.
    int insert(const std::u16string& accountId, const std::u16string& tableName,
               const std::list<QuarnDocument>& documents);
    // Removes every record whose primary key has the value of field. A write.
    // 0; kErrNoSuchTable, kErrNoSuchField; kErrNoSuchPrimaryKey when field is not the
    // table's primary key; kErrIllegalCharacter. Before init (no table is known yet)
    // kErrNoSuchTable.
    int remove(const std::u16string& accountId, const std::u16string& tableName, const QuarnField& field);
    // Removes by each key of fields as one append; keys that fail the checks of the
    // one-key form are skipped (the last code is returned when none is left).
    // kErrInvalidArgument for an empty list.
    int remove(const std::u16string& accountId, const std::u16string& tableName, const std::list<QuarnField>& fields);
    // Replaces the fields of updateFields in the record whose primary key has the value
    // of primaryField; the record's other fields stay. Applied only when exactly one
    // record holds that key (nothing changes otherwise, silently). A write.
    // 0; kErrNoSuchTable, kErrNoSuchField; kErrNoSuchPrimaryKey when primaryField is not
    // the primary key; kErrIllegalCharacter for the key or an exact-value field. Before
    // init kErrNoSuchTable.
    int update(const std::u16string& accountId, const std::u16string& tableName, const QuarnField& primaryField,
               const std::list<QuarnField>& updateFields);
    // Updates each record as one append; records that fail the checks of the one-record
    // form are skipped (the last code is returned when none is left). kErrInvalidArgument
    // for an empty list.
    int update(const std::u16string& accountId, const std::u16string& tableName,
               const std::list<_QuarnUpdateRecord>& updateRecords);

    // Compacts the account's index now, on the calling thread: blocks until the compacted
    // copy is built and installed (seconds for a large index); searches meanwhile read
    // the backup. 0; kErrWorkerNotReady before init, after a failed init and after
    // unInit; kErrNoSuchAccount for an account that is not registered; when the merge
    // itself fails, the index stays as it was and its code is returned:
    // kErrWritingFileFailed (a sync failed), kErrCopyingFileFailed, kErrRenamingFileFailed,
    // kErrDeletingDirectoryFailed, kErrCreatingDirectoryFailed (file work), kErrXapian (the
    // storage library failed), kErrDataError (the compacted copy did not match its source)
    // or kErrDatabaseInit (the index would not reopen). kErrNotInitialised when start-up
    // recovery is not done within 10 s; while the worker repairs a failed step (or meets
    // one while the merge waits for its batch), that step's code at once.
    int merge(const std::u16string& accountId);
    // Fills hits with the return text of each match, at most query.getTop() of them, in
    // the query's sort order (without one, in the order the records were applied). Runs
    // on the calling thread and blocks only for the search itself; searches of one
    // account run one at a time. Sees the writes of the last committed batch
    // (waitUntilApplied for one's own).
    // 0; kErrNoSuchAccount for an account that is not registered (hits is then left as
    // it was); on every other outcome hits is first cleared, so it holds no hits on error:
    // kErrTopNotPositive for top below 1; kErrNotInitialised before init; kErrNoSuchTable;
    // kErrNoSuchField; kErrSearchFieldNotIndexed (a field that is neither indexed nor the
    // key); kErrNoSuchSortField; kErrNoSuchRangeField, kErrRangeFieldEmpty (a bound
    // without field), kErrRangeBeginAfterEnd; kErrUnsupportedOperator,
    // kErrQueryFieldNoValue, kErrQueryFieldNoName, kErrNothingToExclude (query tree);
    // kErrQueryFormat when the query has no condition; kErrXapian for an error of the
    // index; kErrNotInitialised also while start-up recovery has not yet opened the
    // account's index, and kErrDatabaseInit when the account has no database that can be
    // read (never 0 with no hits for an account that holds records).
    int search(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
               QuarnHits& hits);
    // The same, and total set to the number of records that query matches (as count
    // gives it; 0 on an error), in one pass where the order leaves the search to visit
    // every match anyway.
    int search(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
               QuarnHits& hits, int64_t& total);
    // Sets total to the number of records that query matches, without reading any of them:
    // as many as search finds with a top of every record. Its top and sort are not looked
    // at. The codes of search but -207; total is 0 on an error.
    int count(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
              int64_t& total);

    // True once start-up recovery has let writes in; false before init and after unInit.
    // Never blocks.
    bool isReady() const;
    // Blocks until every write accepted before the call has been applied and is visible
    // to searches (true), or until timeoutMs milliseconds have passed (negative: no limit)
    // or the engine is not running or its worker has ended (false). After a failed step
    // the worker waits, reverts and replays by itself: meanwhile this times out, and it is
    // true again once the fault is gone and everything is applied.
    bool waitUntilApplied(int timeoutMs);

    // HTML to plain text without an engine; text keeps its content when nothing results.
    // Any thread; touches no engine.
    static void convertHtmlToTxt(const std::u16string& html, std::u16string& text);

private:
    // The library's tests reach the engine through it; it is not exported.
    friend struct QuarnIndexAccess;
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

// The three message lookups return text owned by the library, never freed while it is
// loaded: a pointer stays valid for the life of the process (or until a dlclose), from
// any thread, also in exit handlers and static destructors. Do not free or change it.
extern "C" {
// The message of an error code as GBK bytes, or null for a code outside the table.
QUARNIX_API const char* GetErrorMessage(int code);
// The same message as UTF-8, or null for a code outside the table.
QUARNIX_API const char* GetErrorMessageUtf8(int code);
// The English message of the code (ASCII), or null for a code outside the table.
QUARNIX_API const char* GetErrorMessageEnglish(int code);
}

#endif  // QUARNIX_H
