/*
 * Uploads, looks up and removes files over sftp by starting OpenSSH's client on a small batch
 * script and judging its exit status and its output text. send, stat and remove build the script
 * from checked and quoted remote paths; run() writes it into a WorkFolder, starts the child and
 * polls it until it ends, is aborted or reaches the deadline. explain() turns a Run that failed
 * into a one-line message. guarded() wraps the three public calls: it sets the deadline and turns
 * exceptions into the result's error. Each run is a new client process with its own login, so no
 * connection outlives it.
 */
#include "upload/SchemeTransfers.h"

#include "files/PhotoFile.h"
#include "platform/sys/Error.h"
#include "processes/ProcessLauncher.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cd {

namespace {

using Steady = std::chrono::steady_clock;

// A private folder for one upload's batch file and its copy of the image, removed when the
// upload ends: sftp reads both by name, and the copy holds the bytes still while the final
// file is replaced meanwhile.
class WorkFolder {
public:
    // mkdtemp puts the unique name into `pattern` itself and makes the folder for its owner alone,
    // so `pattern` is the real path only after the call. An empty TMPDIR counts as unset and gives
    // /tmp.
    WorkFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cd-sftp-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw cannotCreateFile(pattern, errno);
        path_ = pattern;
    }
    // The error_code overload is used because a destructor must not throw, least of all while an
    // exception from a failed upload unwinds. A folder that cannot be removed is left behind
    // without a message.
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would make two objects that remove the same folder, the first while the other still
    // uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::string& path() const { return path_; }
    // Writes all `size` bytes into a new file that its owner alone can read, and returns its full
    // path for use in a script or argument list. The folder owns the file, so the path is good
    // only while the WorkFolder lives.
    std::string write(const std::string& name, const void* data, std::size_t size) const {
        const std::string file = path_ + "/" + name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw cannotCreateFile(file, errno);
        const char* p = static_cast<const char*>(data);
        std::size_t left = size;
        // write(2) may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated; one that takes nothing sets no errno and is reported as
        // EIO.
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                ::close(fd);
                throw cannotCreateFile(file, err);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
        return file;
    }

private:
    std::string path_;
};

// A path in sftp's batch syntax: in double quotes, which keep blanks. The characters that
// sftp would read otherwise inside quotes (the quote itself, backslash, glob characters) are
// refused (batchPath), so nothing else needs escaping.
std::string quoted(const std::string& path) {
    // For instance /srv/my cam/a.jpg becomes "/srv/my cam/a.jpg" with the quotes, one argument
    // instead of two.
    return "\"" + path + "\"";
}

// Returns the path unchanged, so it can wrap an expression, or throws. The callers use it inside
// guarded(), so a refused path such as /srv/cam[1].jpg becomes the result's error before any
// process is started.
std::string batchPath(const std::string& path) {
    if (path.find_first_of("\"\\*?[]") != std::string::npos)
        throw Error("an sftp:// path with a quote, a backslash or one of * ? [ ] is refused");
    return path;
}

// Follows symbolic links, so a linked key or config counts. Any failure of stat, a folder that may
// not be searched included, reads as "not there".
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The identities ssh would try by default, in its order, from `home`'s .ssh: those there.
std::vector<std::string> defaultIdentities(const std::string& home) {
    // Both argv() and lockedIdentity() take their list from here, so a key blamed for its
    // passphrase is one that was also offered to the server.
    std::vector<std::string> keys;
    if (home.empty()) return keys;
    for (const char* name : {"id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk",
                             "id_xmss", "id_dsa"}) {
        const std::string key = home + "/.ssh/" + name;
        if (isFile(key)) keys.push_back(key);
    }
    return keys;
}

// How one sftp process ended. `status` is filled in only when `finished` is true, so test that
// first; after an abort or a timeout only `output` is worth reading.
struct Run {
    bool finished = false; // ended by itself (not killed by us)
    bool aborted = false;
    bool timedOut = false;
    ExitStatus status;
    std::string output;
};

// Case counts, and the texts looked for are OpenSSH's own messages and the commands it echoes.
bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// The line of sftp's output that says most, for an error message.
std::string lastLine(const std::string& output) {
    const std::vector<std::string> lines = lastLines(output, 1);
    return lines.empty() ? std::string() : lines.back();
}

