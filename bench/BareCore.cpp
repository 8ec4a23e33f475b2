// The least a Qt program costs: a process that makes a QCoreApplication and exits, for
// scripts/bench.sh to set the publisher's start-up and exit against.

#include <QCoreApplication>

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    return 0;
}
