#pragma once

#include "imaging/Raster.h"

#include <QCoreApplication>

#include <cstddef>
#include <memory>
#include <string>

namespace cd {

// The stamp's font: the metric twin of the 8-point system sans serif at 96 dpi, in the cell of
// that font: 13 rows, the baseline 11 rows below the top (its ascent), so that the box is as
// high and the glyphs stand on the same row as there. The twin's own line is a row lower.
inline constexpr const char* kStampFontFamily = "Liberation Sans";
inline constexpr int kStampFontPixelSize = 11;
inline constexpr int kStampCellHeight = 13;
inline constexpr int kStampCellAscent = 11;

// The fonts and the painter are Qt Gui's, which brings some twenty libraries and the whole font
// configuration with it: they are the stamp module's (corvane-dravel-stamp), loaded by the
// first stamp, so that a job that stamps nothing loads none of them. A program that links the
// module's objects (the window, the tests) uses them as they are. Every function below that
// needs the module fails with cd::Error naming it when it cannot be loaded.

// Draws one line of text (UTF-8) in black on an opaque white box, the box being the text's
// advance width by the cell's height, with its top-left corner at (10, height - 30).
// Never wrapped; whatever falls outside the raster is cut off. The glyphs are drawn without
// antialiasing, so the stamp holds only black and white. An empty text draws nothing and needs
// nothing; any other needs a GUI application (the font database lives there), else it fails
// with cd::Error.
void drawStamp(Raster& image, const std::string& text);

// The text box drawStamp fills for a text on an image of the given height (for tests and for
// callers that want to know what the stamp covers). As drawStamp, it needs a GUI application
// but for an empty text.
PixelRect stampBox(int imageHeight, const std::string& text);

// An application that can draw stamps (a QGuiApplication), for a front end that has no window
// of its own to make one.
std::unique_ptr<QCoreApplication> stampingApplication(int& argc, char** argv);

// The stamp module's entry (`cd_module_stamp`).
struct StampModule {
    static constexpr int kVersion = 1;
    int version = kVersion;
    // Whether there is a GUI application to look the font up in.
    bool (*ready)() = nullptr;
    // The text's advance width in the stamp's font, in pixels.
    int (*advance)(const std::string& text) = nullptr;
    // The text drawn in its box onto rows of `stride` bytes of 24-bit RGB.
    void (*draw)(unsigned char* rgb, int width, int height, std::size_t stride,
                 const PixelRect& box, const std::string& text) = nullptr;
    QCoreApplication* (*application)(int& argc, char** argv) = nullptr;
};

} // namespace cd
