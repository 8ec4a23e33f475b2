#include "upload/SchemeTransfers.h"

namespace cd {

namespace {

class FileTransfer final : public Transfer {
public:
    TransferResult send(const std::string&, const std::string&, const std::atomic<bool>&) override {
        return {false, 0, 0, "not available yet", false};
    }
};

} // namespace

std::unique_ptr<Transfer> makeFileTransfer(const Destination&) {
    return std::make_unique<FileTransfer>();
}

} // namespace cd
