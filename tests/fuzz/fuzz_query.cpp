// Query trees decoded from the input, searched on a small index through the public
// interface: every call returns 0 or a code of the error table, never more hits than the
// top asked for, only records that exist, and the same answer twice.
#include <memory>
#include <set>

#include "e2e/e2e_fixture.h"
#include "fuzz/fuzz_target.h"

namespace {

// Hands out the input byte by byte and yields 0 once it is used up, so a short input still decodes
// into a complete query.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}
    uint8_t byte() { return m_at == m_end ? 0 : *m_at++; }
    template <size_t N>
    const char* pick(const char* const (&choices)[N]) {
        // The modulo maps every byte to a valid entry, so no input has to be rejected.
        return choices[byte() % N];
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
};

const char* const kFields[] = {"id", "subject", "kind", "date", "data", "body", "sender", "nofield", ""};
const char* const kValues[] = {"m1", "m2", "rec", "hello", "world", "hello world", "20240102", "", " ", "*", "\xe4\xbd\xa0\xe5\xa5\xbd",
                               "a\"b", "(", "m", "2024"};
// The repeated entry makes three of five remainders choose mail, the table that the engine fills.
const char* const kTables[] = {"mail", "mail", "mail", "contact", "none"};

// Holds six mail records, m1 to m6, and their ids, against which hits are compared. The
// constructor returns only after the records are applied and counted, so a later search cannot
// race with the inserts.
struct Engine {
    Engine() {
        const std::string root = fuzz::scratchDir() + "/engine";
        e2e::Settings settings;
        settings.wait = false;
        e2e::writeConf(root, settings);
        index = std::make_unique<QuarnIndex>(e2e::accounts({{"a1", root + "/a1"}}));
        fuzz::require(index->init(e2e::w(root), 0) == 0, "the engine does not start");
        fuzz::require(testsupport::waitUntil([&] { return index->isReady(); }, std::chrono::seconds(30)), "not ready");
        const char* subjects[] = {"hello world", "hello", "world peace", "\xe4\xbd\xa0\xe5\xa5\xbd", "rec", "m1 m2"};
        for (int i = 0; i < 6; ++i) {
            const std::string id = "m" + std::to_string(i + 1);
            index->insert(e2e::w("a1"), e2e::w("mail"), e2e::mail(id, subjects[i], id, "2024010" + std::to_string(i)));
            records.insert(id);
        }
        fuzz::require(index->waitUntilApplied(30000), "the records are not applied");
        fuzz::require(e2e::allMail(*index, "a1").size() == records.size(), "the index does not hold the records");
    }
    std::unique_ptr<QuarnIndex> index;
    std::set<std::string> records;
};

// One shape byte decides operator, leaf and field. Shape 13 gives operator 5 (13 % 7 is 6) and an
// inner node without a field; shape 1 gives operator 1 with a field. Field and value are drawn
// even if the node drops them.
QuarnQuerySyntax decodeTree(Input& in, int depth) {
    const uint8_t shape = in.byte();
    const QuerySyntaxOp op = static_cast<QuerySyntaxOp>(shape % 7 == 6 ? 5 : shape % 2);
    const QuarnField field(e2e::w(in.pick(kFields)), e2e::w(in.pick(kValues)));
    // Depth 4 forces a leaf; with at most three children per node a tree stays within 1 + 3 + 9 +
    // 27 + 81 = 121 nodes. An exhausted input reads shape 0, also a leaf.
    if (depth >= 4 || shape % 3 == 0) return QuarnQuerySyntax(field);
    QuarnQuerySyntax node = shape % 5 == 1 ? QuarnQuerySyntax(op, field) : QuarnQuerySyntax(op);
    const int children = in.byte() % 4;
    for (int i = 0; i < children; ++i) node.addQuarnQuerySyntax(decodeTree(in, depth + 1));
    return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and shared by all later ones, since starting an index for each
    // would be slow.
    static Engine engine;
    Input in(data, size);
    const std::string table = in.pick(kTables);
    QuarnQuery query(decodeTree(in, 0));
    // Bit 0 adds a sort field, bit 1 sets its flag and counts only together with bit 0, bit 2 adds
    // a range whose bounds may be in either order.
    const uint8_t extras = in.byte();
    if (extras & 1) query.setSortField(QuarnQrySrtFld(e2e::w(in.pick(kFields)), (extras & 2) != 0));
    if (extras & 4)
        query.setRangeField(QuarnQryRngFld(e2e::w(in.pick(kFields)), e2e::w(in.pick(kValues)), e2e::w(in.pick(kValues))));
    const int tops[] = {100, 1, 3, 0, -1, 100000};
    const int top = tops[in.byte() % 6];
    query.setTop(top);

    QuarnHits first, second;
    const int rc = engine.index->search(e2e::w("a1"), e2e::w(table), query, first);
    fuzz::require(rc == 0 || (rc < 0 && GetErrorMessageUtf8(rc) != nullptr), "a code outside the error table");
    fuzz::require(engine.index->search(e2e::w("a1"), e2e::w(table), query, second) == rc, "a second search differs");
    if (rc != 0) return 0;
    // Top 0 allows success only without hits, and top -1 must be refused with an error, since no
    // hit count is that low.
    fuzz::require(first.size() <= top, "more hits than the top");
    fuzz::require(first.size() == second.size(), "a second search finds other records");
    for (int i = 0; i < first.size(); ++i) {
        const std::string text = testsupport::u8(first.getDocReturnData(i));
        fuzz::require(engine.records.count(text) == 1, "a hit that is no record");
        // Compared position by position, so records that tie must also keep their order between
        // the two searches.
        fuzz::require(text == testsupport::u8(second.getDocReturnData(i)), "a second search orders differently");
    }
    return 0;
}
