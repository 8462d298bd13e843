#pragma once
// Descriptors 0-2 as the program's own: a scheduler or daemon may start it with any of them
// closed, and the next descriptor made would take the empty number, so a log line would go
// into whatever that is (the signal channel, a capture).

namespace platform {

// Call first thing in main, before any descriptor is made. Each closed one of 0-2 is opened
// on /dev/null, so output to it is discarded as a closed stream's would be, but harmlessly.
void OpenClosedStandardStreams() noexcept;

// A write that fails is reported like any other failed write, rather than killing the program
// without a word: a reader that went away (a log piped to `head`, a logger or decoder that
// died) fails it with EPIPE, a file-size limit (`ulimit -f`) with EFBIG.
void IgnoreWriteSignals() noexcept;

}  // namespace platform
