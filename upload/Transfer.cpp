/*
 * Picks the sftp, file or libcurl transfer by a destination's scheme, and holds what transfers
 * share: the home folder lookup, the commit gate and the retry wait.
 */
#include "upload/Transfer.h"

#include "upload/CurlModule.h"
#include "upload/SchemeTransfers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace cd {

std::string homeFolder(const TransferEnvironment& environment) {
    if (!environment.home.empty()) return environment.home;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::unique_ptr<Transfer> makeTransfer(const Destination& destination,
                                       const UploadTimeouts& timeouts,
                                       const TransferEnvironment& environment) {
    switch (destination.scheme) {
    case UploadScheme::Sftp:
        return makeSftpTransfer(destination, timeouts, environment);
    case UploadScheme::File:
        return makeFileTransfer(destination);
    default:
        return curlModule().makeTransfer(destination, timeouts, environment);
    }
}

bool CommitGate::enter(const std::atomic<bool>& abort) {
    // Waits in short slices to see the abort; after false the gate is not held, so leave() must
    // not follow.
    while (!mutex_.try_lock_for(std::chrono::milliseconds(200)))
        if (abort) return false;
    return true;
}

std::int64_t uploadBackoffMs(int failures, std::mt19937_64& random) {
    std::int64_t nominal = kFirstBackoffMs;
    // 1 failure gives 5000, 3 give 20000, 8 reach 640000, cut to 600000 below.
    for (int i = 1; i < failures && nominal < kMaxBackoffMs; ++i)
        nominal *= 2;
    nominal = std::min(nominal, kMaxBackoffMs);
    // From 5000 the wait becomes 4000 to 5000.
    std::uniform_int_distribution<std::int64_t> less(0, nominal / 5);
    return nominal - less(random);
}

} // namespace cd
