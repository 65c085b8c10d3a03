#pragma once
// Small tools of the whole-program tests that reach the program from outside:
// a loopback port for the remote plug-in, its packets, and ffmpeg's own decode
// of a camera stream as the truth the program's images are held against.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pulse_test {

// A port that both UDP and TCP on 127.0.0.1 have free just now; 0 if none was found.
int freeLoopbackPort();

// A remote-streaming packet: type, total size, then the body.
std::string remotePacket(int32_t type, const std::string& body);

// Frame `frame` (0-based) of the video as ffmpeg decodes it, as RGB rows;
// empty when ffmpeg fails or its output is not `bytes` long.
std::vector<uint8_t> ffmpegFrame(const std::string& video, int frame, size_t bytes);

// Peak signal-to-noise ratio of two images of equal size, in dB (99 when equal).
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

} // namespace pulse_test
