#pragma once

#include "upload/Destination.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace cd {

// What one upload did.
struct TransferResult {
    bool ok = false;
    std::uint64_t bytes = 0; // sent
    std::int64_t ms = 0;     // from the start of the call to its end
    // Why it failed: one line, no credentials, URLs redacted. Empty when ok.
    std::string error;
    // The server could not replace the public file in one step, so it was removed and the
    // temporary file renamed onto its name (a moment without the image). True on the first
    // such upload of a Transfer only, so that it is said once per destination.
    bool nonAtomic = false;
};

// What a server holds under one name, as asked after an upload that may not have ended (a
// kill in between): SIZE over FTP, HEAD over HTTP, DAV and S3, sftp's ls, stat(2).
struct RemoteFile {
    bool answered = false; // the server could be asked; otherwise `error` says why
    bool exists = false;
    std::uint64_t size = 0;
    std::string error;
};

// Where the uploads find what lies outside the settings file: the logins (~/.netrc, the AWS
// credentials file and environment, ~/.ssh), and the programs they start.
struct TransferEnvironment {
    // The home folder (.netrc, .aws/credentials, and for sftp .ssh/known_hosts, .ssh/config
    // and the default identities .ssh/id_*). Empty: $HOME. ssh itself would take its files
    // from the passwd entry's home, so sftp is told them by name: a service run with HOME set
    // and a test with a home of its own find them where they say.
    std::string home;
    // OpenSSH's sftp client.
    std::string sftpProgram = "/usr/bin/sftp";
};

// Lets one upload at a time, over the transfers that share it, be at its last step: from the
// moment its last byte may reach the server until the replace onto the public name has been
// answered. Then a kill of the program can leave at most one file whole on the server under a
// temporary name, the one file a restart sends whole a second time (see RemoteArchive.h).
class CommitGate {
public:
    // Waits for the gate, reading `abort` at least every 200 ms; false once it is set.
    bool enter(const std::atomic<bool>& abort);
    void leave() { mutex_.unlock(); }

private:
    std::timed_mutex mutex_;
};

// One destination's uploads, each blocking until it has ended. A Transfer keeps what it can
// between uploads (one libcurl handle, so a connection the server keeps open is used again),
// and is used by one thread at a time; a scheduler runs each destination's on a worker thread.
//
// An upload sends the local file's bytes under the destination's temporary name in the
// public file's own folder, then replaces the public file by it in one step (RNTO, MOVE with
// "Overwrite: T", sftp's posix-rename, rename(2); S3 makes its one PUT atomic, HTTP's PUT is
// the server's business). A server that refuses to replace gets a delete then a rename
// (`nonAtomic`). Any other failure of the replace leaves the old public file and removes the
// temporary one. A temporary file left by a killed upload has the same name, so the next
// upload's replaces it.
class Transfer {
public:
    virtual ~Transfer() = default;

    // Uploads `localPath` as the public name for a final file named `localName` (its last
    // path part; the destination's own name when it has one). `abort` is read at least once a
    // second: once set, the upload ends within a second or two, failed ("aborted"), leaving at
    // most its temporary file on the server. Never throws.
    virtual TransferResult send(const std::string& localPath, const std::string& localName,
                                const std::atomic<bool>& abort) = 0;

    // What the server holds under the public name for `localName`. Never throws.
    virtual RemoteFile stat(const std::string& localName, const std::atomic<bool>& abort) = 0;

    // Removes the public file for `localName`; one that is not there is removed already (ok).
    // Never throws.
    virtual TransferResult remove(const std::string& localName, const std::atomic<bool>& abort) = 0;
    // From now on each send enters `gate` before its last byte goes and leaves it when it has
    // ended; false: this transfer cannot, and its caller holds the gate around the whole send.
    virtual bool useCommitGate(std::shared_ptr<CommitGate> gate) {
        (void)gate;
        return false;
    }
};

// The Transfer for `destination`'s scheme.
std::unique_ptr<Transfer> makeTransfer(const Destination& destination,
                                       const UploadTimeouts& timeouts,
                                       const TransferEnvironment& environment = {});

// The wait before the `failures`-th retry in a row (1, 2, ...) of a failed transfer, the live
// image's and the remote archives' alike: 5 s doubled at each failure up to 10 minutes, less
// up to a fifth drawn from `random` so that destinations and programs failing together do not
// retry together.
std::int64_t uploadBackoffMs(int failures, std::mt19937_64& random);
inline constexpr std::int64_t kFirstBackoffMs = 5'000;
inline constexpr std::int64_t kMaxBackoffMs = 600'000;

} // namespace cd
