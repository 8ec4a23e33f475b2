#pragma once

#include "app/Form1.h"
#include "app/Form2.h"
#include "platform/sys/VirtualEventLoop.h"
#include "processes/PosixShell.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace cd::test {

// Both windows on fake services, in virtual time, with a fresh current directory (so the
// settings file is looked for there) and a fresh folder standing for the executable's, with
// an upload script beside it unless the scripts are real (the test writes its own).
// Construction runs FormCreate like the real start-up. Needs a QApplication (see UiMain.cpp).
//
//   FormFixture f;                 // or set f.preCreate before calling f.create()
//   f.form1->Button1->click();     // real widget events go through the dispatcher
//   f.loop.advance(1000);          // one second of virtual time
//   f.dialogs.errors();            // error boxes shown so far (after f.loop.runPending())
class FormFixture {
public:
    explicit FormFixture(bool createNow = true);
    // The wall clock starting at `wallStart` instead of the virtual loop's usual moment.
    FormFixture(bool createNow, std::time_t wallStart);
    // The upload script started for real, by the program's own shell on the virtual loop and
    // told to the window's run reporter as the program does; `loop.awaitDescriptors` delivers
    // the scripts' ends.
    struct RealScripts {};
    explicit FormFixture(RealScripts, bool createNow = true);
    ~FormFixture();

    void create();
    // Runs the posted work (error boxes are opened from the loop, after the handler).
    void settle() { loop.runPending(); }
    // The error texts shown so far (settles first).
    std::vector<std::string> errors();
    // A real left click (press and release) at `pos` of the widget (its centre by default).
    static void click(QWidget* widget, std::optional<QPoint> pos = std::nullopt,
                      Qt::MouseButton button = Qt::LeftButton);

    TempDir cwd;
    TempDir exeDir;
    VirtualEventLoop loop;
    FakeDialogs dialogs;
    FakeShell shell;
    std::unique_ptr<PosixShell> posixShell; // with RealScripts
    FakePointer pointer;
    ErrorReporter reporter;
    Dispatcher dispatch;
    Services services;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;

private:
    FormFixture(bool createNow, std::time_t wallStart, bool realScripts);
};

} // namespace cd::test
