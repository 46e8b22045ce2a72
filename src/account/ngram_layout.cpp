#include "account/ngram_layout.h"

#include <lz4.h>
#include <lz4hc.h>
#include <xapian.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/leaf_terms.h"
#include "base/error_codes.h"
#include "os/text_convert.h"
#include "text/byte_search.h"
#include "text/word_rules.h"

const char kTermLayoutKey[] = "quarnix.term_layout";
const char kWordTermsKey[] = "quarnix.word_terms";
const char kWordTermsStamp[] = "2";

namespace {

// Where the sequences of a document's gram fields are kept: far above any slot a
// schema can name (those are positive 32-bit ints). Indexes without word terms keep
// every field's in one slot; those with them give each field a slot of its own, chosen
// by its prefix, so that confirming a word of a short field (an address) reads no body.
// Two prefixes may share a slot: each entry names its prefix.
constexpr Xapian::valueno kSequenceSlot = 0xFFFFFF00u;
constexpr Xapian::valueno kFieldSequenceSlots = 0xFFFE0000u;

Xapian::valueno sequenceSlotOf(const std::string& prefix, bool wordTerms) {
    if (!wordTerms) return kSequenceSlot;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : prefix) hash = (hash ^ c) * 16777619u;
    return kFieldSequenceSlots + (hash & 0xFFFFu);
}

// The library refuses terms longer than this.
constexpr size_t kMaxTermBytes = 245;
// A character term holds at most three bytes after its prefix, a triple nine.
constexpr size_t kMaxUnitBytes = 3;
constexpr size_t kGramUnits = 3;

// A hole in a stored sequence. No unit's UTF-8 form holds this byte, so no word matches
// across it, and a word's bytes can only match at unit boundaries (UTF-8 resynchronises).
constexpr char kHole = '\xff';
// A masked space. It has a term in the per-character layout, but a query cuts its words
// at it, so no word holds it: like a hole it gets no gram, which spares the grams that
// span two words. Kept apart from holes all the same, as the one separator of words.
constexpr char kSpace = '\xfe';

// A word term is the prefix, this byte (never in a gram term) and the word's bytes. Only
// words of four units or more have one: a word of one or three units is its gram term
// already, and one of two is short enough that many longer words hold it anyway, so its
// term would spare few reads for the postings it costs. Longer words (hashes, runs of
// CJK) keep none either: few queries name them whole.
constexpr char kWordMark = kSpace;
constexpr size_t kMinWordUnits = 4;
constexpr size_t kMaxWordBytes = 32;
// The word terms that a query word's candidates are looked up in before their sequence.
constexpr size_t kMaxSureTerms = 32;
// The word terms that begin with another word of the query which are looked through for
// those that hold a word further in, for each such word and field.
constexpr size_t kMaxScannedTerms = 256;

// Each gram term's wdf says what follows the gram where it stands: a set of follower
// bins, one for each unit that follows it somewhere (by followerBin) and kEndBin for a
// space, a hole or the end of the value. A query word's gram must be followed, somewhere,
// by the word's next unit, so a document whose set lacks that bin is passed over unread:
// most candidates of a longer word hold its grams far apart. The bins and their coding
// are part of the stored format.
constexpr unsigned kFollowerBins = 6;
constexpr unsigned kEndBin = kFollowerBins;
constexpr Xapian::termcount kAllFollowers = (Xapian::termcount{1} << (kEndBin + 1)) - 1;
// The wdf of a set: 0 for every bin (it says nothing, like the wdf of documents written
// before followers were kept), 1 + b for bin b alone (most grams stand once in a field),
// else kSetWdf + the set as bits. The search library packs a wdf below about 12 into a
// byte of the document's term list that it writes anyway.
constexpr Xapian::termcount kSetWdf = 8;

Xapian::termcount followerWdf(Xapian::termcount bins) {
    if (bins == 0 || bins == kAllFollowers) return 0;
    if ((bins & (bins - 1)) == 0) return 1 + static_cast<Xapian::termcount>(__builtin_ctz(bins));
    return kSetWdf + bins;
}

Xapian::termcount followerBins(Xapian::termcount wdf) {
    if (wdf == 0) return kAllFollowers;
    if (wdf < kSetWdf) return Xapian::termcount{1} << (wdf - 1);
    return (wdf - kSetWdf) & kAllFollowers;
}

// The follower bin of a unit: ASCII letters by their frequency in text, in turn, so that
// the common ones fall apart; digits and other code points by their value.
unsigned followerBin(uint64_t code) {
    static const std::array<unsigned char, 128> ascii = [] {
        std::array<unsigned char, 128> table{};
        for (unsigned c = 0; c < 128; ++c) table[c] = static_cast<unsigned char>(c % kFollowerBins);
        const char* byFrequency = "etaoinshrdlcumwfgypbvkjxqz";
        for (unsigned rank = 0; byFrequency[rank] != '\0'; ++rank) {
            table[static_cast<unsigned char>(byFrequency[rank])] = static_cast<unsigned char>(rank % kFollowerBins);
        }
        return table;
    }();
    return code < 128 ? ascii[code] : static_cast<unsigned>(code % kFollowerBins);
}

