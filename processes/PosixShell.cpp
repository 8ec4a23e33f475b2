/*
 * Hands documents to the opener, if one was given.
 */
#include "processes/PosixShell.h"

#include <utility>

namespace cd {

PosixShell::PosixShell(EventLoop& loop, DocumentOpener openDocument)
    : openDocument_(std::move(openDocument)), scripts_(loop, std::nullopt) {}

PosixShell::~PosixShell() {
    // This body runs before scripts_ is destroyed, so the release comes first.
    scripts_.release();
}

void PosixShell::openDocument(const std::string& path) {
    if (openDocument_) openDocument_(path);
}

} // namespace cd