class SftpTransfer final : public Transfer {
public:
    SftpTransfer(Destination d, UploadTimeouts t, TransferEnvironment env)
        : d_(std::move(d)), timeouts_(t), env_(std::move(env)) {}

    TransferResult send(const std::string& localPath, const std::string& localName,
                        const std::atomic<bool>& abort) override;
    RemoteFile stat(const std::string& localName, const std::atomic<bool>& abort) override;
    TransferResult remove(const std::string& localName, const std::atomic<bool>& abort) override;

private:
    std::vector<std::string> argv(const std::string& batch) const;
    Run run(const WorkFolder& work, const std::string& script, const std::atomic<bool>& abort,
            Steady::time_point deadline) const;
    std::string explain(const Run& r, const char* what) const;
    // One call of the transfer's: `work` fills in the result by the deadline of the time
    // limit, an exception becomes its error, and an upload's or removal's time is taken.
    template <class Result, class Work> Result guarded(Work&& work) const;
    std::string lockedIdentity() const;
    // The name is appended without a separator, so the folder has to end in a slash: "/srv/cam/"
    // gives "/srv/cam/a.jpg", and "/~/cam/" gives "cam/a.jpg".
    std::string remote(const std::string& name) const {
        // "/~/" at the start of the URL's path is the login's home: a relative path.
        if (d_.folder.rfind("/~/", 0) == 0) return d_.folder.substr(3) + name;
        return d_.folder + name;
    }

    Destination d_;
    UploadTimeouts timeouts_;
    TransferEnvironment env_;
    bool noReplace_ = false;
    bool nonAtomicSaid_ = false;
};

// Builds the full command line, the program first. ssh takes the first value it finds for most
// options and reads the command line before its config file, so the values set here win over the
// user's config.
std::vector<std::string> SftpTransfer::argv(const std::string& batch) const {
    // ssh gives up after three unanswered probes, so a third of the low-speed time makes a silent
    // server fail after about that time: 30 s gives a probe every 10 s. The lower bound matters
    // because an interval of 0 turns the probes off, which 2 / 3 would give.
    const int alive = std::max(1, timeouts_.lowSpeedSeconds / 3);
    // Nobody is there to answer a prompt: BatchMode makes ssh fail instead of asking for a
    // password or passphrase, and strict checking refuses a host whose key is not known yet.
    std::vector<std::string> a = {env_.sftpProgram,
                                  "-b",
                                  batch,
                                  "-o",
                                  "BatchMode=yes",
                                  "-o",
                                  "StrictHostKeyChecking=yes",
                                  "-o",
                                  "ConnectTimeout=" + std::to_string(timeouts_.connectSeconds),
                                  "-o",
                                  "ServerAliveInterval=" + std::to_string(alive),
                                  "-o",
                                  "ServerAliveCountMax=3"};
    const std::string home = homeFolder(env_);
    if (!home.empty()) {
        const std::string config = home + "/.ssh/config";
        // Named only when it exists, since ssh ends with an error when the file given by -F cannot
        // be opened.
        if (isFile(config)) a.insert(a.end(), {"-F", config});
        a.insert(a.end(), {"-o", "UserKnownHostsFile=" + home + "/.ssh/known_hosts"});
    }
    if (!d_.identityFile.empty()) {
        // IdentitiesOnly keeps ssh from also offering the other keys of an agent; servers limit
        // the number of tries, and those could use them up before the configured key has its turn.
        a.insert(a.end(), {"-i", d_.identityFile, "-o", "IdentitiesOnly=yes"});
    } else {
        for (const std::string& key : defaultIdentities(home))
            a.insert(a.end(), {"-o", "IdentityFile=" + key});
    }
    // sftp takes the port with a capital -P; its small -p means something else.
    if (d_.port != 0) a.insert(a.end(), {"-P", std::to_string(d_.port)});
    if (!d_.user.empty()) a.insert(a.end(), {"-o", "User=" + d_.user});
    // After "--" nothing is an option; the host never begins with '-' anyway.
    a.push_back("--");
    // sftp reads a colon after the host as the start of a path, so an IPv6 address needs brackets:
    // ::1 becomes [::1].
    a.push_back(d_.host.find(':') != std::string::npos ? "[" + d_.host + "]" : d_.host);
    return a;
}