// Letters, marks and digits: the units of a word term. Punctuation is a word character
// of the layout as well, but ends a word term, so that "kernel," holds the word kernel.
bool isWordTermUnit(uint64_t code) {
    if (code < 0x80) return (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z');
    const Xapian::Unicode::category category = Xapian::Unicode::get_category(static_cast<unsigned>(code));
    return category >= Xapian::Unicode::UPPERCASE_LETTER && category <= Xapian::Unicode::OTHER_NUMBER;
}

// The word term of these bytes of units, or empty where none is kept (nor may a term
// pass the library's limit).
std::string wordTerm(const std::string& prefix, const char* units, size_t bytes, size_t count) {
    if (count < kMinWordUnits || bytes > kMaxWordBytes || prefix.size() + 1 + bytes > kMaxTermBytes) {
        return std::string();
    }
    std::string term;
    term.reserve(prefix.size() + 1 + bytes);
    term += prefix;
    term += kWordMark;
    term.append(units, bytes);
    return term;
}

// Lower-cased ASCII word characters; 0 marks a unit that gets no term.
std::array<char, 128> makeAsciiTable() {
    std::array<char, 128> table{};
    for (int c = 0; c < 128; ++c) {
        std::string lowered;
        if (normalizeWordStr(std::string(1, static_cast<char>(c)), lowered) == kOk && lowered.size() == 1) {
            table[c] = lowered[0];
        }
    }
    return table;
}

// Appends the unit's lower-cased form, the one the per-character layout makes its term
// from; false, and nothing appended, for a unit that gets no term there.
bool appendUnit(char16_t unit, std::string& out) {
    if (unit < 0x80) {
        static const std::array<char, 128> ascii = makeAsciiTable();
        const char c = ascii[unit];
        if (c == 0) return false;
        out += c;
        return true;
    }
    std::string lowered;
    if (normalizeWordStr(wideToUtf8(std::u16string(1, unit)), lowered) != kOk || lowered.empty()) return false;
    out += lowered;
    return true;
}

// The code point of the well-formed UTF-8 character at begin..end, as appendUnit wrote it.
uint64_t codePointOf(const std::string& sequence, size_t begin, size_t end) {
    static const unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint64_t code = static_cast<unsigned char>(sequence[begin]) & leadMask[end - begin];
    for (size_t i = begin + 1; i < end; ++i) code = code << 6 | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    return code;
}

// The slot value: for each gram field of the document its prefix and its sequence,
// each preceded by its length as a base-128 number.
void appendLength(std::string& out, size_t length) {
    while (length >= 0x80) {
        out += static_cast<char>(0x80 | (length & 0x7F));
        length >>= 7;
    }
    out += static_cast<char>(length);
}

bool readNumber(const char*& at, const char* end, size_t& number) {
    number = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(*at++);
        number |= static_cast<size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return true;
    }
    return false;
}

// A length of what follows, which must fit before end.
bool readLength(const char*& at, const char* end, size_t& length) {
    return readNumber(at, end, length) && length <= static_cast<size_t>(end - at);
}

struct Entry {
    const char* prefix = nullptr;
    size_t prefixSize = 0;
    const char* sequence = nullptr;  // as stored: packed or not
    size_t sequenceSize = 0;
};

// A long sequence is stored packed: this byte, the sequence's length as a base-128
// number and the sequence as one LZ4 block. No sequence begins with the byte (UTF-8 never
// holds it; kSpace and kHole lie above it), so entries stored as they stand, as every
// entry was before, read as before. Bodies shrink to about half, and reading one back
// costs a small part of a candidate's look at its sequence.
constexpr char kPacked = '\xfd';
// Shorter sequences gain too little to pay for the unpacking.
constexpr size_t kPackFrom = 128;
// The high-compression packer: mail bodies come out some 8 % smaller than from the fast
// one, for some 12 us more per kilobyte, spent by the builders; its blocks unpack as fast.
constexpr int kPackLevel = 4;

// Packs sequence into out's room; the bytes written, 0 when it does not fit. Each thread
// keeps one packer state (some 256 KiB), made ready again for every sequence.
int packSequence(const std::string& sequence, char* out, int room) {
    thread_local std::vector<char> state(static_cast<size_t>(LZ4_sizeofStateHC()));
    thread_local LZ4_streamHC_t* stream = LZ4_initStreamHC(state.data(), state.size());
    if (!stream) return 0;
    LZ4_resetStreamHC_fast(stream, kPackLevel);
    return LZ4_compress_HC_continue(stream, sequence.data(), out, static_cast<int>(sequence.size()), room);
}

