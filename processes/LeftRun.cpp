#include "processes/LeftRun.h"

#include "files/AtomicFile.h"
#include "platform/sys/FileDescriptor.h"
#include "processes/ProcessLauncher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace cd {

namespace {

constexpr int kKilledMs = 2000;

std::string bootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

struct Record {
    std::string boot;
    pid_t group = 0;
    unsigned long long startTime = 0;
};

// A record is a few short lines.
constexpr std::size_t kMostRecordBytes = 64 * 1024;

// The record's text (empty for one that cannot be read); nothing when there is no record at
// all (the usual start, which then reads nothing more).
std::optional<std::string> recordText(const std::string& path) {
    std::string text;
    if (readSmallFile(path, text, kMostRecordBytes) == ENOENT) return std::nullopt;
    return text;
}

std::optional<Record> readRecord(const std::string& text) {
    Record r;
    bool boot = false, group = false, start = false;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        try {
            if (key == "boot") boot = !(r.boot = value).empty();
            if (key == "group") group = (r.group = static_cast<pid_t>(std::stol(value))) > 1;
            if (key == "start") start = (r.startTime = std::stoull(value), true);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!boot || !group || !start) return std::nullopt;
    return r;
}

// Whether the group the record names is the one it was made for, and runs still.
bool stillThere(const Record& r) {
    if (r.boot != bootId()) return false;
    if (const std::optional<ProcessEntry> first = processEntry(r.group))
        if (first->startTime != r.startTime) return false;
    // With its first process gone the number cannot be given again while the group has a
    // member, and none of those is older than the first.
    const std::vector<pid_t> members = groupMembers(r.group);
    if (members.empty()) return false;
    for (const pid_t pid : members)
        if (const std::optional<ProcessEntry> e = processEntry(pid);
            e && e->startTime < r.startTime)
            return false;
    return true;
}

bool awaitGone(pid_t group, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!groupMembers(group).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

void recordRun(const std::string& path, pid_t group) {
    const std::optional<ProcessEntry> first = processEntry(group);
    if (path.empty() || !first) return;
    try {
        writeFileAtomically(path, "boot=" + bootId() + "\ngroup=" + std::to_string(group) +
                                      "\nstart=" + std::to_string(first->startTime) + "\n");
    } catch (const std::exception&) {
        // Without a record only a kill of ours would leave the script unended: no reason to
        // keep it from running.
    }
}

void forgetRun(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

pid_t endLeftRun(const std::string& path, int graceMs) {
    const std::optional<std::string> text = recordText(path);
    if (!text) return 0;
    const std::optional<Record> r = readRecord(*text);
    pid_t ended = 0;
    if (r && stillThere(*r)) {
        ::kill(-r->group, SIGTERM);
        if (!awaitGone(r->group, graceMs)) {
            ::kill(-r->group, SIGKILL);
            awaitGone(r->group, kKilledMs);
        }
        ended = r->group;
    }
    forgetRun(path);
    return ended;
}

} // namespace cd
