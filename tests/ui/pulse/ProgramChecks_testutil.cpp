/*
 * Finds a free port by letting the system choose one, builds length-prefixed packets, and takes
 * reference images from an ffmpeg process. The functions share no state and can be called in any
 * order. For an image check, the byte count given to ffmpegFrame fixes the equal size that psnr
 * relies on.
 */
#include "ui/pulse/ProgramChecks.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <cmath>
#include <cstring>

namespace pulse_test {

int freeLoopbackPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &length);
        // getsockname has put the port chosen for TCP into the address, so UDP tries the same
        // number while TCP still holds it.
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const bool ok = ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(udp);
        ::close(tcp);
        if (ok) return ntohs(a.sin_port);
    }
    return 0;
}

std::string remotePacket(int32_t type, const std::string& body) {
    std::string p(8, '\0');
    // The size counts the 8-byte header too: a body of 5 bytes gives 13.
    const int32_t size = int32_t(8 + body.size());
    std::memcpy(&p[0], &type, 4);
    std::memcpy(&p[4], &size, 4);
    return p + body;
}

std::vector<uint8_t> ffmpegFrame(const std::string& video, int frame, size_t bytes) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(video), "-vf",
                       QString("select=eq(n\\,%1)").arg(frame), "-vframes", "1", "-f", "rawvideo", "-pix_fmt",
                       "rgb24", "-"});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    const QByteArray out = p.readAllStandardOutput();
    if (size_t(out.size()) != bytes) return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    const double mse = sum / double(a.size());
    // Equal images would divide by zero, hence the fixed 99.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace pulse_test
