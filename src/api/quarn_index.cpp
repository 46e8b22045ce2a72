// QuarnIndex: the exported facade over one FTIndex. It converts the public records into the
// engine's forms and passes results through unchanged; it keeps no state of its own.
#include "quarnix.h"

#include <xapian.h>

#include <exception>
#include <new>
#include <system_error>
#include <vector>

#include "api/query_access.h"
#include "base/error_codes.h"
#include "base/records.h"
#include "engine/ft_index.h"
#include "os/file.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "text/html_to_text.h"

namespace {

// Copies each account's engine form out of its public wrapper, so the list shares no list nodes
// with the caller's. The copying allocates and may throw, which is why it is called inside a
// guarded call.
std::list<FTAccount> toFTAccounts(const std::list<QuarnAccount>& accounts) {
    std::list<FTAccount> result;
    for (const QuarnAccount& account : accounts) result.push_back(*account.getFTAccount());
    return result;
}

// The same copy for fields, in the caller's order; remove and update use it for their field lists.
std::list<FTField> toFTFields(const std::list<QuarnField>& fields) {
    std::list<FTField> result;
    for (const QuarnField& field : fields) result.push_back(*field.getFTField());
    return result;
}

// Copied level by level through a work list that points into the source tree, so that
// every node is read once and copied once: the time is linear in the size of the tree.
// No deeper than kMaxQueryDepth: false for a deeper tree, so that no walk of the engine
// ever meets one.
bool copySyntax(const QuarnQuerySyntax& source, FTQuerySyntax& target) {
    // One node still to be copied: where it is read, the already created target node it goes to,
    // and its level, the root's being 1.
    struct Pending {
        const QuarnQuerySyntax* node;
        FTQuerySyntax* out;
        int depth;
    };
    // An explicit stack instead of recursion, so the depth of a caller's tree costs heap and not
    // call stack.
    std::vector<Pending> pending;
    pending.push_back(Pending{&source, &target, 1});
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        // Tested when a node is taken, not when it is pushed: a node at level kMaxQueryDepth is
        // copied, and a child of it is pushed one level deeper and refused here. The target is
        // then only partly filled and must not be searched with.
        if (next.depth > kMaxQueryDepth) return false;
        next.out->op = QuarnQuerySyntaxAccess::op(*next.node);
        next.out->field = *QuarnQuerySyntaxAccess::field(*next.node).getFTField();
        // The target children are created here in source order. The stack takes the last child
        // first, but that changes only when a node is filled, not where it stands among its
        // siblings.
        for (const QuarnQuerySyntax& child : QuarnQuerySyntaxAccess::children(*next.node)) {
            next.out->children.emplace_back();
            // The pointer to the new child is used after further siblings have been appended, so
            // the container of children must keep the addresses of its elements when it grows.
            pending.push_back(Pending{&child, &next.out->children.back(), next.depth + 1});
        }
    }
    return true;
}

// False when the query tree is deeper than kMaxQueryDepth.
bool toFTQuery(const QuarnQuery& query, FTQuery& result) {
    // The sort, range and top settings are filled in before the tree is checked, so a false result
    // leaves them set; the callers drop the whole query in that case.
    const QuarnQrySrtFld sort = query.getSortField();
    result.sortFieldName = wideToAnsi(sort.fieldName);
    result.reverse = sort.reverse;
    const QuarnQryRngFld range = query.getRangeField();
    result.rangeFieldName = wideToAnsi(range.fieldName);
    result.rangeBegin = wideToAnsi(range.begin);
    result.rangeEnd = wideToAnsi(range.end);
    result.top = query.getTop();
    return copySyntax(QuarnQuerySyntaxAccess::root(query), result.root);
}

// Nothing may leave the library through its interface: what the engine can throw becomes
// a code here (and a log line). The log call is guarded too, since a failed allocation may
// fail again while the line is formatted.
void logEscaped(const char* where, const char* what) noexcept {
    // guarded calls this from its catch blocks and is noexcept itself, so an exception leaving
    // this function would end the process. Losing the log line is the lesser harm.
    try {
        FT_LOG(kLogError, "QuarnIndex::%s exception = %s", where, what);
    } catch (...) {
    }
}

