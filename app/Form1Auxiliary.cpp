#include "app/Form1.h"

namespace cd {

// About, help and the folder pickers: being built.
void TForm1::About() {}
void TForm1::helpclic() {}
void TForm1::Seldir() {}
void TForm1::SelFinaldir() {}

} // namespace cd
