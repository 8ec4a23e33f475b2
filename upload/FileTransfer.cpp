#include "upload/SchemeTransfers.h"

#include "files/AtomicFile.h"
#include "files/PhotoFile.h"
#include "platform/sys/Error.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

// A mounted folder: the program's own file writer, whose temporary file lies beside the
// public one and is renamed onto it, and which clears a killed writer's leftovers of that
// name first.
class FileTransfer final : public Transfer {
public:
    explicit FileTransfer(Destination d) : d_(std::move(d)) {}

    TransferResult send(const std::string& localPath, const std::string& localName,
                        const std::atomic<bool>& abort) override {
        const auto start = std::chrono::steady_clock::now();
        TransferResult result;
        try {
            // The whole file is read before anything is written, and `abort` is looked at once,
            // between the two; a write that has begun is not interrupted from here. A throw lands
            // in the catch below, so `ok` is set only after the write has returned.
            const PhotoFile file = readPhotoFile(localPath);
            if (!file.ok()) throw cannotOpenFile(localPath, file.errnum);
            if (abort.load()) throw Error("aborted");
            writeFileAtomically(d_.folder + d_.publicName(localName), file.bytes);
            result.ok = true;
            result.bytes = file.bytes.size();
        } catch (...) {
            result.error = currentErrorMessage();
        }
        result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
        return result;
    }

    RemoteFile stat(const std::string& localName, const std::atomic<bool>&) override {
        RemoteFile f;
        struct stat st {};
        const std::string path = d_.folder + d_.publicName(localName);
        // The leading :: is needed because the member function hides the system call. ENOENT is a
        // definite answer, while any other errno goes to `error`. A directory of that name
        // answers, but does not count as an existing file.
        if (::stat(path.c_str(), &st) == 0) {
            f.answered = true;
            f.exists = S_ISREG(st.st_mode);
            f.size = static_cast<std::uint64_t>(st.st_size);
        } else if (errno == ENOENT) {
            f.answered = true;
        } else {
            f.error = path + ": " + std::strerror(errno);
        }
        return f;
    }

    TransferResult remove(const std::string& localName, const std::atomic<bool>&) override {
        TransferResult result;
        const std::string path = d_.folder + d_.publicName(localName);
        // A file that is already gone counts as removed, so a repeated call succeeds.
        result.ok = ::unlink(path.c_str()) == 0 || errno == ENOENT;
        if (!result.ok) result.error = "cannot remove " + path + ": " + std::strerror(errno);
        return result;
    }

private:
    Destination d_;
};

} // namespace

std::unique_ptr<Transfer> makeFileTransfer(const Destination& destination) {
    return std::make_unique<FileTransfer>(destination);
}

} // namespace cd
