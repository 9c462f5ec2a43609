#pragma once

namespace testrun::capture {

// Where a case's own writes to standard output (stream 1) or standard error
// (2) go instead of the routing: the file that the case reopened the stream
// to with freopen, for the case and its threads, until the case reopens or
// closes the stream again or ends; -1 for everyone else. (A plain int: it is
// asked on every write.)
int reopened_fd(int stream);

// Once, from install_routing.
void install_stdio_calls();

}  // namespace testrun::capture
