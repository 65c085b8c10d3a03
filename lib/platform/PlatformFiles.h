#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct stat;

namespace platform {

// Bytes available to the calling user on the volume holding the path; 0 on failure.
uint64_t freeDiskSpace(const std::string& path);

// Creates one directory (not its parents); false when it fails or already exists.
bool createDirectory(const std::string& path);

// The one way a file of a shot, a character or a project is opened for
// reading. Only a regular file is ours to read: an ordinary open of a FIFO
// waits until some program opens it for writing, which holds the thread (the
// window, on the GUI thread) for as long as nobody does, and a device or a
// socket is no file that any of our formats describes. So the open does not
// block, the descriptor's own status decides (no name can be swapped between
// a look and the open), and anything but a regular file is refused.
//
// The error these give is an errno value when the open itself failed, or a
// negative value when the path names something else than a regular file;
// fileErrorText says which, for a message that names the file.

// The descriptor (close-on-exec, reads block as usual), or -1 with error set.
// The file's status lands in status when one is given.
int openRegularFile(const std::string& path, int& error, struct stat* status = nullptr);

// The same as a stdio stream for binary reading; null with error set.
FILE* openRegularStream(const std::string& path, int& error);

// For a library that opens the path itself (an image or video decoder, Qt):
// whether the path names a regular file that opens, checked the same way
// just before the path is handed over. A FIFO put in its place after this
// look is not caught; the look keeps out what a folder already holds.
bool isRegularFile(const std::string& path, int& error);

// What went wrong, for a message after the file's name: strerror's text for
// an errno value, "it is a FIFO, not a regular file" (a socket, a device, a
// directory) for a file of another kind.
std::string fileErrorText(int error);

// A whole small file read through openRegularFile: Missing when there is
// none, TooLarge beyond limit bytes (text then holds no more than limit + 1
// bytes of it), Unreadable with error set otherwise.
enum class SmallFileRead { Read, Missing, Unreadable, TooLarge };
SmallFileRead readSmallRegularFile(const std::string& path, size_t limit, std::string& text, int& error);

} // namespace platform
