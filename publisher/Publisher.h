#pragma once

namespace cd {

// The publisher's whole run, from its command line to its exit status: 0 (stopped by a signal,
// or --once published or found nothing new), 1 (--once failed), 2 (bad command line or
// settings).
int runPublisher(int argc, char** argv);

} // namespace cd