// Runs one script to its end and reports how it went. A script that fails is no exception here:
// the caller reads status and output.
Run SftpTransfer::run(const WorkFolder& work, const std::string& script,
                      const std::atomic<bool>& abort, Steady::time_point deadline) const {
    const std::string batch = work.write("batch", script.data(), script.size());
    ChildProcess child(argv(batch), work.path());
    Run r;
    // Read once a second at least, so that an abort or the deadline is seen in time.
    while (!child.ended()) {
        // The pidfd becomes readable when the process exits, so the wait ends at once on an exit
        // or on new output. The 500 ms limit is for the abort flag and the deadline, which wake
        // nothing.
        pollfd fds[2] = {{child.pidfd(), POLLIN, 0}, {child.outputFd(), POLLIN, 0}};
        ::poll(fds, 2, 500);
        // The output has to be emptied while the child runs, or a full pipe would block it.
        child.drainOutput();
        // Checked before the abort flag and the deadline, so a script that has just ended by
        // itself is reported with its real status.
        if (child.finish()) break;
        r.aborted = abort.load();
        r.timedOut = Steady::now() >= deadline;
        if (r.aborted || r.timedOut) {
            // The signal goes to the whole group because sftp runs ssh as a child of its own,
            // which should end too.
            child.signalGroup(SIGTERM);
            const auto grace = Steady::now() + std::chrono::seconds(2);
            // Two seconds to end in good order, with the output still drained so that a last
            // message cannot block the exit. After that SIGKILL, which cannot be ignored, makes
            // the wait below short.
            while (!child.finish() && Steady::now() < grace) {
                pollfd end = {child.pidfd(), POLLIN, 0};
                ::poll(&end, 1, 100);
                child.drainOutput();
            }
            if (!child.ended()) {
                child.signalGroup(SIGKILL);
                child.wait();
            }
            // `finished` stays false here even when the child obeyed SIGTERM, so no caller takes a
            // stopped script for a completed one.
            r.output = child.outputTail();
            return r;
        }
    }
    r.finished = true;
    r.status = child.status();
    r.output = child.outputTail();
    return r;
}

// An identity file that asks for a passphrase nobody can give (no agent, and ssh-keygen
// cannot read the key with an empty one); empty when none does.
std::string SftpTransfer::lockedIdentity() const {
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    // Any agent named in the environment ends the search: the agent is not asked which keys it
    // holds, so no key can be called locked.
    if (agent && *agent) return {};
    const std::vector<std::string> keys = d_.identityFile.empty()
                                              ? defaultIdentities(homeFolder(env_))
                                              : std::vector<std::string>{d_.identityFile};
    for (const std::string& key : keys) {
        // A key that cannot be tested because ssh-keygen does not start is passed over, as this
        // check only improves a message.
        try {
            ChildProcess keygen({"/usr/bin/ssh-keygen", "-y", "-P", "", "-f", key}, "/");
            keygen.wait();
            // Both tests are needed: ssh-keygen also fails on a missing or damaged key, and only
            // the word in its output tells a locked one from those.
            if (keygen.status() != ExitStatus{false, 0} &&
                contains(keygen.outputTail(), "passphrase"))
                return key;
        } catch (const Error&) {
        }
    }
    return {};
}