void appendStoredSequence(std::string& out, const std::string& sequence, bool pack) {
    if (pack && sequence.size() >= kPackFrom && sequence.size() <= static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
        std::string packed(1, kPacked);
        appendLength(packed, sequence.size());
        const size_t head = packed.size();
        packed.resize(head + static_cast<size_t>(LZ4_compressBound(static_cast<int>(sequence.size()))));
        const int bytes = packSequence(sequence, &packed[head], static_cast<int>(packed.size() - head));
        packed.resize(head + static_cast<size_t>(std::max(bytes, 0)));
        // Kept only where it spares an eighth at least.
        if (bytes > 0 && packed.size() <= sequence.size() - sequence.size() / 8) {
            appendLength(out, packed.size());
            out += packed;
            return;
        }
    }
    appendLength(out, sequence.size());
    out += sequence;
}

// The sequence of entry as it was written: in place, or unpacked into buffer. False for
// a damaged entry.
bool readSequence(const Entry& entry, std::string& buffer, std::string_view& sequence) {
    if (entry.sequenceSize == 0 || entry.sequence[0] != kPacked) {
        sequence = std::string_view(entry.sequence, entry.sequenceSize);
        return true;
    }
    const char* at = entry.sequence + 1;
    const char* end = entry.sequence + entry.sequenceSize;
    size_t size = 0;
    // LZ4 expands a block at most 255 times: a larger length is damage, not an allocation.
    if (!readNumber(at, end, size) || size / 255 > entry.sequenceSize || size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
        return false;
    }
    buffer.resize(size);
    const int bytes = LZ4_decompress_safe(at, &buffer[0], static_cast<int>(end - at), static_cast<int>(size));
    if (bytes < 0 || static_cast<size_t>(bytes) != size) return false;
    sequence = buffer;
    return true;
}

// Calls visit(entry) for each entry until it returns false; false for a damaged value.
template <typename Visit>
bool forEachEntry(const std::string& value, Visit visit) {
    const char* at = value.data();
    const char* end = at + value.size();
    while (at < end) {
        Entry entry;
        if (!readLength(at, end, entry.prefixSize)) return false;
        entry.prefix = at;
        at += entry.prefixSize;
        if (!readLength(at, end, entry.sequenceSize)) return false;
        entry.sequence = at;
        at += entry.sequenceSize;
        if (!visit(entry)) return true;
    }
    return true;
}

bool samePrefix(const Entry& entry, const std::string& prefix) {
    return entry.prefixSize == prefix.size() && std::memcmp(entry.prefix, prefix.data(), prefix.size()) == 0;
}

// The follower bin of what stands in sequence at at: a unit, or kEndBin.
unsigned followerBinAt(const std::string& sequence, size_t at) {
    if (at >= sequence.size()) return kEndBin;
    const unsigned char lead = static_cast<unsigned char>(sequence[at]);
    if (lead >= 0xFE) return kEndBin;  // kSpace, kHole
    const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return followerBin(codePointOf(sequence, at, std::min(at + bytes, sequence.size())));
}

// Adds the follower bins of term, where document holds it, to followers and takes the
// term out, so that adding it again sets the union rather than a sum.
void takeHeldWdf(Xapian::Document& document, const std::string& term, Xapian::termcount& followers) {
    Xapian::TermIterator it = document.termlist_begin();
    it.skip_to(term);
    if (it == document.termlist_end() || *it != term) return;
    followers |= followerBins(it.get_wdf());
    document.remove_term(term);
}

// Replaces the field's entry of the slot, or with append (another value of the field in
// the same record) extends it after a hole, so that no word spans the two.
void storeSequence(Xapian::Document& document, Xapian::valueno slot, const std::string& prefix,
                   const std::string& sequence, bool append, bool pack) {
    std::string value;
    std::string joined;
    std::string buffer;
    forEachEntry(document.get_value(slot), [&](const Entry& entry) {
        std::string_view held;
        if (!samePrefix(entry, prefix)) {
            appendLength(value, entry.prefixSize);
            value.append(entry.prefix, entry.prefixSize);
            appendLength(value, entry.sequenceSize);
            value.append(entry.sequence, entry.sequenceSize);
        } else if (append && readSequence(entry, buffer, held)) {
            joined.assign(held.data(), held.size());
            joined += kHole;
        }
        return true;
    });
    joined += sequence;
    appendLength(value, prefix.size());
    value += prefix;
    appendStoredSequence(value, joined, pack);
    document.add_value(slot, value);
}

