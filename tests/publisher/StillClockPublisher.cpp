// The publisher with its wall clock standing still, for tests that compare its files with the
// window's at the same moment:
//   publisher_still_clock SECONDS_SINCE_THE_EPOCH [the publisher's own arguments...]
// Everything but the clock is the shipped program's; it is built for the tests only. With
// CD_TEST_MINUTE_MS in its environment, BloccoMinuti's minute lasts that many milliseconds.
#include "publisher/Publisher.h"
#include "support/FakeClock.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    char* end = nullptr;
    const long long t = argc > 1 ? std::strtoll(argv[1], &end, 10) : 0;
    if (argc < 2 || *argv[1] == '\0' || *end != '\0') {
        std::fprintf(stderr, "usage: %s SECONDS [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const cd::test::FakeClock clock(static_cast<std::time_t>(t));
    // The moment takes the place of the program's name; the rest is the publisher's.
    argv[1] = argv[0];
    const char* minute = std::getenv("CD_TEST_MINUTE_MS");
    const long long minuteMs = minute ? std::strtoll(minute, nullptr, 10) : 0;
    return cd::runPublisher(argc - 1, argv + 1, clock, minuteMs > 0 ? minuteMs : 60'000);
}