// The order of the tests matters, from the most certain cause to the least. `what` is used only at
// the end, when none of the known causes fits.
std::string SftpTransfer::explain(const Run& r, const char* what) const {
    const std::string host = d_.host + (d_.port ? ":" + std::to_string(d_.port) : "");
    // run() can set both flags in the same pass; the abort then wins.
    if (r.aborted) return "aborted";
    if (r.timedOut)
        return "no end after " + std::to_string(timeouts_.maxSeconds) + " s (InvioMassimo)";
    const std::string& out = r.output;
    // Has to come before the next test: ssh prints "Host key verification failed" after this
    // warning too, and the user would be told to add a key where an old one must first go.
    if (contains(out, "REMOTE HOST IDENTIFICATION HAS CHANGED"))
        return "the host key of " + host +
               " has changed: if the server was given a new key, remove the old one with "
               "ssh-keygen -R and add the new one to known_hosts; otherwise someone may be "
               "in between";
    if (contains(out, "Host key verification failed") || contains(out, "host key is known"))
        return "the host key of " + host +
               " is not in known_hosts: check its fingerprint and add it (ssh-keyscan -t "
               "ed25519)";
    if (contains(out, "Permission denied") || contains(out, "Too many authentication")) {
        if (const std::string locked = lockedIdentity(); !locked.empty())
            return "the key " + locked +
                   " has a passphrase and no ssh-agent holds it: add it to an agent "
                   "(ssh-add) or use a key without one";
        return "the server refused the login to " + host +
               " (publickey): is the key in its authorized_keys?";
    }
    const std::string line = lastLine(out);
    // Without any output the exit status is all there is to tell.
    return std::string(what) + ": " + (line.empty() ? describe(r.status) : line);
}

template <class Result, class Work> Result SftpTransfer::guarded(Work&& work) const {
    // Taken once for the whole call, so reading the local file and every sftp run in it share one
    // limit of maxSeconds instead of getting one each.
    const auto start = Steady::now();
    Result result;
    try {
        work(result, start + std::chrono::seconds(timeouts_.maxSeconds));
    } catch (...) {
        // Drops whatever `work` had filled in before it threw, so an error never comes with a
        // half-set result.
        result = {};
        result.error = currentErrorMessage();
    }
    // RemoteFile has no `ms`, so the assignment must not even be compiled for it. Standing after
    // the catch, it times failed calls as well.
    if constexpr (std::is_same_v<Result, TransferResult>)
        result.ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    return result;
}

TransferResult SftpTransfer::send(const std::string& localPath, const std::string& localName,
                                  const std::atomic<bool>& abort) {
    return guarded<TransferResult>([&](TransferResult& result, Steady::time_point deadline) {
        const std::string publicName = d_.publicName(localName);
        // Checked before the image is read, so a name that the batch syntax cannot carry costs no
        // work.
        const std::string target = batchPath(remote(publicName));
        const std::string temporary = batchPath(remote(d_.temporaryName(publicName)));
        const std::string probe = remote(d_.temporaryName(d_.temporaryName(publicName)));
        const PhotoFile file = readPhotoFile(localPath);
        if (!file.ok()) throw cannotOpenFile(localPath, file.errnum);
        WorkFolder work;
        // sftp gets this copy and not localPath, so the bytes sent are the ones read and counted
        // here.
        const std::string image = work.write("image", file.bytes.data(), file.bytes.size());

        const std::string put = "put " + quoted(image) + " " + quoted(temporary) + "\n";
        const std::string rename = "rename " + quoted(temporary) + " " + quoted(target) + "\n";
        const std::string dropPublic = "-rm " + quoted(target) + "\n";
        const std::string dropTemporary = "-rm " + quoted(temporary) + "\n";
        // sftp stops at the first command that fails; a '-' lets a command fail.
        Run r = run(work, put + (noReplace_ ? dropPublic : "") + rename, abort, deadline);
        // In batch mode sftp ends with a nonzero status when a command without '-' fails, so zero
        // means that both the put and the rename went through.
        if (r.finished && r.status == ExitStatus{false, 0}) {
            result.ok = true;
            result.nonAtomic = noReplace_ && !std::exchange(nonAtomicSaid_, true);
        } else if (r.finished && contains(r.output, "sftp> rename")) {
            // The put went through; the rename failed. A server without posix-rename
            // refuses a rename onto an existing name: a rename onto a free one and back
            // tells that from a quota or permission, which keep the old file.
            const Run probed =
                noReplace_ ? r
                           : run(work,
                                 "rename " + quoted(temporary) + " " + quoted(probe) + "\nrename " +
                                     quoted(probe) + " " + quoted(temporary) + "\n",
                                 abort, deadline);
            if (!noReplace_ && probed.finished && probed.status == ExitStatus{false, 0}) {
                noReplace_ = true;
                r = run(work, dropPublic + rename, abort, deadline);
                if (r.finished && r.status == ExitStatus{false, 0}) {
                    result.ok = true;
                    result.nonAtomic = !std::exchange(nonAtomicSaid_, true);
                }
            }
            if (!result.ok) {
                result.error = explain(r, ("the server refused to rename onto " + target).c_str());
                run(work, dropTemporary + "-rm " + quoted(probe) + "\n", abort, deadline);
            }
        } else {
            result.error = explain(r, ("upload of " + temporary + " failed").c_str());
            if (r.finished && contains(r.output, "sftp> put"))
                run(work, dropTemporary, abort, deadline);
        }
        // Stays 0 for a failed upload, even if some bytes had reached the server.
        if (result.ok) result.bytes = file.bytes.size();
    });
}

