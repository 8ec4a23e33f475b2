#include "app/Form1.h"

namespace cd {

// Loading, saving and the close prompt: being built.
void TForm1::FormCreate() {}
void TForm1::btnExit() { throw Error("Salva impostazioni: not built yet"); }
void TForm1::FormClose() {}

} // namespace cd
