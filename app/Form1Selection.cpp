#include "app/Form1.h"

namespace cd {

// Preview loading and selection geometry: being built.
void TForm1::CaricaJpg() { throw Error("Carica: not built yet"); }
void TForm1::CursorPos() {}
void TForm1::Shape1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TForm1::BevelPos() {}
void TForm1::selwidth() {}

} // namespace cd