// Whether the patterns stand in sequence in this order with only spaces between them.
// Units are UTF-8 and never hold the space or hole byte, so a match of the first
// pattern starts at a unit, and each later one must follow right after the spaces.
bool holdsPhrase(const char* sequence, size_t size, const std::vector<std::string>& patterns) {
    const char* end = sequence + size;
    const std::string& first = patterns.front();
    for (const char* at = sequence; at < end;) {
        const char* found = findBytes(at, static_cast<size_t>(end - at), first.data(), first.size());
        if (!found) return false;
        const char* next = found + first.size();
        size_t w = 1;
        for (; w < patterns.size(); ++w) {
            while (next < end && *next == kSpace) ++next;
            const std::string& pattern = patterns[w];
            if (static_cast<size_t>(end - next) < pattern.size() || std::memcmp(next, pattern.data(), pattern.size()) != 0) {
                break;
            }
            next += pattern.size();
        }
        if (w == patterns.size()) return true;
        at = found + 1;
    }
    return false;
}

// A gram that a document's field must hold for the patterns to stand in it, and what
// its wdf must then say follows it somewhere: every bin of all, and one of any (0: no
// demand).
struct GramTest {
    std::string term;
    Xapian::termcount all = 0;
    Xapian::termcount any = 0;
};

bool followersAllow(Xapian::termcount wdf, const GramTest& test) {
    const Xapian::termcount bins = followerBins(wdf);
    return (bins & test.all) == test.all && (test.any == 0 || (bins & test.any) != 0);
}

// A field whose stored sequence a SequenceCheck may read.
struct CheckedField {
    Xapian::valueno slot;
    std::string prefix;
    // Terms of which any shows that the field holds the patterns.
    std::vector<std::string> sureTerms;
    // More such terms, too common to be asked one by one: their documents are gathered
    // when the check starts.
    std::vector<std::string> sureGrams;
    // Grams that the field holds whenever it holds the patterns, with what follows them
    // there: a document that fails one of them is not read. Those that the query beside
    // the check demands already are here only for what follows them.
    std::vector<GramTest> gramTests;
};

// Confirms the candidates of a word: the documents in which one of the fields holds
// the word's bytes in its stored sequence, or, given several patterns, holds them as a
// phrase. Placed in an AND beside the words' terms, with an estimate above theirs, so
// that the matcher asks it only about documents that hold them. A document that holds
// one field's word term, or that of a longer word that begins with it (sureTerms), holds
// its bytes: it is taken without reading a sequence. So is a document that another field
// has confirmed already: for a word sought in several fields, the check asks the sure
// terms of all first, and reads a field's sequence only while none has matched and only
// where the field holds all the word's grams.
class SequenceCheck : public Xapian::PostingSource {
public:
    SequenceCheck(std::vector<CheckedField> fields, std::vector<std::string> patterns)
        : m_fields(std::move(fields)), m_patterns(std::move(patterns)) {}

    Xapian::PostingSource* clone() const override { return new SequenceCheck(m_fields, m_patterns); }

    void init(const Xapian::Database& db) override {
        m_streams.clear();
        m_withSequence = 0;
        Xapian::doccount withAny = 0;
        for (const CheckedField& field : m_fields) {
            Stream stream;
            stream.values = db.valuestream_begin(field.slot);
            // Walked by skip_to only: a posting list that had a deletion reads fine that way.
            for (const std::string& term : field.sureTerms) stream.sure.push_back(db.postlist_begin(term));
            gatherDocuments(db, field.sureGrams, stream.sureDocuments);
            for (const GramTest& test : field.gramTests) {
                // A gram that every document holds tells nothing but what follows it.
                if (test.all == 0 && test.any == 0 && db.get_termfreq(test.term) >= db.get_doccount()) continue;
                stream.grams.push_back(db.postlist_begin(test.term));
                stream.tests.push_back(test);
            }
            const Xapian::doccount withSequence = db.get_value_freq(field.slot);
            m_withSequence = std::max(m_withSequence, withSequence);
            withAny += withSequence;
            m_streams.push_back(std::move(stream));
        }
        m_withAny = std::min(withAny, db.get_doccount());
        m_current = 0;
        m_failedCheck = false;
        m_atEnd = false;
    }

    // Any document with a sequence may fail the test.
    Xapian::doccount get_termfreq_min() const override { return 0; }
    Xapian::doccount get_termfreq_est() const override { return m_withSequence; }
    Xapian::doccount get_termfreq_max() const override { return m_withAny; }

    void next(double) override {
        m_failedCheck = false;
        advanceFrom(m_current + 1);
    }

    void skip_to(Xapian::docid id, double) override {
        if (m_failedCheck) {
            m_failedCheck = false;
            advanceFrom(std::max(id, m_current + 1));
        } else if (id > m_current) {
            advanceFrom(id);
        }
    }

    bool check(Xapian::docid id, double) override {
        m_current = id;
        // Without a match the position is undetermined: the next move goes past id.
        m_failedCheck = !passes(id);
        return !m_failedCheck;
    }

    bool at_end() const override { return m_atEnd; }
    Xapian::docid get_docid() const override { return m_current; }

