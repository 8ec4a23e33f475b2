#include "upload/SchemeTransfers.h"

namespace cd {

namespace {

class SftpTransfer final : public Transfer {
public:
    TransferResult send(const std::string&, const std::string&, const std::atomic<bool>&) override {
        return {false, 0, 0, "not available yet", false};
    }
};

} // namespace

std::unique_ptr<Transfer> makeSftpTransfer(const Destination&, const UploadTimeouts&,
                                           const TransferEnvironment&) {
    return std::make_unique<SftpTransfer>();
}

} // namespace cd
