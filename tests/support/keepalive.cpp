// Linked into the test build of the program only: its quiet streams send a
// keep-alive comment after half a second instead of half a minute.
#include "tail.h"

namespace {
const bool shortened = (Keepalive = std::chrono::milliseconds(500), true);
}