    std::string get_description() const override {
        std::string fields;
        for (const CheckedField& field : m_fields) fields += (fields.empty() ? "" : ",") + field.prefix;
        return "SequenceCheck(" + fields + ")";
    }

private:
    struct Stream {
        Xapian::ValueIterator values;
        std::vector<Xapian::PostingIterator> sure;
        std::vector<bool> sureDocuments;  // by docid: those of the sure grams
        std::vector<Xapian::PostingIterator> grams;
        std::vector<GramTest> tests;  // of grams, in their order
    };

    // Moves to the first document from id on that passes.
    void advanceFrom(Xapian::docid id) {
        for (;;) {
            Xapian::docid next = 0;
            for (Stream& stream : m_streams) {
                if (valueFrom(stream, id) && (next == 0 || stream.values.get_docid() < next)) {
                    next = stream.values.get_docid();
                }
            }
            if (next == 0) break;
            if (passes(next)) {
                m_current = next;
                return;
            }
            id = next + 1;
        }
        m_atEnd = true;
    }

    bool passes(Xapian::docid id) {
        for (Stream& stream : m_streams) {
            if (holdsAny(stream.sure, id)) return true;
            if (id < stream.sureDocuments.size() && stream.sureDocuments[id]) return true;
        }
        for (size_t i = 0; i < m_streams.size(); ++i) {
            Stream& stream = m_streams[i];
            if (passesGrams(stream, id) && valueAt(stream, id) && holdsPattern(m_fields[i].prefix, *stream.values)) {
                return true;
            }
        }
        return false;
    }

    static void gatherDocuments(const Xapian::Database& db, const std::vector<std::string>& terms,
                                std::vector<bool>& documents) {
        documents.clear();
        if (terms.empty()) return;
        documents.resize(static_cast<size_t>(db.get_lastdocid()) + 1);
        for (const std::string& term : terms) {
            // Walked by skip_to only, as above.
            Xapian::PostingIterator it = db.postlist_begin(term);
            for (; it != db.postlist_end(term); it.skip_to(*it + 1)) {
                if (*it < documents.size()) documents[*it] = true;
            }
        }
    }

    // Moves the sequences to the first document from id on that has one.
    static bool valueFrom(Stream& stream, Xapian::docid id) {
        if (stream.values == Xapian::ValueIterator()) return false;
        if (stream.values.get_docid() < id) stream.values.skip_to(id);
        return stream.values != Xapian::ValueIterator();
    }

    static bool valueAt(Stream& stream, Xapian::docid id) {
        return valueFrom(stream, id) && stream.values.get_docid() == id;
    }

    static bool holds(Xapian::PostingIterator& postings, Xapian::docid id) {
        if (postings == Xapian::PostingIterator()) return false;
        if (*postings < id) postings.skip_to(id);
        return postings != Xapian::PostingIterator() && *postings == id;
    }

    static bool holdsAny(std::vector<Xapian::PostingIterator>& lists, Xapian::docid id) {
        for (Xapian::PostingIterator& postings : lists) {
            if (holds(postings, id)) return true;
        }
        return false;
    }

    static bool passesGrams(Stream& stream, Xapian::docid id) {
        for (size_t g = 0; g < stream.grams.size(); ++g) {
            Xapian::PostingIterator& postings = stream.grams[g];
            if (!holds(postings, id) || !followersAllow(postings.get_wdf(), stream.tests[g])) return false;
        }
        return true;
    }

    bool holdsPattern(const std::string& prefix, const std::string& value) {
        bool found = false;
        forEachEntry(value, [&](const Entry& entry) {
            if (!samePrefix(entry, prefix)) return true;
            std::string_view sequence;
            if (!readSequence(entry, m_unpacked, sequence)) return false;
            found = m_patterns.size() == 1
                        ? findBytes(sequence.data(), sequence.size(), m_patterns[0].data(), m_patterns[0].size()) != nullptr
                        : holdsPhrase(sequence.data(), sequence.size(), m_patterns);
            return false;
        });
        return found;
    }

    std::vector<CheckedField> m_fields;
    std::vector<std::string> m_patterns;
    std::vector<Stream> m_streams;  // one for each field, in their order
    Xapian::docid m_current = 0;
    bool m_failedCheck = false;  // check() said no to m_current
    bool m_atEnd = false;
    Xapian::doccount m_withSequence = 0;  // by the field with the most
    Xapian::doccount m_withAny = 0;
    std::string m_unpacked;  // the last packed sequence read
};

// The bytes of a query word as the sequence holds them; false for a word with a unit
// that gets no term, which no document holds.
bool wordPattern(const std::u16string& word, std::string& pattern, std::vector<size_t>& starts) {
    pattern.clear();
    starts.clear();
    for (char16_t unit : word) {
        starts.push_back(pattern.size());
        if (!appendUnit(unit, pattern)) return false;
    }
    starts.push_back(pattern.size());
    return true;
}

}  // namespace

TermLayout stampedTermLayout(const Xapian::Database& db) {
    TermLayout layout = TermLayout::kChar;
    parseTermLayout(db.get_metadata(kTermLayoutKey), layout);
    return layout;
}

