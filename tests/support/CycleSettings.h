#pragma once

#include "app/Form1.h"
#include "app/Form2.h"
#include "imaging/Raster.h"
#include "support/FormFixture.h"

#include <string>
#include <vector>

namespace cd::test {

using Bytes = std::vector<unsigned char>;

// What a user types into the main window before an update cycle can run. The defaults are the
// common case of the cycle tests: a 64 x 48 cut-out round (100, 75) of the photo, stretched to
// 128 x 96, stamped "Cam" without the time, no sequence copy, published as "cam".
struct CycleSettings {
    std::string workFolder{};
    std::string outFolder{};
    std::string name = "cam";
    int finalWidth = 128;
    int finalHeight = 96;
    int cutWidth = 64;
    int cutHeight = 48;
    int centreX = 100;
    int centreY = 75;
    std::string stamp = "Cam";
    bool stampTime = false; // CheckBox1: the date and time after the stamp
    bool sequence = false;  // CheckBox2: a dated copy next to the final image

    // Where the cycle writes its final image.
    std::string finalPath() const { return outFolder + "/" + name + ".jpg"; }
};

// Types the settings into the fields, the final size before the cut-out's width (its change
// derives the height from the final size).
void typeInto(TForm1& form, const CycleSettings& s);

// The image the cycle must compose with `s` from a photo whose pixels are `photo`, computed
// pixel by pixel from the definitions and none of the pipeline's own steps: each final pixel is
// traced back through the nearest stretch and the cut-out copy (a row or column merged by AND,
// or repeated) to the photo pixels under the source rectangle (rounded half to even, white
// outside the photo). The stamp is drawn by the program's own stamp on two plain images of
// different colours: where they agree the stamp covers the image, elsewhere the image shows.
Raster expectedFinal(const Raster& photo, const CycleSettings& s, const std::string& stamp);

// The same for photo bytes (whole or cut short), whose pixels are those of a whole decode.
Raster composedFinal(const Bytes& photo, const CycleSettings& s, const std::string& stamp);
inline Raster composedFinal(const Bytes& photo, const CycleSettings& s) {
    return composedFinal(photo, s, s.stamp);
}

// "Aggiorna" clicked; the errors that run reported come back. Virtual time then moves on past
// the reporter's quiet spell, so a repeat of the same failure is shown again.
std::vector<std::string> clickAggiorna(FormFixture& f);

Bytes bytesOf(const std::string& path);
// The image the monitor window shows, or null when it shows none.
const Raster* monitorRaster(TForm2& form2);

} // namespace cd::test
