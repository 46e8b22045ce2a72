// The documents of a batch's inserts, built ahead by an engine's pool while the writer
// applies the batch in its order. The writer takes each document when its task comes up;
// one that no pool thread has started yet it builds itself, so it never waits behind a
// queue, and without a pool it builds every one as before. Term generation is most of a
// batch's work and needs nothing of the database, so it is what leaves the writer.
//
// Threads: constructed, used and destroyed on the writer's thread; the pool's threads
// only fill slots. The destructor waits until no pool job touches the batch any more.
#ifndef QUARNIX_ACCOUNT_INSERT_DOCUMENTS_H
#define QUARNIX_ACCOUNT_INSERT_DOCUMENTS_H

#include <xapian.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/records.h"

namespace NOsAbstract {
class WorkPool;
}  // namespace NOsAbstract

class FieldWriter;
class FTTask;

class InsertDocuments {
public:
    // builders[0] is the writer's; builders[k] is used by the pool's thread k alone. The
    // tasks and builders must outlive this; pool may be null. sortBuckets: whether the
    // documents get the bucket terms of their sort fields.
    InsertDocuments(const std::vector<FTTask*>& tasks, const std::vector<FieldWriter*>& builders,
                    NOsAbstract::WorkPool* pool, bool sortBuckets);
    ~InsertDocuments();
    InsertDocuments(const InsertDocuments&) = delete;
    InsertDocuments& operator=(const InsertDocuments&) = delete;

    // Requires tasks[index] an insert, taken once. Points document at its document, which
    // stays here until the batch's documents are freed (by a pool thread, while the writer
    // commits); true when a field gave it a term or a value. Throws what building it threw.
    bool take(size_t index, Xapian::Document*& document);

    // The document an insert of fields into table tableName makes, ready to be added (see
    // FieldWriter::finishInsert); true when a field gave it a term or a value.
    static bool build(FieldWriter& writer, const std::string& tableName, const std::list<FTField>& fields,
                      bool sortBuckets, Xapian::Document& document);

private:
    enum State : int { kFree, kBuilding, kReady };
    struct Slot {
        std::atomic<int> state{kFree};
        // Written by the thread that moved state to kBuilding, read after kReady.
        Xapian::Document document;
        bool indexed = false;
        std::exception_ptr error;
    };

    // Builds slot index with writer; state must be kBuilding, and is kReady after.
    void fill(size_t index, FieldWriter& writer);
    // A pool job: claims the inserts in order until none is left or the batch is done.
    void help(int thread);

    const std::vector<FTTask*>& m_tasks;
    const std::vector<FieldWriter*>& m_builders;
    NOsAbstract::WorkPool* m_pool;
    const bool m_sortBuckets;
    std::unique_ptr<Slot[]> m_slots;  // one per task; only inserts' are used
    std::vector<size_t> m_inserts;    // the inserts' task indexes, in order
    std::atomic<size_t> m_nextClaim{0};  // into m_inserts, for the pool's jobs
    std::atomic<bool> m_closing{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;  // a slot became ready, or a job left
    int m_jobs = 0;                     // guarded by m_mutex: pool jobs not yet left
};

#endif
