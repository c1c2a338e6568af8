#pragma once

// The library file's connections open it through a thin layer over SQLite's own file system
// (`kFrameWritesVfs`) that writes a transaction's frames of the write-ahead log in a few large
// writes instead of two small ones a frame.
//
// SQLite writes each log frame as its 24-byte header, then the page right behind it. At a
// million tracks a commit of one album appends some 180 frames, and on a virtual machine each
// system call costs several microseconds: the calls were a large part of the commit. The layer
// keeps what is written to a log file back for as long as it runs on without a gap, up to 64 KiB,
// and writes it in one call when that is reached, when the page of a frame that ends a
// transaction (a commit frame) arrives, or before any other call on the file (a read, a size, a
// sync, a truncation, a close, a write elsewhere). Nothing else can tell: other connections read
// only the frames SQLite published in the shared index, which it does after the commit frame's
// write returned, and this connection's own reads see what was kept back. Every other file (the
// database, its shared index, the rollback journal of an attached file) is SQLite's own file
// object, untouched.

namespace halvo::cache::detail {

inline constexpr const char* kFrameWritesVfs = "halvo-frame-writes";

// Registers the layer once per process (not as the default); later calls do nothing. False when
// SQLite has no default file system to build on or is out of memory; the caller then opens
// through the default one.
bool register_frame_writes_vfs();

}  // namespace halvo::cache::detail
