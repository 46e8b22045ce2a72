/*
 * Reads thread names and scheduling values from /proc/self/task. findThread takes the ids from
 * threadIds and asks threadStat about them until a name matches. A thread can exit between the two
 * steps; its stat text then reads as empty and threadStat returns the defaults, with found false.
 */
#include "support/thread_stat.h"

#include <dirent.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

ThreadStat threadStat(int tid) {
    ThreadStat stat;
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    const std::string text = readFile(dir + "/stat");
    // The name in parentheses may hold spaces; the numbered fields follow the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return stat;
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;  // fields[0] is field 3 of proc(5), the state
    for (std::string field; rest >> field;) fields.push_back(field);
    // Field 41 sits at index 38, so 39 entries are the fewest that both reads below need.
    if (fields.size() < 39) return stat;
    stat.found = true;
    stat.nice = std::atoi(fields[19 - 3].c_str());
    stat.policy = std::atoi(fields[41 - 3].c_str());
    stat.name = readFile(dir + "/comm");
    if (!stat.name.empty() && stat.name.back() == '\n') stat.name.pop_back();
    return stat;
}

std::vector<int> threadIds() {
    std::vector<int> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir)) {
        // "." and ".." convert to 0 and are skipped.
        const int tid = std::atoi(entry->d_name);
        if (tid > 0) ids.push_back(tid);
    }
    closedir(dir);
    return ids;
}

int findThread(const std::string& name) {
    for (int tid : threadIds()) {
        if (threadStat(tid).name == name) return tid;
    }
    return 0;
}

}  // namespace testsupport
