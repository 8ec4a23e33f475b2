// gtest main for widget tests: one QApplication for the whole test program, on the platform
// given by QT_QPA_PLATFORM (offscreen under ctest).
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::setlocale(LC_ALL, "C.UTF-8");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
