#pragma once

// The library file's connections open it through a thin layer over SQLite's own file system
// (`kFrameWritesVfs`) that writes each frame of the write-ahead log in one system call.
//
// SQLite writes a log frame as two writes: its 24-byte header, then the page right behind it. At
// a million tracks a commit of one album appends some 180 frames, and on a virtual machine each
// system call costs several microseconds, so the two calls per frame were a large part of the
// commit. The layer keeps a frame header back until the next call on the same log file: when
// that call writes the page right behind it, header and page go out as one write; any other call
// (a read, a size, a sync, a truncation, a close, a write elsewhere) first writes the header as it
// came. Between two calls on one file nothing else can see the difference: the frames only become
// part of the database when SQLite publishes them in the shared index, after their writes
// returned. Every other file (the database, its shared index, the rollback journal of an attached
// file) is SQLite's own file object, untouched.

namespace halvo::cache::detail {

inline constexpr const char* kFrameWritesVfs = "halvo-frame-writes";

// Registers the layer once per process (not as the default); later calls do nothing. False when
// SQLite has no default file system to build on or is out of memory; the caller then opens
// through the default one.
bool register_frame_writes_vfs();

}  // namespace halvo::cache::detail
