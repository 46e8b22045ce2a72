// Task log: writing framed records and reading them back into tasks.
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "os/log.h"
#include "task/ft_data_file.h"
#include "task/task_log_format.h"
#include "task/task_log_scan.h"

using NOsAbstract::COSException;
using NOsAbstract::FileHandle;

using tasklog::isRecordMagic;
using tasklog::lacksRequiredFields;

namespace {

// Slept after each block that writeTasks writes, so a batch of three blocks spends about 15 ms
// waiting.
constexpr int kThrottleMilliseconds = 5;

}  // namespace

// Writes the tasks from position onwards and returns the bytes written, frames included, or an
// error code. Each batch is sized, checked against the limit, serialized into one buffer, written
// in blocks and flushed before the next one starts. Tasks that cannot be stored or serialized are
// logged and skipped, so a byte count does not mean that each task reached the log. When a later
// batch fails, the batches flushed before it stay in the file, though only the error code is
// returned.
int FTDataFile::writeTasks(FileHandle handle, int64_t position, const std::vector<FTTask*>& tasks) {
    const size_t batchSize = static_cast<size_t>(m_options.maxWriteTaskCount);
    int64_t written = 0;
    try {
        NOsAbstract::OSSeekFile(handle, position, NOsAbstract::kSeekBegin);
        auto it = tasks.begin();
        while (it != tasks.end()) {
            std::vector<FTTask*> batch;
            std::vector<int> sizes;
            int64_t capacity = 0;
            // A refused task still takes a slot, as null with size 0, so that batch and sizes keep
            // matching indexes; it counts towards the batch limit too.
            for (; it != tasks.end() && batch.size() < batchSize; ++it) {
                FTTask* task = *it;
                // A task the reader would refuse must not reach the log: one such record
                // would make every record after it unreadable.
                bool storable = task != nullptr && FTTask::isStorable(task->getOperation(), task->getRecordVersion());
                int size = storable ? task->getSerializeSize() : 0;
                batch.push_back(storable ? task : nullptr);
                sizes.push_back(size);
                if (storable) capacity += size + tasklog::kRecordFrameSize;
            }
            // Offsets are 32-bit: the log ends at 2 GiB.
            if (position + written + capacity > INT32_MAX) {
                FT_LOG(kLogError, "FTDataFile::writeTasks the log would pass 2 GiB, endsize = %lld",
                       static_cast<long long>(position + written));
                return kErrDataFileOperation;
            }
            std::vector<char> buffer(static_cast<size_t>(capacity));
            int64_t used = 0;
            for (size_t i = 0; i < batch.size(); ++i) {
                if (batch[i] == nullptr) {
                    FT_LOG(kLogError, "task.serialize is error and message = %s", errorText(kErrInvalidTask));
                    continue;
                }
                // The content goes behind room left for the frame, because the frame needs the
                // length that serialize returns. Only a success advances used, so a failed task
                // leaves no gap: the next record overwrites its bytes.
                char* record = buffer.data() + used;
                int n = batch[i]->serialize(record + tasklog::kRecordFrameSize, sizes[i]);
                if (n <= 0) {
                    FT_LOG(kLogError, "task.serialize is error and message = %s", errorText(n));
                    continue;
                }
                tasklog::putLe32(record, batch[i]->getRecordVersion());
                tasklog::putLe32(record + 4, n);
                used += n + tasklog::kRecordFrameSize;
            }
            for (int64_t done = 0; done < used;) {
                // With a blockSize of 4096 and 10000 bytes used, the pieces are 4096, 4096 and
                // 1808. A piece that is not written in full ends the call.
                int64_t piece = std::min<int64_t>(m_options.blockSize, used - done);
                if (NOsAbstract::OSWriteFile(handle, buffer.data() + done, piece) != piece) return kErrDataFileWrite;
                done += piece;
                NOsAbstract::OSThrottleSleep(kThrottleMilliseconds);
            }
            NOsAbstract::OSFlushFile(handle);
            written += used;
        }
    } catch (const COSException& e) {
        return fileLayerFailure("writeTasks", e);
    } catch (const std::bad_alloc&) {
        FT_LOG(kLogWarning, "FTDataFile::writeTasks memory is low");
        return kErrOutOfMemory;
    }
    // The cast loses nothing for a position of zero or more, since the limit check keeps position
    // + written within INT32_MAX.
    return static_cast<int>(written);
}

