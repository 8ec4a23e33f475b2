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
#include <cstring>
#include <initializer_list>

namespace cd {

namespace {

const char* const kApplicationTitle = "CorvaneDravel";

bool haveDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

const char* const kProgramName = "corvane-dravel";

const char* const kUsage =
    "Usage: corvane-dravel [--help] [--version]\n"
    "Publishes the newest photo of a folder as a cropped, captioned JPEG, in a window.\n"
    "It reads and writes CorDravelconfig.INI in the current directory: start it in the\n"
    "folder of the job (cd ~/webcam && corvane-dravel). Other arguments are not looked at.\n\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n\n"
    "Without a desktop, corvane-dravel-publish does the same update (see its --help).\n"
    "Manuals: corvane-dravel(1), corvane-dravel-publish(1), CorDravelconfig.INI(5).\n";

bool hasArgument(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

} // namespace

int runApplication(int argc, char** argv) {
    // Answered before anything of the desktop is touched, so they work anywhere.
    if (hasArgument(argc, argv, {"--help", "-h"})) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (hasArgument(argc, argv, {"--version"})) {
        std::printf("%s %s\n", kProgramName, CD_VERSION);
        return 0;
    }
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "corvane-dravel: no display found (DISPLAY is not set).\n"
                     "Start it from a desktop session, or on a machine without a screen under a "
                     "virtual X server:\n  xvfb-run -a corvane-dravel\n");
        return 2;
    }
    // Dates and times follow the user's regional settings.
    std::setlocale(LC_ALL, "");
    // Qt may only see the program's own name: no other argument is looked at.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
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
