// The exported record handles: each owns one internal object and copies it deeply.
#include <cstdlib>

#include "base/error_codes.h"
#include "base/records.h"
#include "os/text_convert.h"
#include "quarnix.h"

// ---- QuarnAccount ----

QuarnAccount::QuarnAccount() : m_account(new FTAccount) {}

// Account strings stay UTF-16 as passed in, unlike field names and values, which are converted to
// UTF-8.
QuarnAccount::QuarnAccount(const std::u16string& accountId, const std::u16string& dataPath) : m_account(new FTAccount) {
    m_account->accountId = accountId;
    m_account->dataPath = dataPath;
}

// A new FTAccount is made instead of sharing the pointer, because each handle deletes its own
// object in its destructor.
QuarnAccount::QuarnAccount(const QuarnAccount& other) : m_account(new FTAccount(*other.m_account)) {}

// Assigns the contents and keeps the object, so a pointer obtained from getFTAccount stays valid
// and assigning a handle to itself is harmless.
void QuarnAccount::operator=(const QuarnAccount& other) { *m_account = *other.m_account; }

QuarnAccount::~QuarnAccount() { delete m_account; }

std::u16string QuarnAccount::getAccountId() const { return m_account->accountId; }
std::u16string QuarnAccount::getDataPath() const { return m_account->dataPath; }
void QuarnAccount::setAccountId(const std::u16string& accountId) { m_account->accountId = accountId; }
void QuarnAccount::setDataPath(const std::u16string& dataPath) { m_account->dataPath = dataPath; }
// The handle keeps ownership: the caller must not delete the object or use it after the handle is
// gone.
FTAccount* QuarnAccount::getFTAccount() const { return m_account; }

// ---- QuarnField ----

QuarnField::QuarnField() : m_field(new FTField) {}

// Both strings are converted to UTF-8 once here, the form FTField keeps.
QuarnField::QuarnField(const std::u16string& name, const std::u16string& value, FIELDTYPE type)
    : m_field(new FTField(wideToUtf8(name), wideToUtf8(value), type)) {}

QuarnField::QuarnField(const QuarnField& other) : m_field(new FTField(*other.m_field)) {}

QuarnField& QuarnField::operator=(const QuarnField& other) {
    *m_field = *other.m_field;
    return *this;
}

QuarnField::~QuarnField() { delete m_field; }

// Converts back to UTF-16 on each call, so the result is the caller's own string and later changes
// to the field do not reach it.
std::u16string QuarnField::getName() const { return utf8ToWide(m_field->name); }
std::u16string QuarnField::getValue() const { return utf8ToWide(m_field->value); }
void QuarnField::setName(const std::u16string& name) { m_field->name = wideToUtf8(name); }
void QuarnField::setValue(const std::u16string& value) { m_field->value = wideToUtf8(value); }
FTField* QuarnField::getFTField() const { return m_field; }

// ---- QuarnDocument ----

QuarnDocument::QuarnDocument() : m_document(new FTDocument) {}

QuarnDocument::QuarnDocument(const QuarnDocument& other) : m_document(new FTDocument(*other.m_document)) {}

QuarnDocument& QuarnDocument::operator=(const QuarnDocument& other) {
    *m_document = *other.m_document;
    return *this;
}

QuarnDocument::~QuarnDocument() { delete m_document; }

int QuarnDocument::addField(const std::u16string& name, const std::u16string& value, QuarnField::FIELDTYPE type) {
    // Goes through the other overload, so a repeated name gives the same result either way.
    return addField(QuarnField(name, value, type));
}

int QuarnDocument::addField(const QuarnField& field) {
    const FTField& source = *field.getFTField();
    // emplace leaves an existing entry untouched: adding "id" with value "1" and then "id" with
    // value "2" keeps "1", and the second call returns kErrObjectFound. Names are compared byte by
    // byte, so "id" and "ID" are two fields. The document stores a copy, so later changes to the
    // source field do not affect it.
    bool inserted = m_document->fields.emplace(source.name, source).second;
    return inserted ? kOk : kErrObjectFound;
}

void QuarnDocument::clear() { m_document->fields.clear(); }
FTDocument* QuarnDocument::getFTDocument() const { return m_document; }

// ---- QuarnHits ----

QuarnHits::QuarnHits() : m_hits(new FTHits) {}

QuarnHits::QuarnHits(const QuarnHits& other) : m_hits(new FTHits(*other.m_hits)) {}

QuarnHits& QuarnHits::operator=(const QuarnHits& other) {
    *m_hits = *other.m_hits;
    return *this;
}

QuarnHits::~QuarnHits() { delete m_hits; }

// Counts the texts held here, not the matches: after a counting query that reads no document,
// FTHits::total can be above 0 while this is 0.
int QuarnHits::size() const { return static_cast<int>(m_hits->hits.size()); }

// An index out of range gives an empty string, which looks the same as a hit whose text is empty;
// callers should bound the index with size().
std::u16string QuarnHits::getDocReturnData(int index) const {
    // Compared unsigned, so a negative index is out of range too.
    if (static_cast<unsigned>(index) >= m_hits->hits.size()) return std::u16string();
    return utf8ToWide(m_hits->hits[static_cast<unsigned>(index)]);
}

void QuarnHits::clear() { m_hits->hits.clear(); }
FTHits* QuarnHits::getFTHits() const { return m_hits; }

// ---- QuarnUtil ----

QuarnUtil::QuarnUtil() = default;
QuarnUtil& QuarnUtil::operator=(const QuarnUtil&) { return *this; }
QuarnUtil::~QuarnUtil() = default;

// The buffer must come from malloc or its relatives, not from new, because it goes to free. A null
// pointer does nothing.
void QuarnUtil::releaseWString(char16_t* buffer) { std::free(buffer); }
