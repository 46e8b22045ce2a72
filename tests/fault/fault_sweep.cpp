// The sweep: one run of the workload that only counts the calls of a kind, then for each
// chosen N a run whose Nth such call fails, each followed by the restart check. Every bad N
// is reported with the call that failed and the records that were wrong; its directory is
// kept. QUARNIX_FAULT_SWEEP=full tries every N; otherwise a sample of --cap points spread
// over the whole range, plus the first few, so that CI stays short.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "fault/fault_modes.h"
#include "fault/fault_plan.h"

extern char** environ;

namespace faultmodes {

namespace {

struct Options {
    std::string shim;
    std::string kind;
    std::string error = "EIO";
    bool sticky = false;
    long cap = 12;
    int jobs = 2;
    unsigned seed = 1;
    int callBoundSeconds = 10;
};

struct Outcome {
    long n = 0;
    bool bad = false;
    std::string fault;   // the shim's line for the call that failed, with a few frames
    std::string run;     // how the workload ended
    std::string check;   // the restart check's findings
    std::string dir;
    std::string slow;  // the calls that took longer than the bound
    double seconds = 0;
};

// A run takes about a second; one whose fault makes the engine wait and repair takes a few
// more. Every call returns within the bound even under a sticky fault, so a run that does
// not end in time is bad, and so is one whose calls took longer than the bound.
const int kRunTimeoutSeconds = 240;
const int kCheckTimeoutSeconds = 90;

// Waits for pid until the deadline; kills it then. Returns a description and sets bad.
std::string waitChild(pid_t pid, int timeoutSeconds, int& exitCode, bool& hung) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    hung = false;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return "lost child";
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            hung = true;
            exitCode = -1;
            return "hung (killed after " + std::to_string(timeoutSeconds) + " s)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(status)) {
        exitCode = -1;
        return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    }
    exitCode = WEXITSTATUS(status);
    return "exit " + std::to_string(exitCode);
}

// Starts self with args and the environment without any earlier fault settings plus extra;
// stdout and stderr go to output.
pid_t spawnSelf(const std::string& self, const std::vector<std::string>& args, const std::vector<std::string>& extra,
                const std::string& output, const std::string& asanOptions = "") {
    std::vector<std::string> env;
    std::string asan = "verify_asan_link_order=0" + asanOptions;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("QFAULT_", 0) == 0) continue;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = entry.substr(13) + ":" + asan;
            continue;
        }
        env.push_back(entry);
    }
    // The shim is loaded ahead of the sanitizer runtime in a sanitized build.
    env.push_back("ASAN_OPTIONS=" + asan);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "function at file:line" for a frame "object(+0xoffset)[address]" of backtrace_symbols,
// or the frame as it is when addr2line cannot tell.
std::string symbolise(const std::string& frame) {
    const size_t open = frame.find("(+0x"), close = frame.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return frame;
    const std::string object = frame.substr(0, open), offset = frame.substr(open + 2, close - open - 2);
    const std::string command = "addr2line -f -C -e '" + object + "' " + offset + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return frame;
    char function[1024] = "", place[1024] = "";
    const bool read = std::fgets(function, sizeof function, pipe) && std::fgets(place, sizeof place, pipe);
    ::pclose(pipe);
    if (!read || function[0] == '?') return frame;
    // The name without its parameter list is enough to find the code path.
    function[std::strcspn(function, "(\n")] = '\0';
    place[std::strcspn(place, "\n")] = '\0';
    const char* base = std::strrchr(place, '/');
    return std::string(function) + " at " + (base ? base + 1 : place);
}

// The shim's fault line and the first frames of its backtrace, indented.
std::string faultReport(const std::string& log, bool withFrames) {
    std::istringstream in(log);
    std::string line, report;
    int frames = -1;
    while (std::getline(in, line)) {
        if (frames < 0 && line.rfind("fault ", 0) == 0) {
            report = line;
            frames = 0;
        } else if (withFrames && frames >= 0 && frames < 14 && line.rfind("count ", 0) != 0) {
            // The shim's own frames say nothing.
            if (line.find("quarnix_fault_shim") == std::string::npos) report += "\n      " + symbolise(line);
            ++frames;
        }
    }
    return report.empty() ? "no call failed" : report;
}

