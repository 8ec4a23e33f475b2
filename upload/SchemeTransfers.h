#pragma once

#include "upload/Transfer.h"

// The Transfer of each kind of scheme; makeTransfer picks one.
namespace cd {

// The home folder the logins are found in: the environment's, or $HOME; empty when neither
// names one.
std::string homeFolder(const TransferEnvironment& environment);

// ftp, ftpes, ftps, http, https, dav, davs, s3: over libcurl.
std::unique_ptr<Transfer> makeCurlTransfer(const Destination& destination,
                                           const UploadTimeouts& timeouts,
                                           const TransferEnvironment& environment);
// sftp: OpenSSH's sftp client in batch mode, through the launcher.
std::unique_ptr<Transfer> makeSftpTransfer(const Destination& destination,
                                           const UploadTimeouts& timeouts,
                                           const TransferEnvironment& environment);
// file: a temporary file in the same folder, then rename.
std::unique_ptr<Transfer> makeFileTransfer(const Destination& destination);

} // namespace cd