bool notFound(const std::string& output) {
    // sftp words a missing file differently by command and by server, so both forms count.
    return contains(output, "not found") || contains(output, "No such file");
}

// The size in a line of "ls -ln": mode, links, owner, group, size, date, name.
std::optional<std::uint64_t> listedSize(const std::string& output) {
    for (const std::string& line : lastLines(output, 20)) {
        // Passes over the echoed command, blank lines and entries that are no regular file, whose
        // mode starts with another letter such as d or l.
        if (line.rfind("sftp>", 0) == 0 || line.empty() || line.front() != '-') continue;
        std::istringstream fields(line);
        // With "-rw-r--r-- 1 1000 1000 48213 May 3 10:00 a.jpg" the fifth field gives 48213. The
        // numeric owner and group of -n matter: a name with a blank in it would shift the fields.
        std::string mode, links, owner, group, size;
        if (fields >> mode >> links >> owner >> group >> size &&
            size.find_first_not_of("0123456789") == std::string::npos)
            return std::stoull(size);
    }
    return std::nullopt;
}

RemoteFile SftpTransfer::stat(const std::string& localName, const std::atomic<bool>& abort) {
    return guarded<RemoteFile>([&](RemoteFile& file, Steady::time_point deadline) {
        const std::string target = batchPath(remote(d_.publicName(localName)));
        WorkFolder work;
        const Run r = run(work, "ls -ln " + quoted(target) + "\n", abort, deadline);
        if (r.finished && r.status == ExitStatus{false, 0}) {
            const std::optional<std::uint64_t> size = listedSize(r.output);
            // A listing that cannot be read is an error and not size 0, which a caller could take
            // for a truncated file.
            if (!size) throw Error("cannot read the size of " + target + " in sftp's listing");
            file.answered = file.exists = true;
            file.size = *size;
        } else if (r.finished && contains(r.output, "sftp> ls") && notFound(r.output)) {
            // sftp echoes each batch command after its prompt. The echoed ls shows that the login
            // went through, so "not found" is about the remote file and not about a local one such
            // as a key; `exists` stays false.
            file.answered = true;
        } else {
            throw Error(explain(r, ("cannot look at " + target).c_str()));
        }
    });
}

TransferResult SftpTransfer::remove(const std::string& localName, const std::atomic<bool>& abort) {
    return guarded<TransferResult>([&](TransferResult& result, Steady::time_point deadline) {
        const std::string target = batchPath(remote(d_.publicName(localName)));
        WorkFolder work;
        // The rm has no leading '-', so its failure shows in the exit status.
        const Run r = run(work, "rm " + quoted(target) + "\n", abort, deadline);
        // A file that is already gone counts as removed, but only when the output shows that rm
        // was reached; a login that failed is never taken for that.
        result.ok = r.finished && (r.status == ExitStatus{false, 0} ||
                                   (contains(r.output, "sftp> rm") && notFound(r.output)));
        if (!result.ok) result.error = explain(r, ("cannot remove " + target).c_str());
    });
}

} // namespace

// Starts nothing yet: the first process runs at the first call, so a wrong login shows only then.
std::unique_ptr<Transfer> makeSftpTransfer(const Destination& destination,
                                           const UploadTimeouts& timeouts,
                                           const TransferEnvironment& environment) {
    return std::make_unique<SftpTransfer>(destination, timeouts, environment);
}

} // namespace cd