bool hasTermLayoutStamp(const Xapian::Database& db) { return !db.get_metadata(kTermLayoutKey).empty(); }

bool hasWordTerms(const Xapian::Database& db) { return db.get_metadata(kWordTermsKey) == kWordTermsStamp; }

bool usesNgramTerms(const std::string& prefix) {
    return prefix.size() + kGramUnits * kMaxUnitBytes <= kMaxTermBytes;
}

void addNgramFieldTerms(Xapian::Document& document, const std::string& prefix, const std::string& maskedText,
                        const NgramWriting& writing) {
    const bool wordTerms = writing.wordTerms;
    const bool followers = writing.followers;
    const std::shared_ptr<const WordSegmenter> segmenter = getWordSegmenter();
    const std::u16string units = utf8ToWide(maskedText);
    std::string sequence;
    sequence.reserve(units.size() + units.size() / 4);
    // Each gram as a number (its units' code points, 21 bits each; no unit is U+0000, so
    // a triple's number is above every single unit's) with where it begins and ends in
    // sequence: sorted numbers give each term once, cheaply.
    struct Gram {
        uint64_t key;
        uint32_t begin;
        uint32_t end;
    };
    std::vector<Gram> grams;
    grams.reserve(2 * units.size());
    std::array<uint32_t, kGramUnits> begins{};  // of the last units of the current run
    uint64_t recent = 0;                         // their code points
    size_t run = 0;
    // The words of the word terms: runs of letters and digits.
    struct Word {
        uint32_t begin;
        uint32_t end;
        size_t units;
    };
    std::vector<Word> words;
    Word word{0, 0, 0};
    auto endWord = [&](size_t end) {
        if (word.units > 0) {
            word.end = static_cast<uint32_t>(end);
            if (word.units >= kMinWordUnits && end - word.begin <= kMaxWordBytes) words.push_back(word);
        }
        word.units = 0;
    };
    for (char16_t unit : units) {
        if (segmenter->isDropped(unit)) continue;
        const uint32_t begin = static_cast<uint32_t>(sequence.size());
        if (unit == kMaskedSpace || !appendUnit(unit, sequence)) {
            endWord(begin);
            sequence += unit == kMaskedSpace ? kSpace : kHole;
            run = 0;
            continue;
        }
        const uint32_t end = static_cast<uint32_t>(sequence.size());
        const uint64_t code = codePointOf(sequence, begin, end);
        if (wordTerms) {
            if (!isWordTermUnit(code)) {
                endWord(begin);
            } else if (word.units++ == 0) {
                word.begin = begin;
            }
        }
        recent = ((recent << 21) | code) & ((uint64_t{1} << 63) - 1);
        grams.push_back({code, begin, end});
        begins[run % kGramUnits] = begin;
        ++run;
        if (run >= kGramUnits) grams.push_back({recent, begins[run % kGramUnits], end});
    }
    endWord(sequence.size());
    std::sort(grams.begin(), grams.end(), [](const Gram& a, const Gram& b) { return a.key < b.key; });
    // A field given twice keeps the union of what follows its grams.
    Xapian::TermIterator held = document.termlist_begin();
    held.skip_to(prefix);
    const bool merge = held != document.termlist_end() && (*held).compare(0, prefix.size(), prefix) == 0;
    std::string term = prefix;
    for (size_t i = 0; i < grams.size();) {
        Xapian::termcount after = 0;
        size_t same = i;
        for (; same < grams.size() && grams[same].key == grams[i].key; ++same) {
            if (followers) after |= Xapian::termcount{1} << followerBinAt(sequence, grams[same].end);
        }
        term.resize(prefix.size());
        term.append(sequence, grams[i].begin, grams[i].end - grams[i].begin);
        if (merge) takeHeldWdf(document, term, after);
        document.add_term(term, followers ? followerWdf(after) : 0);
        i = same;
    }
    auto bytesOf = [&](const Word& w) { return std::string_view(sequence).substr(w.begin, w.end - w.begin); };
    std::sort(words.begin(), words.end(), [&](const Word& a, const Word& b) { return bytesOf(a) < bytesOf(b); });
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && bytesOf(words[i]) == bytesOf(words[i - 1])) continue;
        const std::string term = wordTerm(prefix, sequence.data() + words[i].begin, bytesOf(words[i]).size(),
                                          words[i].units);
        if (!term.empty()) document.add_boolean_term(term);
    }
    storeSequence(document, sequenceSlotOf(prefix, wordTerms), prefix, sequence, merge, writing.packed);
}

