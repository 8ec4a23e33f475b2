/*
 * Compares a run's photo with the remembered one at construction, then decides at destruction
 * whether that photo replaces the memory.
 */
#include "cycle/SkipRule.h"

#include <utility>

namespace cd {

namespace {

bool remembersChosen(RunEnd end) {
    switch (end) {
    case RunEnd::PhotoFailed:
    case RunEnd::Completed:
        return true;
    case RunEnd::PhotoBusy:
    case RunEnd::OtherFailure:
        break;
    }
    return false;
}

} // namespace

// skips_ reads the member chosen_, not the moved-from parameter, so chosen_ must stay declared
// before it.
Attempt::Attempt(std::optional<PhotoIdentity>& memory, bool listed, const std::string& name,
                 std::optional<PhotoIdentity> chosen)
    : memory_(memory), listed_(listed), chosen_(std::move(chosen)),
      skips_(listed && (memory ? chosen_ && *memory == *chosen_ : name.empty())) {}

Attempt::~Attempt() {
    if (!skips_ && listed_ && chosen_ && remembersChosen(end)) memory_ = std::move(chosen_);
}

} // namespace cd
