/*
 * Returns a failed result with a fixed message, whatever the settings.
 */
#include "publisher/PublishCycle.h"

namespace cd {

CycleResult PublishCycle::run(const Settings&, bool) {
    (void)clock_;
    return {CycleResult::Failed, "", "not yet"};
}

} // namespace cd