// Any record that does not read back whole and valid stops the read with a code: the
// records of a region are written back to back, so nothing after a damaged one can be
// trusted to start where its predecessor says.
int FTDataFile::getTasks(int64_t from, int64_t to, FTTaskList& tasks, const QueuedRead* stop, int64_t* consumed) {
    auto started = std::chrono::steady_clock::now();
    // from moves past each accepted record; start stays, to measure the bytes read for enough and
    // consumed.
    const int64_t start = from;
    // Tasks gather here first, so a failure at a later record leaves the caller's list and
    // consumed untouched.
    FTTaskList made;
    // Without a stop the region is read to its end. Otherwise maxTasks is a hard cap, and below it
    // both minimums must be met: with tasks 10, bytes 1000 and maxTasks 50, ten records of 600
    // bytes together do not suffice, and reading goes on until 1000 bytes or 50 tasks. The test
    // for an empty list makes sure that minimums of zero still yield one record.
    auto enough = [&] {
        if (stop == nullptr) return false;
        if (made.size() >= stop->maxTasks) return true;
        return !made.empty() && made.size() >= stop->tasks && from - start >= stop->bytes;
    };
    try {
        NOsAbstract::OSSeekFile(m_file.get(), from, NOsAbstract::kSeekBegin);
        std::vector<char> content;
        content.reserve(tasklog::kInitialContentBuffer);
        while (from < to && !enough()) {
            char frame[tasklog::kRecordFrameSize];
            // When less than a frame is left, nothing is read: the remainder becomes got and fails
            // the check below, so bytes beyond the region are never taken for part of a frame.
            int64_t got = to - from < tasklog::kRecordFrameSize
                              ? to - from
                              : NOsAbstract::OSReadFile(m_file.get(), frame, tasklog::kRecordFrameSize);
            if (got != tasklog::kRecordFrameSize) {
                FT_LOG(kLogError, "FTDataFile::getTasks readRecordHeader want:%d, read:%d", tasklog::kRecordFrameSize,
                       static_cast<int>(got));
                return kErrDataFileFormat;
            }
            int32_t magic = tasklog::getLe32(frame);
            int32_t recordSize = tasklog::getLe32(frame + 4);
            if (!tasklog::isRecordVersion(magic)) {
                FT_LOG(kLogError, "FTDataFile::getTasks magic = %d is error(%s)", magic, errorText(kErrDataFileFormat));
                return kErrDataFileFormat;
            }
            // Checked against the region before anything is allocated for it.
            if (recordSize <= 0 || recordSize > to - from - tasklog::kRecordFrameSize) {
                FT_LOG(kLogError, "FTDataFile::getTasks recordSize = %d is error", recordSize);
                return kErrDataFileFormat;
            }
            // The buffer is shared by the records and only grows, so it may hold leftovers of a
            // longer one; recordSize, not content.size(), tells how much is valid.
            if (content.size() < static_cast<size_t>(recordSize)) {
                try {
                    content.resize(static_cast<size_t>(recordSize));
                } catch (const std::bad_alloc&) {
                    FT_LOG(kLogWarning, "FTDataFile::getTasks memory is low");
                        return kErrOutOfMemory;
                }
            }
            got = NOsAbstract::OSReadFile(m_file.get(), content.data(), recordSize);
            if (got != recordSize) {
                FT_LOG(kLogError, "FTDataFile::getTasks readRecordContent want:%d, read:%d ", recordSize,
                       static_cast<int>(got));
                return kErrDataFileFormat;
            }
            // The class must be chosen before deserialize can run, so the operation, which
            // serialize puts first in the content, is read ahead here. Content of one byte has no
            // room for it and counts as operation 0.
            int16_t operation = recordSize >= 2 ? tasklog::getLe16(content.data()) : 0;
            std::unique_ptr<FTTask> task = FTTask::createTask(operation);
            if (!task) {
                FT_LOG(kLogError, "FTDataFile::getTasks operation = %d is error(%s)", operation,
                       errorText(kErrDataFileFormat));
                return kErrDataFileFormat;
            }
            // The frame's first value is the record version, which decides how the content is
            // decoded.
            int rc = task->deserialize(content.data(), recordSize, magic);
            if (rc <= 0) {
                FT_LOG(kLogError, "getIndex task.deserialize is error and message = %s", errorText(rc));
                return rc < 0 ? rc : kErrDataFileFormat;
            }
            if (lacksRequiredFields(*task)) {
                FT_LOG(kLogError, "FTDataFile::getTasks operation = %d has no fields(%s)", operation,
                       errorText(kErrDataFileFormat));
                return kErrDataFileFormat;
            }
            made.push_back(std::move(task));
            // Advances by the size in the frame, not by the count deserialize returned.
            from += static_cast<int64_t>(recordSize) + tasklog::kRecordFrameSize;
        }
    } catch (const COSException& e) {
        return fileLayerFailure("getTasks", e);
    } catch (const std::bad_alloc&) {
        FT_LOG(kLogWarning, "FTDataFile::getTasks memory is low");
        return kErrOutOfMemory;
    }
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    FT_LOG(kLogTrace, "FTDataFile::getTasks consume:%d,task size:%d", static_cast<int>(spent.count()),
           static_cast<int>(made.size()));
    // Reached only when no record failed. The new tasks go behind those already in the list, and
    // splice moves the nodes without copying.
    tasks.splice(tasks.end(), made);
    if (consumed != nullptr) *consumed = from - start;
    return kOk;
}

// Only the frames are read, each checked as getTasks checks it before the content: the
// records' content was read whole by the scan at start, and is read again when its task
// is read back.
int FTDataFile::countFrames(int64_t from, int64_t to, size_t& count) {
    // The caller's count is set only after the whole region has passed, so an error leaves it
    // unchanged.
    size_t counted = 0;
    try {
        while (from < to) {
            char frame[tasklog::kRecordFrameSize];
            // The read leaves the file position just behind a frame, at the content, so each round
            // has to seek to the next frame itself.
            NOsAbstract::OSSeekFile(m_file.get(), from, NOsAbstract::kSeekBegin);
            const int64_t got = to - from < tasklog::kRecordFrameSize
                                    ? to - from
                                    : NOsAbstract::OSReadFile(m_file.get(), frame, tasklog::kRecordFrameSize);
            if (got != tasklog::kRecordFrameSize) return kErrDataFileFormat;
            const int32_t recordSize = tasklog::getLe32(frame + 4);
            if (!tasklog::isRecordVersion(tasklog::getLe32(frame)) || recordSize <= 0 ||
                recordSize > to - from - tasklog::kRecordFrameSize) {
                FT_LOG(kLogError, "FTDataFile::countFrames the record at %lld does not fit its region",
                       static_cast<long long>(from));
                return kErrDataFileFormat;
            }
            from += static_cast<int64_t>(recordSize) + tasklog::kRecordFrameSize;
            ++counted;
        }
    } catch (const COSException& e) {
        return fileLayerFailure("countFrames", e);
    }
    count = counted;
    return kOk;
}
