#pragma once
// Fatal errors: one line on standard error, naming the program and the file or size concerned,
// then exit status 1. A partly written regular output file is removed first.

namespace core {

// Name used as the prefix of every message ("tarvel: ...").
void setProgramName(const char* name);
const char* programName();

// The output file to remove if the run fails after it was opened; nullptr to keep it.
void setOutputToRemove(const char* path);

// Progress marks leave standard output in the middle of a line; a fatal message then ends that
// line first, so that the message stands on a line of its own.
void setOutputLineOpen(bool open);

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called by abandonRun before it exits, so that buffered output reaches the file.
void registerOutputFlush(void (*flush)());

// Ends the run at once with the given status, after flushing what was written so far.
[[noreturn]] void abandonRun(int status);

// The coders' interval check: a breach means a model returned a value out of range.
[[noreturn]] void splitBroken();

}  // namespace core