// Runs call and turns whatever it throws into one of the four given values, chosen by the kind of
// exception. callEngine passes error codes for them, tryEngine passes false for all four. The
// specific handlers must stay above the one for std::exception: std::bad_alloc derives from it and
// would otherwise be answered with unknown.
template <typename Result, typename Call>
Result guarded(const char* where, Result unknown, Result outOfMemory, Result xapian, Result file,
               Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        logEscaped(where, "out of memory");
        return outOfMemory;
    } catch (const Xapian::Error& e) {
        // Logs the error's type name, such as DatabaseModifiedError, and not its message text.
        logEscaped(where, e.get_type());
        return xapian;
    } catch (const NOsAbstract::COSException& e) {
        logEscaped(where, e.message().c_str());
        return file;
    } catch (const std::exception& e) {
        logEscaped(where, e.what());
        return unknown;
    } catch (...) {
        logEscaped(where, "unknown");
        return unknown;
    }
}

// An engine operation that answers with a code: -29 without an engine (nullLine, when
// given, names the call in the log), else the engine's code or that of what it threw.
template <typename Call>
int callEngine(FTIndex* engine, const char* nullLine, const char* where, Call&& call) noexcept {
    // Tested before guarded is entered, so call can rely on a valid reference and the lambdas of
    // the methods need no null test of their own.
    if (engine == nullptr) {
        if (nullLine != nullptr) {
            try {
                FT_LOG(kLogError, "QuarnIndex::%s m_ftIndex == null", nullLine);
            } catch (...) {
            }
        }
        return kErrNullPointer;
    }
    // The codes match guarded's parameters by position and all are plain ints, so a swapped pair
    // would still compile and report the wrong cause.
    return guarded<int>(where, kErrUnknown, kErrOutOfMemory, kErrXapian, kErrFileOperationException,
                        [&] { return call(*engine); });
}

// Operations without a code: false on any failure.
template <typename Call>
bool tryEngine(const char* where, Call&& call) noexcept {
    // The value of call is dropped, so true only means that nothing was thrown. A caller that
    // needs a result lets its lambda write to a captured variable, as createEngine and
    // waitUntilApplied do.
    return guarded<bool>(where, false, false, false, false, [&] {
        call();
        return true;
    });
}

// Null when creation throws. The object is still constructed then, and its later calls answer with
// kErrNullPointer or false.
FTIndex* createEngine(const std::list<FTAccount>& accounts) noexcept {
    FTIndex* engine = nullptr;
    tryEngine("QuarnIndex", [&] { engine = FTIndex::create(accounts); });
    return engine;
}

// Empty without an engine. If the engine throws while it fills the list, the entries added so far
// are returned.
std::list<FTAccount> accountsOf(FTIndex* engine) noexcept {
    std::list<FTAccount> accounts;
    if (engine != nullptr) tryEngine("QuarnIndex", [&] { engine->getAllAccount(accounts); });
    return accounts;
}

// Takes over the engine: the pointer is dead afterwards and the caller must replace or abandon it.
// A throwing unInit is logged and does not keep the engine from being deleted.
void stopAndDelete(FTIndex* engine) noexcept {
    if (engine == nullptr) return;
    tryEngine("~QuarnIndex", [&] {
        if (engine->isStarted()) engine->unInit();
    });
    delete engine;
}

}  // namespace

// m_ftIndex starts as null, so a failed conversion of the accounts leaves an object without an
// engine instead of throwing out of the constructor.
QuarnIndex::QuarnIndex(const std::list<QuarnAccount>& accounts) : m_ftIndex(nullptr) {
    std::list<FTAccount> converted;
    if (tryEngine("QuarnIndex", [&] { converted = toFTAccounts(accounts); })) m_ftIndex = createEngine(converted);
}

// Copying the pointer would make two destructors delete the same engine. The copy therefore gets
// its own, built from the source's accounts, and init is not called on it here.
QuarnIndex::QuarnIndex(const QuarnIndex& other) : m_ftIndex(createEngine(accountsOf(other.m_ftIndex))) {}

QuarnIndex& QuarnIndex::operator=(const QuarnIndex& other) {
    // Without this test, assigning an object to itself would stop its running engine and put a
    // fresh one in its place.
    if (this == &other) return *this;
    // One owner per engine: the target gets a fresh engine that knows the source's accounts.
    std::list<FTAccount> accounts = accountsOf(other.m_ftIndex);
    // The old engine goes before the new one is made, so the two never exist side by side. If
    // creation then fails, the target is left without an engine and the old one is not restored.
    stopAndDelete(m_ftIndex);
    m_ftIndex = createEngine(accounts);
    return *this;
}