long countCalls(const std::string& log, const std::string& kind) {
    std::istringstream in(log);
    std::string word, name;
    long count = -1;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        if (words >> word >> name && word == "count" && name == kind) words >> count;
    }
    return count;
}

// The calls of the acks file that took longer than their bound, one per line.
std::string slowCalls(const std::string& acks, int boundSeconds, unsigned seed) {
    std::istringstream in(acks);
    std::string line, slow;
    const std::vector<faultplan::Op> plan = faultplan::makePlan(seed);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        long op = -1, rc = 0, ms = 0;
        if (!(words >> word)) continue;
        if (word == "op" && !(words >> op)) continue;
        if (word != "end" && !(words >> rc)) continue;
        if (!(words >> ms)) continue;
        long bound = boundSeconds * 1000L;
        if (word == "op" && op >= 0 && static_cast<size_t>(op) < plan.size() && plan[op].kind == faultplan::Kind::Wait)
            bound += kWaitMs;
        if (ms > bound) slow += "\n    SLOW " + line + " ms (bound " + std::to_string(bound) + " ms)";
    }
    return slow;
}

Outcome runPoint(const std::string& self, const Options& o, const std::string& base, long n) {
    const auto start = std::chrono::steady_clock::now();
    Outcome out;
    out.n = n;
    out.dir = base + "/n" + std::to_string(n);
    ::mkdir(out.dir.c_str(), 0755);
    const std::string data = out.dir + "/data";
    faultplan::writeSettings(data, out.dir + "/engine.log");
    const std::string acks = out.dir + "/acks", shimLog = out.dir + "/shim.log";
    const std::string seed = std::to_string(o.seed);

    const std::vector<std::string> faultEnv{"LD_PRELOAD=" + o.shim,  "QFAULT_ROOT=" + data,
                                            "QFAULT_KIND=" + o.kind, "QFAULT_N=" + std::to_string(n),
                                            "QFAULT_ERRNO=" + o.error, std::string("QFAULT_STICKY=") + (o.sticky ? "1" : "0"),
                                            "QFAULT_LOG=" + shimLog};
    int runExit = 0, checkExit = 0;
    bool runHung = false, checkHung = false;
    // The index library leaks the tables of a compaction that fails halfway; the faulted
    // run is no leak test (the restart check is).
    const pid_t run = spawnSelf(self, {"run", data, acks, seed}, faultEnv, out.dir + "/run.out", ":detect_leaks=0");
    out.run = run < 0 ? "could not start" : waitChild(run, kRunTimeoutSeconds, runExit, runHung);
    if (runHung) {
        // Where the workload stood: the last line it wrote.
        std::istringstream acked(readText(acks));
        std::string line, last = "nothing";
        while (std::getline(acked, line)) last = line;
        out.run += ", its last line: " + last;
    }
    const pid_t check = spawnSelf(self, {"check", data, acks, seed}, {}, out.dir + "/check.out");
    const std::string checkEnd = check < 0 ? "could not start" : waitChild(check, kCheckTimeoutSeconds, checkExit, checkHung);
    std::istringstream findings(readText(out.dir + "/check.out"));
    std::string line;
    while (std::getline(findings, line))
        for (const char* finding : {"LOST ", "BACK ", "DUP ", "SEARCH ", "RESTART "})
            if (line.rfind(finding, 0) == 0) out.check += "\n    " + line;
    if (checkExit != 0) out.check += "\n    check: " + checkEnd;
    out.slow = slowCalls(readText(acks), o.callBoundSeconds, o.seed);
    out.check += out.slow;
    out.bad = run < 0 || runExit != 0 || runHung || checkExit != 0 || !out.slow.empty();
    out.fault = faultReport(readText(shimLog), out.bad);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

std::vector<long> choosePoints(long count, long cap, bool full) {
    std::set<long> points;
    if (full || count <= cap) {
        for (long n = 1; n <= count; ++n) points.insert(n);
    } else {
        // The first calls (start-up, the first writes) and an even spread over the rest.
        for (long n = 1; n <= 3; ++n) points.insert(n);
        const long spread = std::max(1L, cap - 3);
        for (long k = 0; k < spread; ++k) points.insert(4 + k * (count - 4) / std::max(1L, spread - 1));
    }
    return std::vector<long>(points.begin(), points.end());
}

bool parse(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--sticky") o.sticky = true;
        else if (a == "--shim" && hasValue) o.shim = args[++i];
        else if (a == "--kind" && hasValue) o.kind = args[++i];
        else if (a == "--errno" && hasValue) o.error = args[++i];
        else if (a == "--cap" && hasValue) o.cap = std::stol(args[++i]);
        else if (a == "--jobs" && hasValue) o.jobs = std::max(1, std::stoi(args[++i]));
        else if (a == "--seed" && hasValue) o.seed = static_cast<unsigned>(std::stoul(args[++i]));
        else if (a == "--call-bound" && hasValue) o.callBoundSeconds = std::stoi(args[++i]);
        else return false;
    }
    return !o.shim.empty() && !o.kind.empty();
}

