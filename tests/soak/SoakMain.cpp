// The month: prints its figures, and every finding; exits 1 when anything did not hold.
#include "soak/Harness.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

// Plays one scenario, the month unless the first argument is exactly `--short`, and turns its
// figures into an exit status.
int main(int argc, char** argv) {
    // Must precede the QGuiApplication, which picks its platform as it is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool shortOnly = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const cd::soak::Scenario s = shortOnly ? cd::soak::shortVersion() : cd::soak::month();
    const cd::soak::Figures f = cd::soak::run(s);
    // Tested first: a skipped run has no problems either and would exit 0.
    if (!f.skipped.empty()) {
        std::fprintf(stderr, "soak: %s\n", f.skipped.c_str());
        return 2;
    }
    std::printf("%s: %s\n", s.name.c_str(), cd::soak::describe(f).c_str());
    return f.problems.empty() ? 0 : 1;
}
