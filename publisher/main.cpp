/*
 * Hands the command line to runPublisher and returns its exit status.
 */
#include "publisher/Publisher.h"

int main(int argc, char** argv) {
    return cd::runPublisher(argc, argv);
}
