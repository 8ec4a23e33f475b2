#include "imaging/Stamp.h"

#include "platform/sys/Error.h"
#include "platform/sys/Module.h"

// Defined when the module's objects are linked into the program; otherwise the module has it.
extern "C" const cd::StampModule cd_module_stamp __attribute__((weak));

namespace cd {

namespace {

const StampModule& stampModule() {
    const auto* module = static_cast<const StampModule*>(moduleEntry("stamp", &cd_module_stamp));
    if (module->version != StampModule::kVersion || !module->ready || !module->advance ||
        !module->draw || !module->application)
        throw Error("Cannot load the module \"" + moduleFileName("stamp") +
                    "\". It is from another version of the program");
    return *module;
}

// The module, with a font database to draw from: without a GUI application Qt would abort.
const StampModule& fontModule() {
    const StampModule& module = stampModule();
    if (!module.ready())
        throw Error("Cannot draw the stamp: the program started without its fonts");
    return module;
}

PixelRect boxOfWidth(int imageHeight, int advance) {
    const int top = imageHeight - 30;
    return {10, top, 10 + advance, top + kStampCellHeight};
}

} // namespace

PixelRect stampBox(int imageHeight, const std::string& text) {
    return boxOfWidth(imageHeight, text.empty() ? 0 : fontModule().advance(text));
}

void drawStamp(Raster& image, const std::string& text) {
    // An empty text's box has no width: nothing to draw, and no font to look up.
    if (image.empty() || text.empty()) return;
    const StampModule& module = fontModule();
    const PixelRect box = boxOfWidth(image.height(), module.advance(text));
    module.draw(image.data(), image.width(), image.height(), image.stride(), box, text);
}

std::unique_ptr<QCoreApplication> stampingApplication(int& argc, char** argv) {
    return std::unique_ptr<QCoreApplication>(stampModule().application(argc, argv));
}

} // namespace cd
