#pragma once

#include "processes/ProcessLauncher.h"

#include <memory>
#include <string>

namespace cd::test {

// A folder that stops answering, as a dead network share does: `source` seen through a FUSE
// mount (bindfs, in the foreground, ours to reap) on a fresh folder, which freeze() holds by
// stopping bindfs, so that every call into it waits in the kernel.
//
// A frozen mount left behind hangs every later df and find on the machine, so it never
// outlives the test: the destructor aborts the connection (/sys/fs/fuse/connections/N/abort,
// N from the mount's device number, taken while it still answers), kills bindfs, and unmounts
// lazily; and a guard process of its own, started at the mount, does the same when the test's
// process ends without the destructor (killed, a timeout of the test runner). Where bindfs or
// FUSE is not there, mounted() is false and whyNot() says why.
class FrozenFolder {
public:
    explicit FrozenFolder(const std::string& source);
    ~FrozenFolder();
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return path_; }

    void freeze();
    void thaw();

private:
    void undo();

    std::string path_;
    bool mounted_ = false;
    std::string whyNot_;
    unsigned connection_ = 0;
    std::unique_ptr<ChildProcess> bindfs_;
    std::unique_ptr<ChildProcess> guard_;
};

} // namespace cd::test
