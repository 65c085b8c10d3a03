#pragma once
// Copying a range of an AVI stream's frames into a new AVI file as they are
// stored, without decoding them: the cut of a shot and the rebuild of a cut
// shot's videos from its original both do this.
#include <string>

class VideoLoaderMJPEG;

// What became of one camera's video in a copy.
enum class StreamCopy {
    copied,    // every frame of the range
    short_,    // the file ends early: a frame could not be read or written
    notCopied, // no file: the stream's frames cannot be copied as they are stored
    refused,   // the system refused a create, write or sync of the file (a full
               // disk, a read-only folder): what is there is not whole
};

// The name the copies carry in their info chunk as the software that wrote them.
extern const char* const STREAM_COPY_SOFTWARE_NAME;

// Copies frames in..out of the loader's stream into path as the stored chunks,
// with the source's device texts and crop rectangle, softwareVersion in the
// info chunk. On a frame that cannot be delivered or written, a warning names
// the file and frame and the file is closed cleanly with the frames copied so
// far, so that it never holds the bytes of one frame under the number of
// another. An empty range (out < in) writes a file without frames. A refused
// write gives `refused` and, in systemError, the system's error number.
StreamCopy copyStream(VideoLoaderMJPEG& loader, const std::string& path, int in, int out,
                      const std::string& softwareVersion, int* systemError = nullptr);
