#include "upload/CurlModule.h"

#include "platform/sys/Error.h"
#include "platform/sys/Module.h"

// Defined when the module's objects are linked into the program (the tests).
extern "C" const cd::CurlModule cd_module_curl __attribute__((weak));

namespace cd {

const CurlModule& curlModule() {
    const auto* module = static_cast<const CurlModule*>(moduleEntry("curl", &cd_module_curl));
    if (module->version != CurlModule::kVersion)
        throw Error("Cannot load the module \"" + moduleFileName("curl") +
                    "\". It is from another version of the program");
    return *module;
}

} // namespace cd
