#pragma once

namespace testrun::capture {

// Where a case's own writes to standard output (stream 1) or standard error
// (2) go instead of the routing: the file that the case reopened the stream
// to with freopen, for the case and its threads, until the case reopens or
// closes the stream again or ends; -1 for everyone else. (A plain int: it is
// asked on every write.)
int reopened_fd(int stream);

// The calling thread's case now writes `stream` to `fd`, which it gives over
// (a descriptor it had before is closed); or again where the routing sends it.
void set_reopened(int stream, int fd);
void drop_reopened(int stream);

// Once, from install_routing.
void install_reopened_streams();

}  // namespace testrun::capture
