/*
 * Folds repeated outcomes by comparing with last_, which when unset matches nothing, even empty
 * text.
 */
#include "job/Messages.h"

namespace cd {

bool RepeatFilter::changed(const std::string& outcome) {
    if (last_ == outcome) return false;
    last_ = outcome;
    return true;
}

bool RepeatFilter::succeeded() {
    const bool ended = last_.has_value();
    last_.reset();
    return ended;
}

} // namespace cd
