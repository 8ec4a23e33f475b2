#include "upload/SchemeTransfers.h"

namespace cd {

namespace {

class CurlTransfer final : public Transfer {
public:
    TransferResult send(const std::string&, const std::string&, const std::atomic<bool>&) override {
        return {false, 0, 0, "not available yet", false};
    }
};

} // namespace

std::unique_ptr<Transfer> makeCurlTransfer(const Destination&, const UploadTimeouts&,
                                           const TransferEnvironment&) {
    return std::make_unique<CurlTransfer>();
}

} // namespace cd