namespace {

// A query word in one field: either a condition that answers it alone (exact), or the
// terms of its grams that select candidates and the field for the check that confirms
// them.
struct FieldWord {
    bool exact = false;
    Xapian::Query condition;  // when exact
    std::string pattern;
    std::vector<std::string> cover;  // the grams that select candidates
    std::vector<std::string> rest;   // the word's other grams
    std::vector<GramTest> tests;     // of cover and rest: what follows them in the word
    CheckedField field;              // without gramTests
};

// Adds the terms from begin on that begin with begin and hold pattern after their prefix
// and mark, as far as the first kMaxScannedTerms reach and sure holds fewer than limit.
void addTermsHolding(const Xapian::Database& db, const std::string& begin, size_t prefixBytes,
                     const std::string& pattern, size_t limit, std::vector<std::string>& sure) {
    size_t scanned = 0;
    for (Xapian::TermIterator it = db.allterms_begin(begin);
         it != db.allterms_end(begin) && scanned < kMaxScannedTerms && sure.size() < limit; ++it, ++scanned) {
        const std::string term = *it;
        if (term.size() <= prefixBytes + 1) continue;
        if (findBytes(term.data() + prefixBytes + 1, term.size() - prefixBytes - 1, pattern.data(), pattern.size()) ==
            nullptr) {
            continue;
        }
        if (std::find(sure.begin(), sure.end(), term) == sure.end()) sure.push_back(term);
    }
}

// The terms of the field that begin with a word of two units: all of them triples that
// stand in the sequence with the word at their head (no field name of a table begins
// another's, which the schema refuses, so no other field's terms begin so). False when
// they are more than kMaxScannedTerms, which are taken all the same.
bool termsBeginningWith(const Xapian::Database& db, const std::string& begin, std::vector<std::string>& found) {
    for (Xapian::TermIterator it = db.allterms_begin(begin); it != db.allterms_end(begin); ++it) {
        if (found.size() >= kMaxScannedTerms) return false;
        found.push_back(*it);
    }
    return true;
}

FieldWord fieldWord(const std::string& prefix, const std::u16string& word, const NgramQueryContext& context) {
    const LeafTerms& terms = context.terms;
    const bool wordTerms = context.wordTerms;
    const std::vector<std::u16string>& queryWords = context.queryWords;
    FieldWord result;
    std::vector<size_t> starts;
    // A unit without a term stands in no document as a word character.
    if (!wordPattern(word, result.pattern, starts)) {
        result.exact = true;
        result.condition = Xapian::Query(prefix + kHole);
        return result;
    }
    const std::string& pattern = result.pattern;
    const size_t n = word.size();
    if (n == 1 || n == kGramUnits) {
        result.exact = true;
        result.condition = terms(prefix + pattern);
        return result;
    }

    // The grams that select candidates cover every unit of the word: each third triple and
    // the last (a word of two units: both). The others are asked only of a candidate that
    // no word term confirms, before its sequence is read.
    std::set<std::string> cover;
    std::set<std::string> rest;
    std::map<std::string, Xapian::termcount> followers;  // of each gram, by the units after it
    const size_t units = n < kGramUnits ? 1 : kGramUnits;
    const size_t last = n - units;
    for (size_t i = 0; i <= last; ++i) {
        std::string gram = prefix + pattern.substr(starts[i], starts[i + units] - starts[i]);
        Xapian::termcount& after = followers[gram];
        if (i < last) after |= Xapian::termcount{1} << followerBin(codePointOf(pattern, starts[i + units], starts[i + units + 1]));
        (n < kGramUnits || i % kGramUnits == 0 || i == last ? cover : rest).insert(std::move(gram));
    }
    for (const std::string& gram : cover) rest.erase(gram);
    result.cover.assign(cover.begin(), cover.end());
    result.rest.assign(rest.begin(), rest.end());
    result.field.slot = sequenceSlotOf(prefix, wordTerms);
    result.field.prefix = prefix;
    if (n == 2) {
        // A document holds a word of two units where the word and a third unit make a
        // triple, else only before a space, a hole or the end: where every such triple is
        // known, the others must have the second unit followed so somewhere.
        const std::string second = prefix + pattern.substr(starts[1]);
        if (termsBeginningWith(terms.database(), prefix + pattern, result.field.sureGrams)) {
            followers[second] |= Xapian::termcount{1} << kEndBin;
        }
    }
    for (const auto& [gram, after] : followers) result.tests.push_back(GramTest{gram, after, 0});
    if (wordTerms) {
        bool whole = true;
        for (size_t i = 0; i < n && whole; ++i) whole = isWordTermUnit(codePointOf(pattern, starts[i], starts[i + 1]));
        const std::string own = whole ? wordTerm(prefix, pattern.data(), pattern.size(), n) : std::string();
        // The word's own term, and those of longer words that begin with it, as far as
        // the first few reach: every word term holding the word would do.
        if (!own.empty()) {
            const Xapian::Database& db = terms.database();
            std::vector<std::string>& sure = result.field.sureTerms;
            for (Xapian::TermIterator it = db.allterms_begin(own); it != db.allterms_end(own) && sure.size() < kMaxSureTerms;
                 ++it) {
                sure.push_back(*it);
            }
            // So do the words of the other words of the query that hold this one further
            // in: for "device tree", "devicetree" confirms tree without a read. Two words
            // sought together are often the parts of one compound.
            // Only words with a term of their own: the range of a shorter one is too wide.
            const size_t limit = sure.size() + kMaxSureTerms;
            for (const std::u16string& other : queryWords) {
                std::string otherPattern;
                std::vector<size_t> otherStarts;
                if (other == word || !wordPattern(other, otherPattern, otherStarts)) continue;
                bool otherWhole = true;
                for (size_t i = 0; i + 1 < otherStarts.size() && otherWhole; ++i) {
                    otherWhole = isWordTermUnit(codePointOf(otherPattern, otherStarts[i], otherStarts[i + 1]));
                }
                const std::string begin =
                    otherWhole ? wordTerm(prefix, otherPattern.data(), otherPattern.size(), other.size()) : std::string();
                if (!begin.empty()) addTermsHolding(db, begin, prefix.size(), pattern, limit, sure);
            }
        }
    }
    return result;
}

Xapian::Query allOf(const std::vector<std::string>& grams, const LeafTerms& terms) {
    std::vector<Xapian::Query> parts;
    for (const std::string& gram : grams) parts.push_back(terms(gram));
    return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
}

}  // namespace

