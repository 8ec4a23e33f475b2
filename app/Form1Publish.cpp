#include "app/Form1.h"

#include "app/Form2.h"

namespace cd {

// The update cycle and the monitor button: being built.
void TForm1::Timer3Timer() { throw Error("Aggiorna: not built yet"); }
void TForm1::BitBtn5Click() {
    Form2->ShowMonitor();
    SetWindowState(WindowState::Minimized);
}

} // namespace cd
