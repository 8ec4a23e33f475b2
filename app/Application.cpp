#include "app/Application.h"

#include "app/Form1.h"
#include "app/Form2.h"
#include "files/Leftovers.h"
#include "platform/sys/QtEventLoop.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/QtDialogs.h"
#include "processes/PosixShell.h"

#include <QApplication>
#include <QScreen>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace cd {

namespace {

const char* const kApplicationTitle = "CorvaneDravel";

bool haveDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace

int runApplication(int argc, char** argv) {
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "corvane-dravel: no display found (DISPLAY is not set).\n"
                     "Start it from a desktop session, or on a machine without a screen under a "
                     "virtual X server:\n  xvfb-run -a corvane-dravel\n");
        return 2;
    }
    // Dates and times follow the user's regional settings.
    std::setlocale(LC_ALL, "");
    // Qt may only see the program's own name: no command line is looked at.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    (void)argc;
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setApplicationDisplayName(QString());
    std::setlocale(LC_NUMERIC, "C");

    QtEventLoop loop;
    SystemClock clock;
    QtDialogs dialogs;
    PosixShell shell(loop, openWithDesktop);
    QtPointer pointer;
    ErrorReporter errors(
        loop, [&dialogs](const std::string& text) { dialogs.errorBox(kApplicationTitle, text); });
    Dispatcher dispatch(errors);
    Services services{loop,
                      clock,
                      dialogs,
                      shell,
                      pointer,
                      dispatch,
                      processCurrentDir,
                      QCoreApplication::applicationDirPath().toStdString(),
                      CD_SOURCE_DIR};

    TForm1 form1(services);
    // The upload script's ends go to the journal and the alerts.
    shell.setObserver(&form1.runReporter());
    struct Unobserve {
        PosixShell& shell;
        ~Unobserve() { shell.setObserver(nullptr); }
    } unobserve{shell};
    // A run killed while publishing left its temporary file in the final folder; with the
    // settings loaded we know that folder.
    removePublishLeftovers(form1.Edit8->Text(), form1.Edit9->Text());
    TForm2 form2(services, form1);
    form1.SetMonitor(&form2);

    // Centred on the screen by its outer size.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        form1.PlaceByOuterSize([area](QSize outer) {
            return QPoint(area.x() + (area.width() - outer.width()) / 2,
                          area.y() + (area.height() - outer.height()) / 2);
        });
    }
    form1.show();
    // The program ends when the main window has closed, whatever else is open.
    form1.OnClosed = [] {
        QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
    };
    return app.exec();
}

} // namespace cd
