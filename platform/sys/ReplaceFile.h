#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace cd {

// Replacing a file so that no reader ever sees it half written and a failure leaves the old
// file as it was: the bytes go to a temporary file in the same folder, are flushed to disk and
// then renamed over the file. The settings writer and the final-file writer both do it here.
//
// Temporary names. The temporary file of NAME is "." + NAME + ".tmp-" + eight letters or
// digits: hidden, and not ending in the file's own extension, so neither the folder scan nor an
// upload of "*.jpg" picks it up. NAME is cut to kMaxTemporaryBase bytes so that the temporary
// name still fits the file system's limit. The eight characters are a writer's slot,
// "writer00" to "writer99": the first slot no live writer holds.
//
// Leftovers. A writer holds an exclusive flock on its temporary file from its creation until
// the rename, so a temporary file nobody holds is known to be left over from a writer that was
// killed, and only such a file is ever removed. Every write of a file first clears the
// leftovers in the first kSweptSlots slots of that file's own name, by name, without listing
// the folder (a final folder may hold years of sequence copies, and the settings folder is
// wherever the program was started). What that cannot reach (the leftovers of files that are
// never written again, such as a sequence copy, or of an older, randomly named shape) is
// cleared by a listing of the folder once at start-up (removeStaleTemporaries). So a killed
// writer's file is never taken while live, and never stays beyond the next write of the same
// file or the next start.
inline constexpr std::size_t kMaxTemporaryBase = 200;
inline constexpr int kSweptSlots = 8;

std::string_view temporaryBase(std::string_view name);

// The base carried by `name` if it is shaped like one of our temporary files ("." + base +
// ".tmp-" + eight ASCII letters or digits, slot or not), else an empty view.
std::string_view baseOfTemporaryName(std::string_view name);

// Whether the existing file `st` at `target` may be replaced: 0, or EISDIR for a folder,
// EACCES for one whose owner has no write permission (read-only, decided by the mode bits since
// root could write it anyway), or the errno of the caller's own write-permission check where
// the caller is not root (a rename needs only the folder's permission, so it would replace a
// file that we may not write).
int replaceRefusal(const std::string& target, const struct stat& st);

// Replaces the file `target` (not a link: see writeTargetOf) with `parts` in order. `old` is
// the file there now (nullptr for none), whose permission bits the new file keeps, and, where
// allowed, its owner (root replacing a user's file; elsewhere the new file is ours, like any
// file we create, which is no reason to fail). A new file gets `newFileMode` less the umask.
// Checks nothing about `old`: see replaceRefusal. Returns 0, or the errno of the step that
// failed, after which the temporary file is gone and `target` is as it was. Never throws.
int replaceAtomically(const std::string& target, std::span<const std::string_view> parts,
                      const struct stat* old, mode_t newFileMode);

// Writes `parts` as a new file, never over another: at the first of nameFor(1), nameFor(2),
// ..., nameFor(maxNumber) that is free, taken by a rename that refuses to replace (or, where the
// file system lacks it, a hard link, which cannot either), so two writers never get the same
// name. All the names lie in the folder of nameFor(1), whose temporary name is used. Sets
// `placed` and returns 0, or returns the errno (EEXIST when every name was taken).
int placeAtomically(const std::function<std::string(int number)>& nameFor, int maxNumber,
                    std::span<const std::string_view> parts, mode_t newFileMode,
                    std::string& placed);

// Removes from `folder` every temporary file whose base `ours` accepts, that is a regular file,
// and that no writer holds: a non-blocking flock on it must succeed. A temporary file another
// program is writing right now is left alone, and so is everything that cannot be opened,
// locked or removed. Lists the folder: for start-up. Never throws. Returns how many were
// removed.
int removeStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view base)>& ours);

// The same for every entry of `folder` whose whole name `ours` accepts, whatever its shape.
int removeStaleFiles(const std::string& folder,
                     const std::function<bool(std::string_view name)>& ours);

// The leftovers of writes of `path` alone (of what it points at, when it is a link).
int removeStaleTemporariesOf(const std::string& path);

} // namespace cd