std::string makeBase() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-fault-XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : "";
}

}  // namespace

int sweep(const std::string& self, const std::vector<std::string>& args) {
    Options o;
    if (!parse(args, o)) {
        std::fprintf(stderr, "usage: sweep --shim PATH --kind KIND [--errno EIO|ENOSPC] [--sticky] [--cap N] "
                             "[--jobs N] [--seed N] [--call-bound SECONDS]\n");
        return 2;
    }
    const char* mode = std::getenv("QUARNIX_FAULT_SWEEP");
    const bool full = mode && std::string(mode) == "full";
    const std::string base = makeBase();
    if (base.empty()) return 2;
    const std::string variant = o.kind + " " + o.error + (o.sticky ? " sticky" : " once");

    // N=0 counts the calls and shows that the workload passes without a fault.
    const Outcome counted = runPoint(self, o, base, 0);
    const long count = countCalls(readText(counted.dir + "/shim.log"), o.kind);
    if (counted.bad || count < 0) {
        std::printf("%s: the run without a fault fails (%s)%s\n  kept %s\n", variant.c_str(), counted.run.c_str(),
                    counted.check.c_str(), counted.dir.c_str());
        return 1;
    }
    std::filesystem::remove_all(counted.dir);

    const std::vector<long> points = choosePoints(count, o.cap, full);
    std::vector<Outcome> outcomes(points.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < o.jobs; ++j)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < points.size();) outcomes[i] = runPoint(self, o, base, points[i]);
        });
    for (std::thread& t : workers) t.join();

    const bool verbose = std::getenv("QUARNIX_FAULT_VERBOSE") != nullptr;
    int bad = 0;
    for (const Outcome& out : outcomes) {
        if (verbose)
            std::printf("N=%ld %.1f s %s: %s\n", out.n, out.seconds, out.bad ? "bad" : "ok",
                        out.fault.substr(0, out.fault.find('\n')).c_str());
        if (!out.bad) {
            if (!verbose) std::filesystem::remove_all(out.dir);
            continue;
        }
        ++bad;
        std::printf("BAD %s N=%ld (%.1f s): workload %s\n  %s%s\n  kept %s\n", variant.c_str(), out.n, out.seconds,
                    out.run.c_str(), out.fault.c_str(), out.check.c_str(), out.dir.c_str());
    }
    std::printf("%s: %ld calls, %zu N tried (%s), %d bad (a call over %d s counts as bad)\n", variant.c_str(), count,
                points.size(), full ? "all" : "sample", bad, o.callBoundSeconds);
    if (bad == 0 && !verbose) std::filesystem::remove_all(base);
    return bad ? 1 : 0;
}

}  // namespace faultmodes
