#include <QApplication>

#include <gtest/gtest.h>

// The widget tests need one application object for the whole run; the UI flag of cd_test puts
// them on the offscreen platform. Listing the tests (ctest's discovery, which runs without that
// setting) needs no display, so it makes no application.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
