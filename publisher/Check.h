#pragma once

#include "platform/sys/Clock.h"
#include "publisher/CommandLine.h"

#include <string>

namespace cd {

// What `--check` prints for settings that loadPublisherSettings took: what the job will do
// (folders, sizes, cut-out, stamp, period, copies, upload script, alert command, the dated
// copies' floor and retention, the status page with --status before Stato) and every
// [Avanzate] key of kAdvancedKeys, and any other key
// of that section, as read or ignored and why. `exeDir` is the executable's folder, where the
// upload script is looked for after the settings file's; `clock` dates the examples. Nothing
// is written or started. Reads [Avanzate] in the present locale, as a start would.
std::string checkReport(const std::string& configPath, const PublisherSettings& settings,
                        const PublisherOptions& options, const std::string& exeDir,
                        const Clock& clock);

} // namespace cd
