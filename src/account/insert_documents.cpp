#include "account/insert_documents.h"

#include <algorithm>
#include <utility>

#include "account/field_writer.h"
#include "os/work_pool.h"
#include "task/ft_task.h"
#include "task/task_log_format.h"

InsertDocuments::InsertDocuments(const std::vector<FTTask*>& tasks, const std::vector<FieldWriter*>& builders,
                                 NOsAbstract::WorkPool* pool, bool sortBuckets)
    : m_tasks(tasks), m_builders(builders), m_pool(pool), m_sortBuckets(sortBuckets), m_slots(new Slot[tasks.size()]) {
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i]->getOperation() == kOpInsert) m_inserts.push_back(i);
    }
    if (!pool || m_inserts.size() < 2) return;
    // The writer takes the first insert itself; more jobs than inserts would only idle.
    const int jobs = std::min(pool->size(), static_cast<int>(m_inserts.size()) - 1);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_jobs = jobs;
    }
    for (int i = 0; i < jobs; ++i) pool->post([this](int thread) { help(thread); });
}

InsertDocuments::~InsertDocuments() {
    m_closing.store(true);
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [this] { return m_jobs == 0; });
    }
    // A pool without threads (IndexThreads=1) would hold the job for ever.
    if (!m_pool || m_pool->size() == 0 || m_inserts.empty()) return;
    // Freeing a batch's documents (every term of every one) is a share of the writer's
    // time worth leaving to a pool thread, which does it while the writer commits. No
    // handle to them is left here: the job owns them alone.
    std::shared_ptr<Slot[]> slots(m_slots.release());
    m_pool->post([slots](int) {});
}

bool InsertDocuments::build(FieldWriter& writer, const std::string& tableName, const std::list<FTField>& fields,
                            bool sortBuckets, Xapian::Document& document) {
    bool indexed = false;
    for (const FTField& field : fields) {
        if (writer.write(document, tableName, field, FieldWriter::Mode::kInsert)) indexed = true;
    }
    if (indexed) writer.finishInsert(document, tableName, sortBuckets);
    return indexed;
}

void InsertDocuments::fill(size_t index, FieldWriter& writer) {
    Slot& slot = m_slots[index];
    try {
        slot.indexed = build(writer, m_tasks[index]->getTableName(), m_tasks[index]->getFields(), m_sortBuckets,
                             slot.document);
    } catch (...) {
        slot.error = std::current_exception();
    }
    slot.state.store(kReady, std::memory_order_release);
}

void InsertDocuments::help(int thread) {
    FieldWriter& writer = *m_builders[static_cast<size_t>(thread)];
    while (!m_closing.load()) {
        const size_t claim = m_nextClaim.fetch_add(1);
        if (claim >= m_inserts.size()) break;
        const size_t index = m_inserts[claim];
        int expected = kFree;
        // The writer got there first: it builds this one itself.
        if (!m_slots[index].state.compare_exchange_strong(expected, kBuilding)) continue;
        fill(index, writer);
        // Through the mutex, so that a writer about to wait cannot miss the change.
        { std::lock_guard<std::mutex> guard(m_mutex); }
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    --m_jobs;
    m_changed.notify_all();
}

bool InsertDocuments::take(size_t index, Xapian::Document*& document) {
    Slot& slot = m_slots[index];
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kBuilding)) {
        fill(index, *m_builders[0]);
    } else if (expected != kReady) {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [&slot] { return slot.state.load(std::memory_order_acquire) == kReady; });
    }
    if (slot.error) std::rethrow_exception(slot.error);
    document = &slot.document;
    return slot.indexed;
}