QuarnIndex::~QuarnIndex() { stopAndDelete(m_ftIndex); }

int QuarnIndex::init(const std::u16string& dataPath, uint32_t notifyThreadId) {
    return callEngine(m_ftIndex, "init", "init",
                      [&](FTIndex& engine) { return engine.init(dataPath, notifyThreadId); });
}

int QuarnIndex::initReader(const std::u16string& dataPath) {
    return callEngine(m_ftIndex, "initReader", "initReader",
                      [&](FTIndex& engine) { return engine.initReader(dataPath); });
}

void QuarnIndex::unInit() {
    // There is no code to return, so the missing engine is only logged.
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::unInit m_ftIndex == null");
        return;
    }
    FT_LOG(kLogTrace, "call uninit from uninit");
    // Stops the engine but keeps it: m_ftIndex stays set, and the destructor still deletes it,
    // calling unInit again only if isStarted says so.
    tryEngine("unInit", [&] { m_ftIndex->unInit(); });
}

int QuarnIndex::addAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    return callEngine(m_ftIndex, "addAccount(accountId, dataPath)", "addAccount",
                      [&](FTIndex& engine) { return engine.addAccount(accountId, dataPath); });
}

int QuarnIndex::removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteIndex) {
    return callEngine(m_ftIndex, "removeAccount(accountId)", "removeAccount",
                      [&](FTIndex& engine) { return engine.removeAccount(accountId, dataPath, deleteIndex); });
}

int QuarnIndex::reIndex(const std::u16string& accountId) {
    return callEngine(m_ftIndex, "reIndex", "reIndex", [&](FTIndex& engine) { return engine.reIndex(accountId); });
}

int QuarnIndex::reIndexSync(const std::list<QuarnAccount>& accounts) {
    // The accounts are converted inside the lambda, so an allocation that fails during the copy
    // becomes kErrOutOfMemory. The other methods place their conversions the same way.
    return callEngine(m_ftIndex, "reIndexSync(accounts)", "reIndexSync",
                      [&](FTIndex& engine) { return engine.reIndexSync(toFTAccounts(accounts)); });
}

int QuarnIndex::insert(const std::u16string& accountId, const std::u16string& tableName,
                       const QuarnDocument& document) {
    return callEngine(m_ftIndex, "insert(accountId, tableName, document)", "insert", [&](FTIndex& engine) {
        return engine.insert(accountId, wideToUtf8(tableName), *document.getFTDocument());
    });
}

int QuarnIndex::insert(const std::u16string& accountId, const std::u16string& tableName,
                       const std::list<QuarnDocument>& documents) {
    return callEngine(m_ftIndex, "insert(accountId, tableName, documents)", "insert", [&](FTIndex& engine) {
        // The whole batch is converted before the engine sees any of it, so a failure while
        // converting inserts nothing.
        std::list<FTDocument> converted;
        for (const QuarnDocument& document : documents) converted.push_back(*document.getFTDocument());
        return engine.insert(accountId, wideToUtf8(tableName), converted);
    });
}

int QuarnIndex::remove(const std::u16string& accountId, const std::u16string& tableName, const QuarnField& field) {
    return callEngine(m_ftIndex, "remove(accountId, tableName, field)", "remove", [&](FTIndex& engine) {
        return engine.remove(accountId, wideToUtf8(tableName), *field.getFTField());
    });
}

int QuarnIndex::remove(const std::u16string& accountId, const std::u16string& tableName,
                       const std::list<QuarnField>& fields) {
    return callEngine(m_ftIndex, "remove(accountId, tableName, fields)", "remove", [&](FTIndex& engine) {
        return engine.remove(accountId, wideToUtf8(tableName), toFTFields(fields));
    });
}

int QuarnIndex::update(const std::u16string& accountId, const std::u16string& tableName,
                       const QuarnField& primaryField, const std::list<QuarnField>& updateFields) {
    return callEngine(m_ftIndex, "update(accountId, tableName, primaryFiled, updateFields)", "update",
                      [&](FTIndex& engine) {
                          return engine.update(accountId, wideToUtf8(tableName), *primaryField.getFTField(),
                                               toFTFields(updateFields));
                      });
}

