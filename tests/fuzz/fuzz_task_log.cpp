// The task log reader on an input taken as record.dat: start-up reads every region, then
// the worker's steps run on whatever it accepted. A log that opens must keep its queued
// tasks through a compaction and take one more append. The same input opened for the
// engine's start is rebuilt when damaged: the rebuilt log must read in every region.
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "fuzz/fuzz_target.h"
#include "support/test_support.h"
#include "task/ft_data_file.h"
#include "task/ft_task.h"

namespace {

size_t takeCount(FTTaskList& tasks) {
    const size_t count = tasks.size();
    tasks.clear();
    return count;
}

// -1 when the region cannot be read.
long queuedCount(FTDataFile& file) {
    FTTaskList tasks;
    return file.getIndexs(tasks) == 0 ? static_cast<long>(takeCount(tasks)) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::scratchDir() + "/log";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    fuzz::writeBytes(dir + "/record.dat", data, size);

    {
        FTDataFile repaired;
        TaskLogRepair repair;
        if (repaired.initRepairing(testsupport::u16(dir), repair) == 0 && repair.repaired) {
            FTTaskList tasks;
            fuzz::require(repaired.getBackups(tasks) == 0 && repaired.getBackends(tasks) == 0,
                          "a rebuilt log does not read");
            fuzz::require(static_cast<int>(takeCount(tasks)) == repair.kept[0] + repair.kept[1],
                          "a rebuilt log lost records it kept");
            fuzz::require(queuedCount(repaired) == repair.kept[2], "a rebuilt log lost queued records");
        }
        repaired.unInit();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        fuzz::writeBytes(dir + "/record.dat", data, size);
    }

    FTDataFile file;
    TaskLogOptions options;
    options.blockSize = 4096;
    options.minMergeSize = 1;
    if (file.init(testsupport::u16(dir), options) != 0) return 0;
    if (file.convertVer0001ToCurVer() == 0) {
        FTTaskList taken, applied;
        const long queued = queuedCount(file);
        const bool takenRead = file.getBackends(taken) == 0;
        file.getBackups(applied);
        takeCount(taken);
        takeCount(applied);
        file.getBackupSize();
        if (queued >= 0 && takenRead && file.merge() == 0)
            fuzz::require(queuedCount(file) == queued, "compaction changed the queued tasks");
        if (queued >= 0) {
            std::unique_ptr<FTTask> task = FTTask::createTask(kOpInsert);
            task->setAccountId(u"a");
            task->setTableName("mail");
            task->addField(FTField("id", "fuzz"));
            const int appended = file.appendTask(task.get());
            if (appended == 0) fuzz::require(queuedCount(file) == queued + 1, "an append did not add one queued task");
        }
    }
    file.unInit();
    return 0;
}
