/*
 * Builds the two windows on one set of services and takes them down again. The public constructors
 * all delegate to the private one, which chooses the fake or the real shell and, if asked, calls
 * create(). Clicks are sent to the widgets as Qt events, and errors() runs the posted work before
 * it reads what the fake dialogs recorded.
 */
#include "support/FormFixture.h"

#include "processes/UploadScript.h"

#include <QApplication>
#include <QMouseEvent>

namespace cd::test {

// A temporary loop is asked for its usual starting moment, since the fixture's own loop does not
// exist yet.
FormFixture::FormFixture(bool createNow) : FormFixture(createNow, VirtualEventLoop().now()) {}

FormFixture::FormFixture(bool createNow, std::time_t wallStart)
    : FormFixture(createNow, wallStart, false) {}

FormFixture::FormFixture(RealScripts, bool createNow)
    : FormFixture(createNow, VirtualEventLoop().now(), true) {}

// Members are initialised in the order of their declaration, so the loop exists before the shell
// that runs on it, and services, which is handed the others, comes after them. The current
// directory is asked for at each call, the executable's folder once.
FormFixture::FormFixture(bool createNow, std::time_t wallStart, bool realScripts)
    : loop(wallStart), posixShell(realScripts ? std::make_unique<PosixShell>(loop) : nullptr),
      reporter(loop, [this](const std::string& text) { dialogs.errorBox("CorvaneDravel", text); }),
      dispatch(reporter), services{loop,
                                   loop,
                                   dialogs,
                                   posixShell ? static_cast<Shell&>(*posixShell)
                                              : static_cast<Shell&>(shell),
                                   pointer,
                                   dispatch,
                                   [this] { return cwd.path(); },
                                   exeDir.path()} {
    // The fake shell is asked for the script only when there is one to run.
    if (!realScripts) writeFile(exeDir.file(kUploadScriptName), "exit 0\n");
    // Without this, form1 and form2 stay null until the test calls create().
    if (createNow) create();
}

FormFixture::~FormFixture() {
    // The observer is form1's run reporter, so the shell must let go of it before form1 is
    // destroyed.
    if (posixShell) posixShell->setObserver(nullptr);
    form2.reset();
    form1.reset();
}

void FormFixture::create() {
    form1 = std::make_unique<TForm1>(services);
    // Needs form1 to exist, and comes before the test can start a script from it.
    if (posixShell) posixShell->setObserver(&form1->runReporter());
    form2 = std::make_unique<TForm2>(services, *form1);
    form1->SetMonitor(form2.get());
}

void FormFixture::click(QWidget* widget, std::optional<QPoint> pos, Qt::MouseButton button) {
    const QPointF local = pos ? QPointF(*pos) : QPointF(widget->rect().center());
    const QPointF global = widget->mapToGlobal(local);
    // The press lists the button as held and the release lists none, as Qt gives the state after
    // the event.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

std::vector<std::string> FormFixture::errors() {
    settle();
    return dialogs.errors();
}

} // namespace cd::test