int QuarnIndex::update(const std::u16string& accountId, const std::u16string& tableName,
                       const std::list<_QuarnUpdateRecord>& updateRecords) {
    return callEngine(m_ftIndex, "update(accountId, tableName, updateRecords)", "update", [&](FTIndex& engine) {
        std::list<FTUpdateRecord> records;
        // Each record pairs one primary field with its own update fields. All pairs are converted
        // first and go to the engine in one call, in the caller's order.
        for (const _QuarnUpdateRecord& record : updateRecords) {
            FTUpdateRecord converted;
            converted.primaryField = *record.primaryField.getFTField();
            converted.updateFields = toFTFields(record.updateFields);
            records.push_back(converted);
        }
        return engine.update(accountId, wideToUtf8(tableName), records);
    });
}

int QuarnIndex::merge(const std::u16string& accountId) {
    // The null line name means that a missing engine is answered with kErrNullPointer but not
    // logged.
    return callEngine(m_ftIndex, nullptr, "merge", [&](FTIndex& engine) { return engine.merge(accountId); });
}

int QuarnIndex::search(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
                       QuarnHits& hits) {
    return callEngine(m_ftIndex, "search(accountId, tableName, fields, hits, sortField, reverse, top)", "search",
                      [&](FTIndex& engine) {
                          FTQuery converted;
                          if (!toFTQuery(query, converted)) {
                              FT_LOG(kLogWarning, "QuarnIndex::search the query tree is deeper than %d levels",
                                     kMaxQueryDepth);
                              // The engine is not called for a refused tree, so the hits of an
                              // earlier search are cleared here; otherwise the caller could take
                              // them for this query's.
                              hits.getFTHits()->hits.clear();
                              return kErrQueryFormat;
                          }
                          return engine.search(accountId, wideToUtf8(tableName), converted, *hits.getFTHits());
                      });
}

int QuarnIndex::search(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
                       QuarnHits& hits, int64_t& total) {
    // Set before anything can fail, so a missing engine, a refused tree or a failed search leaves
    // 0 and not the caller's old number.
    total = 0;
    return callEngine(m_ftIndex, "search(accountId, tableName, query, hits, total)", "search", [&](FTIndex& engine) {
        FTQuery converted;
        if (!toFTQuery(query, converted)) {
            FT_LOG(kLogWarning, "QuarnIndex::search the query tree is deeper than %d levels", kMaxQueryDepth);
            hits.getFTHits()->hits.clear();
            return kErrQueryFormat;
        }
        // Set on this call's own converted query, so the overload without total searches without
        // asking for the count.
        converted.countTotal = true;
        FTHits& found = *hits.getFTHits();
        const int code = engine.search(accountId, wideToUtf8(tableName), converted, found);
        // The engine puts the count beside the hits in the same record; it is passed on only when
        // the search succeeded.
        if (code == kOk) total = static_cast<int64_t>(found.total);
        return code;
    });
}

int QuarnIndex::count(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
                      int64_t& total) {
    total = 0;
    return callEngine(m_ftIndex, "count(accountId, tableName, query, total)", "count", [&](FTIndex& engine) {
        FTQuery converted;
        if (!toFTQuery(query, converted)) {
            FT_LOG(kLogWarning, "QuarnIndex::count the query tree is deeper than %d levels", kMaxQueryDepth);
            return kErrQueryFormat;
        }
        // Asks for the number of matches alone, so the caller's top plays no part and is
        // overwritten. The local hits record only carries the total back.
        converted.countOnly = true;
        converted.top = 1;
        FTHits hits;
        const int code = engine.search(accountId, wideToUtf8(tableName), converted, hits);
        if (code == kOk) total = static_cast<int64_t>(hits.total);
        return code;
    });
}

// The null test comes first and short-circuits, so an object without an engine is simply not
// ready.
bool QuarnIndex::isReady() const { return m_ftIndex != nullptr && m_ftIndex->isReady(); }

bool QuarnIndex::waitUntilApplied(int timeoutMs) {
    bool applied = false;
    // applied carries the engine's own answer, since tryEngine reports only whether the call
    // threw. False therefore also covers a missing engine and an exception.
    if (m_ftIndex != nullptr) tryEngine("waitUntilApplied", [&] { applied = m_ftIndex->waitUntilApplied(timeoutMs); });
    return applied;
}

void QuarnIndex::convertHtmlToTxt(const std::u16string& html, std::u16string& text) {
    // Needs no engine, so it works on an object whose engine could not be created. A conversion
    // that throws may have written part of the text; clearing it leaves all or nothing, and the
    // caller cannot tell a failure from HTML without text.
    if (!tryEngine("convertHtmlToTxt", [&] { htmlToTextWide(html, text); })) text.clear();
}
