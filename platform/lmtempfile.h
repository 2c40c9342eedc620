// Temporary files that hold users' pictures.
//
// A file is created exclusively (an existing name is never opened) and is
// readable and writable by the owner only. Every live temporary file is kept
// in a process-wide registry, so that a normal exit, an uncaught exception,
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and an abort remove the files before the
// process ends.
#pragma once

#include <cstdint>
#include <string>

// Creates the file exclusively with mode 0600 and opens it for reading and
// writing. Returns the descriptor, or -1 (errno set) when the file exists or
// cannot be made. With track the name joins the cleanup registry. The
// descriptor holds a lock on the file for as long as it (or a duplicate) is
// open, which tells a later process that the file's owner is alive.
int LMCreateTempFile(const std::string& name, bool track);

// Renames a registered file to its final name and takes it out of the
// registry, with the cleanup signals held back meanwhile: the file is never
// left under its temporary name, and a file under the final name is never
// deleted. false (errno set) when the rename failed; the file then stays
// registered.
bool LMRenameTempFile(const std::string& name, const std::string& finalName);

// Deletes the temporary files that the image buffer makes (IMG-XXXXXXXX.tmp,
// ~lmtemp-XXXXXXXX.tmp) in folder (empty: the system's temporary folder)
// whose owning process has ended: files of this user that no process holds
// locked. A program calls it once at start. Returns how many went.
int LMSweepStaleTempFiles(const std::string& folder = "");

// Installs the cleanup (also done by the first tracked file). A program that
// sets its own handlers for these signals afterwards calls it again to put
// the cleanup in front of them: the program's handler still decides, and the
// files are removed when the program then exits.
void LMInstallTempFileCleanup();

// Removes the name from the cleanup registry (the file itself stays).
void LMUntrackTempFile(const std::string& name);

// Deletes the file and removes it from the registry.
void LMDeleteTempFile(const std::string& name);

// Number of names currently in the registry.
int LMTrackedTempFileCount();

// Positional I/O that retries short transfers and EINTR; true when all
// count bytes moved.
bool LMReadAt(int fd, void* buf, int64_t count, int64_t pos);
bool LMWriteAt(int fd, const void* buf, int64_t count, int64_t pos);
// Writes (reads) count rows of rowLen bytes each, held at the given
// addresses, to (from) consecutive bytes of the file from pos: one system
// call for many rows.
bool LMWriteRowsAt(int fd, const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);
bool LMReadRowsAt(int fd, uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);
// Sets the file's size; true on success.
bool LMSetFileSize(int fd, int64_t size);
