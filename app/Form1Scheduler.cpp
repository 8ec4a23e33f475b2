#include "app/Form1.h"

namespace cd {

// Automatic mode: being built.
void TForm1::timeron() { throw Error("Start: not built yet"); }
void TForm1::timeroff() {}

} // namespace cd