Xapian::Query ngramWordQuery(const std::string& prefix, const std::u16string& word, const NgramQueryContext& context) {
    FieldWord fw = fieldWord(prefix, word, context);
    if (fw.exact) return fw.condition;
    Xapian::Query grams = allOf(fw.cover, context.terms);
    // The AND demands the cover already: only what follows them is asked.
    for (GramTest& test : fw.tests) {
        const bool covered = std::binary_search(fw.cover.begin(), fw.cover.end(), test.term);
        if (!covered || test.all != 0) fw.field.gramTests.push_back(std::move(test));
    }
    Xapian::Query check((new SequenceCheck({std::move(fw.field)}, {fw.pattern}))->release());
    return Xapian::Query(Xapian::Query::OP_AND, grams, check);
}

Xapian::Query ngramAnyFieldWordQuery(const std::vector<std::string>& prefixes, const std::u16string& word,
                                     const NgramQueryContext& context) {
    std::vector<Xapian::Query> answered;
    std::vector<Xapian::Query> candidates;
    std::vector<CheckedField> fields;
    std::string pattern;
    for (const std::string& prefix : prefixes) {
        FieldWord fw = fieldWord(prefix, word, context);
        if (fw.exact) {
            answered.push_back(fw.condition);
            continue;
        }
        candidates.push_back(allOf(fw.cover, context.terms));
        // A candidate may come from another field: this one's grams are all asked.
        fw.field.gramTests = std::move(fw.tests);
        fields.push_back(std::move(fw.field));
        pattern = fw.pattern;
    }
    if (!fields.empty()) {
        Xapian::Query check((new SequenceCheck(std::move(fields), {pattern}))->release());
        answered.emplace_back(Xapian::Query::OP_AND, Xapian::Query(Xapian::Query::OP_OR, candidates.begin(), candidates.end()),
                              check);
    }
    return Xapian::Query(Xapian::Query::OP_OR, answered.begin(), answered.end());
}

Xapian::Query ngramPhraseQuery(const std::string& prefix, const std::vector<std::u16string>& words,
                               const NgramQueryContext& context) {
    std::vector<Xapian::Query> parts;
    std::vector<std::string> patterns;
    std::vector<std::string> lastGrams;  // of each word
    std::string pattern;
    std::vector<size_t> starts;
    for (const std::u16string& word : words) {
        if (!wordPattern(word, pattern, starts)) return Xapian::Query(prefix + kHole);
        // Each word's own condition selects the candidates; the sequence decides.
        parts.push_back(ngramWordQuery(prefix, word, context));
        patterns.push_back(pattern);
        const size_t n = word.size();
        const size_t first = n < kGramUnits ? n - 1 : n - kGramUnits;
        lastGrams.push_back(prefix + pattern.substr(starts[first]));
    }
    // Each word but the last is followed by a space or, across a line end, by the next
    // word's first unit.
    CheckedField field{sequenceSlotOf(prefix, context.wordTerms), prefix, {}, {}, {}};
    for (size_t w = 0; w + 1 < patterns.size(); ++w) {
        const std::string& next = patterns[w + 1];
        const unsigned char lead = static_cast<unsigned char>(next[0]);
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const Xapian::termcount any = Xapian::termcount{1} << kEndBin |
                                      Xapian::termcount{1} << followerBin(codePointOf(next, 0, std::min(bytes, next.size())));
        field.gramTests.push_back(GramTest{lastGrams[w], 0, any});
    }
    parts.emplace_back((new SequenceCheck({std::move(field)}, std::move(patterns)))->release());
    return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
}
