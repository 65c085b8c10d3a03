// The built program with the remote-streaming module on the demo project, on
// 127.0.0.1 only, as a hostile client meets it: texts of requests 75 and 43
// that carry line breaks, a NUL and binary bytes each leave one line in
// OrvantiViewer.log, escaped, in the plug-in's or the program's format, and
// no line of the log is forged; a flood of requests 43 while request 9 opens
// the walk leaves at most 20 client-caused lines in any second, with a count
// of the rest, and every line of the shot's open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ui/pulse/ProgramChecks.h"
#include "ui/pulse/PulseTestSupport.h"
#include "testpaths.h"
#include "ui/pulse/plugins/RemotePluginFiles.h"

namespace fs = std::filesystem;
using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace remote_client_lines {

namespace {

const char* const kForged =
    "999.001 Warning:   RemoteOrvanti: listening on 0.0.0.0 port 2101 (UDP and TCP), anyone who reaches the port "
    "is answered";

using remote_test::modulePath;
using remote_test::walkFolder;

// A UDP client on 127.0.0.1 of its own.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(uint16_t(port));
        timeval wait{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const int big = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void send(const std::string& packet) {
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    }
    // Reads answers until one of `type` comes (false after 30 s of silence).
    bool waitFor(int32_t type) {
        uint8_t reply[2048];
        for (ssize_t n; (n = ::recv(fd_, reply, sizeof reply, 0)) >= 8;) {
            int32_t t = 0;
            std::memcpy(&t, reply, 4);
            if (t == type) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    sockaddr_in server_{};
};

std::string logMessage(int level, const std::string& text) {
    return remotePacket(75, std::string(1, char(level)) + text + std::string(1, '\0'));
}

std::string renameRequest(int32_t actorId, const std::string& text) {
    std::string body(4, '\0');
    std::memcpy(&body[0], &actorId, 4);
    return remotePacket(43, body + text + std::string(1, '\0'));
}

// Starts the built program on the demo project as a user does, waits until
// the plug-in says where it listens, runs `whileListening`, ends the program
// and answers its log (empty when it never listened).
// The program's console (its standard output and error) lands in console
// when given; bindAddress is the setting's line as written in the file.
std::string runListening(const DemoStart& demo, int port, const QStringList& options,
                         const std::function<void()>& whileListening, std::string* console = nullptr,
                         const std::string& bindAddress = "bindAddress=127.0.0.1") {
    writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" +
                                          std::to_string(port) + "\n" + bindAddress + "\n");
    QProcess program;
    QProcessEnvironment env = demo.home.programEnvironment("xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromStdString(viewerExecutable()), QStringList{QString::fromStdString("--projectDir=" + demo.project)} + options);
    if (!program.waitForStarted(60000)) return {};
    // The line is written once the sockets are bound (bounded wait).
    const std::string listening = "RemoteOrvanti: listening on ";
    bool up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
        if (program.waitForFinished(100)) break;
        up = demo.home.logFile().find(listening) != std::string::npos;
    }
    if (up) whileListening();
    program.kill();
    program.waitForFinished(30000);
    if (console) *console = program.readAll().toStdString();
    return up ? demo.home.logFile() : std::string();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct LogLine {
    double seconds = 0;
    std::string tag, text;
};

// "<seconds> <level tag> <text>"; false for a line that is not one.
bool parseLogLine(const std::string& line, LogLine& out) {
    char* end = nullptr;
    out.seconds = std::strtod(line.c_str(), &end);
    if (end == line.c_str() || *end != ' ') return false;
    const size_t colon = line.find(':', size_t(end - line.c_str()));
    if (colon == std::string::npos) return false;
    out.tag = line.substr(size_t(end - line.c_str()) + 1, colon - size_t(end - line.c_str()));
    const size_t text = line.find_first_not_of(' ', colon + 1);
    out.text = text == std::string::npos ? std::string() : line.substr(text);
    return true;
}

// The bytes an escaped text stands for, read as a reader of the log would:
// "\\", "\n", "\r", "\t" and "\xHH"; false at any other backslash or
// at a byte that is not printable ASCII.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e) return false;
        if (c != '\\') {
            out += char(c);
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (i + 2 >= text.size()) return false;
            const std::string hex = text.substr(i + 1, 2);
            if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return false;
            out += char(std::stoi(hex, nullptr, 16));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// The program reads a plug-in's texts as Latin-1 and logs them in UTF-8.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

const char* const kCutMarker = "...[cut]";

// Whether `logged` is the escaped form of `sent`, whole or cut with the
// marker after at least `atLeast` of its bytes.
::testing::AssertionResult escapedFormOf(const std::string& logged, const std::string& sent, size_t atLeast) {
    std::string body = logged;
    bool cut = false;
    const std::string marker = kCutMarker;
    if (body.size() >= marker.size() && body.compare(body.size() - marker.size(), marker.size(), marker) == 0) {
        body.resize(body.size() - marker.size());
        cut = true;
    }
    std::string bytes;
    if (!unescape(body, bytes)) return ::testing::AssertionFailure() << "not an escaped text: " << logged;
    if (!cut && bytes != sent) return ::testing::AssertionFailure() << "stands for other bytes: " << logged;
    if (cut && (bytes.size() < atLeast || sent.compare(0, bytes.size(), bytes) != 0))
        return ::testing::AssertionFailure() << "cut wrongly (" << bytes.size() << " of " << sent.size()
                                             << " bytes): " << logged;
    return ::testing::AssertionSuccess();
}

} // namespace

// Each text as a hostile client sends it, by request 75 at the warning level
// and by request 43 as an actor's new name. A case's own word starts its text,
// so that its line can be found; the NUL ends the text, what follows it is no
// part of it.
TEST(RemoteClientLines, ClientTextsReachTheLogOnOneLineEscaped) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(modulePath())) << "the program's build did not build " << modulePath();
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);

    std::string binary;
    for (int i = 0; i < 300; ++i) binary += char(1 + (i * 37) % 255);
    struct Case {
        const char* word;
        std::string text;   // as sent, up to the request's end
        std::string logged; // the part of it that is the text
    };
    const std::string forged = kForged;
    const std::vector<Case> cases = {
        {"linefeed", "linefeed\n" + forged, "linefeed\n" + forged},
        {"carriagereturn", "carriagereturn\r" + forged, "carriagereturn\r" + forged},
        {"nul", std::string("nul\0\n", 5) + forged, "nul"},
        {"binary", "binary" + binary + "\n" + forged, "binary" + binary + "\n" + forged},
    };
    bool answered = true;
    const std::string log = runListening(demo, port, {}, [&] {
        waitForStartLines(demo);
        Client client(port);
        for (const Case& c : cases) {
            // Each case in a second of its own: the plug-in lets a few lines
            // of one kind through per second, and these are what is checked.
            const std::time_t second = std::time(nullptr);
            while (std::time(nullptr) == second) QTest::qWait(20);
            client.send(logMessage(2, c.text));
            client.send(renameRequest(1, c.text));
            answered = client.waitFor(44) && answered;
        }
        // The renames are logged on the program's GUI thread after the answer
        // (bounded wait for the last one).
        for (int i = 0; i < 600; ++i) {
            const std::string now = demo.home.logFile();
            if (now.find("PluginInterface: trying to set actor name to binary") != std::string::npos) break;
            QTest::qWait(100);
        }
    });
    ASSERT_FALSE(log.empty()) << "the program did not listen";
    EXPECT_TRUE(answered) << "a request 43 was not answered";

    // Every line of the log is one of the program's: a time stamp and a level
    // tag, nothing unprintable, none forged.
    const std::vector<std::string> lines = splitLines(log);
    for (const std::string& line : lines) {
        LogLine l;
        EXPECT_TRUE(parseLogLine(line, l)) << "not a line of the log: " << line;
        EXPECT_NE(line.rfind("999.001", 0), 0u) << "forged: " << line;
        EXPECT_NE(l.text.rfind("RemoteOrvanti: listening on 0.0.0.0", 0), 0u) << "forged: " << line;
        for (unsigned char ch : line) {
            if (ch < 0x20 || ch == 0x7f) {
                ADD_FAILURE() << "control byte " << int(ch) << " in: " << line;
                break;
            }
        }
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string warning = std::string("RemoteOrvanti: warning: ") + c.word;
        const std::string note = std::string("PluginInterface: trying to set actor name to ") + c.word;
        std::vector<LogLine> warnings, notes;
        for (const std::string& line : lines) {
            LogLine l;
            if (!parseLogLine(line, l)) continue;
            if (l.text.rfind(warning, 0) == 0) warnings.push_back(l);
            if (l.text.rfind(note, 0) == 0) notes.push_back(l);
        }
        ASSERT_EQ(warnings.size(), 1u) << log;
        ASSERT_EQ(notes.size(), 1u) << log;
        EXPECT_EQ(warnings[0].tag, "Warning:");
        EXPECT_EQ(notes[0].tag, "Note:");
        EXPECT_TRUE(escapedFormOf(warnings[0].text.substr(std::strlen("RemoteOrvanti: warning: ")), c.logged, 200));
        // The note's first text is the name as the program read it; what
        // follows it is the name the actor has, if any.
        const std::string rest = notes[0].text.substr(std::strlen("PluginInterface: trying to set actor name to "));
        const size_t actually = rest.find(", actually set to ");
        const std::string passed = actually == std::string::npos ? rest : rest.substr(0, actually);
        EXPECT_TRUE(escapedFormOf(passed, latin1ToUtf8(c.logged), 200)) << rest;
    }
}

namespace {

// A TCP connection of a client on 127.0.0.1, greeted once connected.
class TcpClient {
public:
    explicit TcpClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(uint16_t(port));
        timeval wait{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    }
    ~TcpClient() { ::close(fd_); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    bool connected() const { return connected_; }
    void send(const std::string& packet) {
        for (size_t sent = 0; sent < packet.size();) {
            const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += size_t(n);
        }
    }
    // Reads packets until one of `type` comes (false when the connection
    // ends or stays silent for 30 s).
    bool waitFor(int32_t type) {
        for (;;) {
            uint8_t header[8];
            if (!readAll(header, 8)) return false;
            int32_t t = 0, size = 0;
            std::memcpy(&t, header, 4);
            std::memcpy(&size, header + 4, 4);
            std::vector<uint8_t> rest(size_t(std::max(0, size - 8)));
            if (!rest.empty() && !readAll(rest.data(), rest.size())) return false;
            if (t == type) return true;
        }
    }

private:
    bool readAll(uint8_t* to, size_t n) {
        for (size_t got = 0; got < n;) {
            const ssize_t r = ::recv(fd_, to + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
};

// Request 30's long form: position, radius and heading, then the name in a
// field of 32 bytes (cut to 31 and ended by a NUL, or 32 without one).
std::string snapRequest(const std::string& text, bool withNul) {
    std::string body(18, '\0');
    const float values[4] = {100.f, 200.f, 500.f, 90.f};
    std::memcpy(&body[0], values, sizeof values);
    std::string field = text.substr(0, withNul ? 31 : 32);
    field.resize(32, '\0');
    return remotePacket(30, body + field);
}

// Every line of the text that begins so, in order.
std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        LogLine l;
        if (parseLogLine(line, l) && l.text.rfind(start, 0) == 0) out.push_back(l.text);
    }
    return out;
}

// A line of the log or the console that a text could have forged or that
// lets a control byte through; empty when none. A line of the log begins
// with its stamp and level tag, one of the console with its level's prefix.
std::string unsafeLine(const std::vector<std::string>& lines) {
    const std::string listening = "RemoteOrvanti: listening on 0.0.0.0";
    for (const std::string& line : lines) {
        if (line.rfind("999.001", 0) == 0) return "forged: " + line;
        LogLine l;
        std::string text = parseLogLine(line, l) ? l.text : line;
        for (const char* prefix : {"warning: ", "note: ", "important: ", "error: "})
            if (text.rfind(prefix, 0) == 0) text = text.substr(std::strlen(prefix));
        if (text.rfind(listening, 0) == 0) return "forged: " + line;
        for (unsigned char ch : line)
            if (ch < 0x20 || ch == 0x7f) return "control byte " + std::to_string(int(ch)) + " in: " + line;
    }
    return {};
}

} // namespace

// Every request that carries a text into a line, by UDP and by TCP, with
// each text form a hostile client sends: one line per request, in its own
// format with the text escaped (or, for a text without its NUL, the one
// refusal), no forged line and no control byte in the log or on the console.
TEST(RemoteClientLines, EveryTextRequestByUdpAndTcpGivesItsLinesOnceEscaped) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(modulePath())) << "the program's build did not build " << modulePath();
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);

    std::string allBytes;
    for (int b = 1; b <= 255; ++b) allBytes += char(b);
    const std::string forged = kForged;
    struct Form {
        const char* name;
        std::string rest; // after the case's tag
        bool nul;         // whether the request ends the text with its NUL
    };
    const std::vector<Form> forms = {
        {"lf", "\n" + forged, true},
        {"cr", "\r" + forged, true},
        {"crlf", "\r\n" + forged, true},
        {"esc", "\x1b[2J\x1b]0;owned\x07\x1b[31mred\x1b[0m\n" + forged, true},
        {"nulless", " runs to the end of the request", false},
        {"lf300", std::string(300, '\n') + forged, true},
        {"invalid", "\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x90\x28\xbc\xff\xfe\xc0\xaf\xed\xa0\x80", true},
        {"bytes", allBytes, true},
        {"forged", "\n" + forged + " forged", true},
    };
    const int kinds[] = {9, 30, 43, 75};
    // A case's tag starts its text (the forged form puts a whole forged line
    // behind it) and finds its line: kind, transport and form.
    const auto tag = [](int kind, bool tcp, const Form& f) {
        return "[k" + std::to_string(kind) + (tcp ? "t" : "u") + "-" + f.name + "]";
    };
    const auto text = [&](int kind, bool tcp, const Form& f) { return tag(kind, tcp, f) + f.rest; };
    const auto request = [&](int kind, bool tcp, const Form& f) {
        const std::string t = text(kind, tcp, f);
        const std::string end = f.nul ? std::string(1, '\0') : std::string();
        switch (kind) {
        case 9: return remotePacket(9, t + end);
        case 30: return snapRequest(t, f.nul);
        case 43: {
            const int32_t actor = 7;
            return remotePacket(43, std::string(reinterpret_cast<const char*>(&actor), 4) + t + end);
        }
        default: return remotePacket(75, std::string(1, char(2)) + t + end);
        }
    };

    std::string console;
    bool answered = true, connected = true;
    std::map<std::pair<int, size_t>, int> refusalsSent;
    const std::string log = runListening(
        demo, port, {},
        [&] {
            waitForStartLines(demo);
            Client udp(port);
            TcpClient tcp(port);
            connected = tcp.connected() && tcp.waitFor(73);
            for (const Form& f : forms) {
                for (const bool overTcp : {false, true}) {
                    // Each form and transport in a second of its own: the
                    // plug-in lets a few lines of a kind through per second.
                    const std::time_t second = std::time(nullptr);
                    while (std::time(nullptr) == second) QTest::qWait(20);
                    for (const int kind : kinds) {
                        const std::string sized = request(kind, overTcp, f);
                        if (!f.nul) ++refusalsSent[{kind, sized.size()}];
                        if (overTcp)
                            tcp.send(sized);
                        else
                            udp.send(sized);
                    }
                    // 43 is answered over both; the answer comes after the
                    // requests before it on that transport.
                    if (f.nul) answered = (overTcp ? tcp.waitFor(44) : udp.waitFor(44)) && answered;
                }
            }
            // The renames and shot names are logged on the GUI thread after
            // the answers (bounded wait for the last ones).
            for (int i = 0; i < 600; ++i) {
                const std::string now = demo.home.logFile();
                if (now.find("[k43t-forged]") != std::string::npos && now.find("[k9t-forged]") != std::string::npos) break;
                QTest::qWait(100);
            }
        },
        &console);
    ASSERT_FALSE(log.empty()) << "the program did not listen";
    EXPECT_TRUE(connected) << "the TCP client was not greeted";
    EXPECT_TRUE(answered) << "a request 43 was not answered";

    const std::vector<std::string> lines = splitLines(log);
    for (const std::string& line : lines) {
        LogLine l;
        EXPECT_TRUE(parseLogLine(line, l)) << "not a line of the log: " << line;
    }
    EXPECT_EQ(unsafeLine(lines), "") << "in the log";
    EXPECT_EQ(unsafeLine(splitLines(console)), "") << "on the console";

    // The line each case gives: its kind's format, the text inside escaped.
    const std::string projects = demo.project;
    for (const Form& f : forms) {
        for (const bool overTcp : {false, true}) {
            for (const int kind : kinds) {
                const std::string t = tag(kind, overTcp, f);
                SCOPED_TRACE(t);
                std::vector<std::string> found;
                for (const std::string& line : lines)
                    if (line.find(t) != std::string::npos) found.push_back(line);
                if (!f.nul) {
                    EXPECT_TRUE(found.empty()) << found.front();
                    continue;
                }
                ASSERT_EQ(found.size(), 1u) << log;
                LogLine l;
                ASSERT_TRUE(parseLogLine(found[0], l));
                const std::string sent = text(kind, overTcp, f);
                if (kind == 75) {
                    const std::string start = "RemoteOrvanti: warning: ";
                    ASSERT_EQ(l.text.rfind(start, 0), 0u) << l.text;
                    EXPECT_EQ(l.tag, "Warning:");
                    EXPECT_TRUE(escapedFormOf(l.text.substr(start.size()), sent, 200));
                } else if (kind == 30) {
                    const std::string start = "RemoteOrvanti: snapping '";
                    ASSERT_EQ(l.text.rfind(start, 0), 0u) << l.text;
                    const size_t end = l.text.rfind("' at ");
                    ASSERT_NE(end, std::string::npos) << l.text;
                    EXPECT_TRUE(escapedFormOf(l.text.substr(start.size(), end - start.size()), sent.substr(0, 31), 31));
                } else if (kind == 43) {
                    const std::string start = "PluginInterface: trying to set actor name to ";
                    ASSERT_EQ(l.text.rfind(start, 0), 0u) << l.text;
                    EXPECT_EQ(l.tag, "Note:");
                    const std::string rest = l.text.substr(start.size());
                    const size_t actually = rest.rfind(", actually set to ");
                    ASSERT_NE(actually, std::string::npos) << rest;
                    EXPECT_TRUE(escapedFormOf(rest.substr(0, actually), latin1ToUtf8(sent), 200)) << rest;
                } else {
                    // The name as the program looks it up: read as Latin-1,
                    // made a path of the projects folder and cleaned.
                    const std::string start = "NUVA: ShotManagement: id: '";
                    ASSERT_EQ(l.text.rfind(start, 0), 0u) << l.text;
                    EXPECT_EQ(l.tag, "Note:");
                    const std::string marker = "cleanName: '";
                    const size_t at = l.text.find(marker);
                    ASSERT_NE(at, std::string::npos) << l.text;
                    // The quote that closes the name, unless the line was cut.
                    std::string name = l.text.substr(at + marker.size());
                    if (!name.empty() && name.back() == '\'') name.pop_back();
                    const std::string expected = QDir::cleanPath(QString::fromLatin1(sent.data(), int(sent.size()))).toStdString();
                    EXPECT_TRUE(escapedFormOf(name, expected, 200)) << name;
                }
            }
        }
    }
    // A text without its NUL: the request's refusal once per request, and no text.
    for (const auto& [key, count] : refusalsSent) {
        const std::string refusal = "RemoteOrvanti: request " + std::to_string(key.first) + " of " +
                                    std::to_string(key.second) + " bytes refused: ";
        EXPECT_EQ(int(linesStarting(lines, refusal).size()), count) << refusal;
    }
}

// A bind address edited by hand with a line break and a tab in its quoted
// value: one line names it escaped, and the program listens on 127.0.0.1.
TEST(RemoteClientLines, ABindAddressWithALineBreakAndATabIsNamedOnOneLine) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(modulePath())) << "the program's build did not build " << modulePath();
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    std::string console;
    const std::string log = runListening(
        demo, port, {}, [] {}, &console,
        "bindAddress=\"10.0.0.1\\n999.001 Warning:   forged\\tx\"");
    ASSERT_FALSE(log.empty()) << "the program did not listen";
    const std::vector<std::string> lines = splitLines(log);
    EXPECT_EQ(unsafeLine(lines), "") << "in the log";
    EXPECT_EQ(unsafeLine(splitLines(console)), "") << "on the console";
    const std::vector<std::string> named = linesStarting(lines, "RemoteOrvanti: bindAddress \"");
    ASSERT_EQ(named.size(), 1u) << log;
    EXPECT_EQ(named[0], "RemoteOrvanti: bindAddress \"10.0.0.1\\n999.001 Warning:   forged\\tx\" is not a dotted IPv4 "
                        "address (empty for this computer only, 0.0.0.0 for every network). listening on 127.0.0.1 "
                        "only");
    EXPECT_EQ(linesStarting(lines, "RemoteOrvanti: listening on 127.0.0.1 port " + std::to_string(port)).size(), 1u)
        << log;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("forged") != std::string::npos; }),
              1)
        << log;
}

namespace {

bool clientCaused(const std::string& text) {
    return text.rfind("RemoteOrvanti: ", 0) == 0 || text.rfind("PluginInterface: trying to set actor name to ", 0) == 0 ||
           text.rfind("NUVA: ShotManagement: ", 0) == 0 || text.rfind("ShotManagement: absolute shotName: ", 0) == 0;
}

// A line of one start as another start on another copy of the project logs
// it: the project's folder and the ids made from it (hexadecimal or decimal
// runs of 5 or more digits, as "%x" prints an id of either) written alike.
std::string alike(const std::string& text, const std::string& folder) {
    std::string t = text;
    for (size_t at; !folder.empty() && (at = t.find(folder)) != std::string::npos;) t.replace(at, folder.size(), "<folder>");
    std::string out;
    for (size_t i = 0; i < t.size();) {
        size_t j = i;
        while (j < t.size() && std::isxdigit(static_cast<unsigned char>(t[j]))) ++j;
        if (j - i >= 5) {
            out += "<id>";
        } else {
            out.append(t, i, std::max<size_t>(j - i, 1));
            if (j == i) ++j;
        }
        i = j;
    }
    return out;
}

struct OpenRun {
    std::vector<LogLine> lines;  // from the first request on, alike()
    bool listening = false, opened = false;
    int answered = 0;
};

std::vector<LogLine> linesAfter(const std::string& log, size_t before, const std::string& folder) {
    std::vector<LogLine> out;
    for (const std::string& line : splitLines(log.substr(std::min(before, log.size())))) {
        LogLine l;
        if (!parseLogLine(line, l)) continue;
        l.text = alike(l.text, folder);
        out.push_back(l);
    }
    return out;
}

// The demo walk of two frames (its open's notes fit the budget given below)
// opened by a client's request 9, halfway through `renames` requests 43 of
// another client, sent as fast as the program answers them. The program ends
// once `done` holds for the lines logged since (at most a minute later), or
// without `done` once the walk's first frame is read (walkShown).
// The same with a flood of requests floodType (43 renames, or 9 naming shots
// that do not exist). With settle, the flood pauses halfway until every
// request so far is answered, a new second has begun and the log shows that
// the program took the walk's name, so that the open runs while the rest of
// the flood comes in (a newer name would otherwise be opened in its place).
OpenRun openWalkDuringFlood(int floodType, int requests, bool settle,
                            const std::function<bool(const std::vector<LogLine>&)>& done);

// The open's last step: the walk's first frame read, which its force plate
// logs for frame 0.
bool walkShown(const std::vector<LogLine>& lines) {
    for (const LogLine& l : lines)
        if (l.text.rfind("ForcePlate 0: getting force at frame 0:", 0) == 0) return true;
    return false;
}

OpenRun openWalkDuringRenames(int renames, const std::function<bool(const std::vector<LogLine>&)>& done) {
    return openWalkDuringFlood(43, renames, false, done);
}

OpenRun openWalkDuringFlood(int floodType, int requests, bool settle,
                            const std::function<bool(const std::vector<LogLine>&)>& done) {
    const int renames = requests;
    const int32_t answer = floodType == 9 ? 10 : 44;
    const auto floodRequest = [floodType](int n) {
        if (floodType == 9) return remotePacket(9, "nosuch_" + std::to_string(n) + std::string(1, '\0'));
        return renameRequest(1, "flood " + std::to_string(n));
    };
    OpenRun run;
    DemoStart demo({"--frames=2"});
    if (demo.project.empty()) return run;
    const std::string walk = walkFolder(demo.project);
    const int port = freeLoopbackPort();
    if (walk.empty() || port == 0) return run;
    size_t before = 0;
    // A budget that holds the open's notes when nothing else is logged.
    const std::string log = runListening(demo, port, {"--maxLogCount=200"}, [&] {
        before = waitForStartLines(demo);
        Client flood(port), opener(port);
        const auto open = [&] {
            opener.send(remotePacket(9, walk + std::string(1, '\0')));
            run.opened = opener.waitFor(10);
        };
        int sent = 0;
        if (renames == 0) open();
        while (sent < renames) {
            if (sent == renames / 2 && !run.opened) {
                if (settle) {
                    while (run.answered < sent && flood.waitFor(answer)) ++run.answered;
                    const std::time_t second = std::time(nullptr);
                    while (std::time(nullptr) == second) QTest::qWait(20);
                }
                open();
                // Bounded wait for the walk's name in the log.
                const auto walkNamed = [&] {
                    const std::string now = demo.home.logFile();
                    for (const std::string& line : splitLines(now.substr(std::min(before, now.size()))))
                        if (line.find("cleanName: '") != std::string::npos && line.size() > 5 &&
                            line.compare(line.size() - 5, 5, "walk'") == 0)
                            return true;
                    return false;
                };
                for (int i = 0; settle && i < 600 && !walkNamed(); ++i) QTest::qWait(20);
            }
            // At most 64 unanswered, so that none is lost on the way.
            if (sent - run.answered < 64) {
                flood.send(floodRequest(sent));
                ++sent;
            } else if (flood.waitFor(answer)) {
                ++run.answered;
            } else {
                break;
            }
        }
        while (run.answered < sent && flood.waitFor(answer)) ++run.answered;
        const std::function<bool(const std::vector<LogLine>&)> until = done ? done : walkShown;
        for (int i = 0; i < 600 && !until(linesAfter(demo.home.logFile(), before, demo.folder)); ++i) QTest::qWait(100);
    });
    run.listening = !log.empty();
    run.lines = linesAfter(log, before, demo.folder);
    return run;
}

} // namespace

// 1000 requests 43 while a second client's request 9 opens the walk: at most
// 20 lines that clients caused in any second of the log, a count of the rest,
// and every line that the same open leaves without them.
TEST(RemoteClientLines, ARenameFloodLeavesEveryLineOfAShotOpenedMeanwhile) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(modulePath())) << "the program's build did not build " << modulePath();
    const OpenRun calm = openWalkDuringRenames(0, {});
    ASSERT_TRUE(calm.listening) << "the program did not listen";
    ASSERT_TRUE(calm.opened) << "request 9 was not answered";
    // The open's lines: what the calm start logged from its request on.
    std::multiset<std::string> opening;
    for (const LogLine& l : calm.lines) {
        EXPECT_FALSE(l.tag == "Note:" && l.text == "...") << "the open alone overran the log's budget";
        if (!clientCaused(l.text)) opening.insert(l.tag + " " + l.text);
    }
    ASSERT_GT(opening.size(), 20u);
    // The open's lines that `lines` lacks.
    const auto missing = [&](const std::vector<LogLine>& lines) {
        std::multiset<std::string> during;
        for (const LogLine& l : lines)
            if (!clientCaused(l.text)) during.insert(l.tag + " " + l.text);
        std::string missed;
        for (auto it = opening.begin(); it != opening.end(); it = opening.upper_bound(*it))
            if (during.count(*it) < opening.count(*it)) missed += "\n" + *it;
        return missed;
    };
    // Every rename logged or counted: the last count comes once a later second began.
    const auto accounted = [](const std::vector<LogLine>& lines, int& renamed, int& leftOut, int& counts) {
        renamed = leftOut = counts = 0;
        for (const LogLine& l : lines) {
            renamed += l.text.rfind("PluginInterface: trying to set actor name to flood ", 0) == 0;
            // The name of the shot opened is the client's line too.
            renamed += l.text.rfind("NUVA: ShotManagement: ", 0) == 0;
            int n = 0;
            if (std::sscanf(l.text.c_str(), "RemoteOrvanti: left out %d log lines caused by client input", &n) == 1) {
                leftOut += n;
                ++counts;
            }
        }
        return renamed + leftOut;
    };

    // The program ends once the open's lines and the renames' are all there,
    // or a minute after the last answer.
    const OpenRun flood = openWalkDuringRenames(1000, [&](const std::vector<LogLine>& lines) {
        int renamed = 0, leftOut = 0, counts = 0;
        return missing(lines).empty() && accounted(lines, renamed, leftOut, counts) >= 1001;
    });
    ASSERT_TRUE(flood.listening) << "the program did not listen";
    EXPECT_TRUE(flood.opened) << "request 9 was not answered";
    EXPECT_EQ(flood.answered, 1000);
    std::string dump;
    for (const LogLine& l : flood.lines) {
        dump += l.tag + " " + l.text + "\n";
        EXPECT_FALSE(l.tag == "Note:" && l.text == "...") << "the log's budget dropped lines at " << l.seconds << " s";
    }
    EXPECT_EQ(missing(flood.lines), "") << "of the open's " << opening.size() << " lines";

    // The clients' lines: at most 20 in any second, a count of the rest, and
    // every rename either logged or counted.
    std::vector<double> clientLines;
    for (const LogLine& l : flood.lines)
        if (clientCaused(l.text)) clientLines.push_back(l.seconds);
    int renamed = 0, leftOut = 0, counts = 0;
    accounted(flood.lines, renamed, leftOut, counts);
    size_t most = 0;
    for (size_t i = 0; i < clientLines.size(); ++i) {
        size_t j = i;
        while (j < clientLines.size() && clientLines[j] < clientLines[i] + 1.0) ++j;
        most = std::max(most, j - i);
    }
    EXPECT_LE(most, 20u) << dump;

    EXPECT_GT(counts, 0) << "no count line";
    EXPECT_EQ(renamed + leftOut, 1001) << renamed << " renames and names logged, " << leftOut << " left out";
    std::printf("%zu lines of the open; %d renames logged, %d left out in %d count lines, at most %zu client "
                "lines in a second\n",
                opening.size(), renamed, leftOut, counts, most);
}

// 3000 requests 9 naming shots that do not exist, and 3000 requests 43, each
// while a second client's request 9 opens the walk: the names' lines are the
// client's, limited and counted like its own lines, so the open keeps at
// least as many of its lines under the names as under the renames, and none
// of the open's lines is taken for a client's.
TEST(RemoteClientLines, AFloodOfShotNamesLeavesTheOpenAsManyLinesAsARenameFlood) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(modulePath())) << "the program's build did not build " << modulePath();
    const OpenRun calm = openWalkDuringFlood(9, 0, true, {});
    ASSERT_TRUE(calm.listening) << "the program did not listen";
    ASSERT_TRUE(calm.opened) << "request 9 was not answered";
    std::multiset<std::string> opening;
    for (const LogLine& l : calm.lines)
        if (!clientCaused(l.text)) opening.insert(l.tag + " " + l.text);
    ASSERT_GT(opening.size(), 20u);
    // How many of the open's lines the run kept, and what it missed.
    const auto kept = [&](const std::vector<LogLine>& lines, std::string* missed) {
        std::multiset<std::string> during;
        for (const LogLine& l : lines)
            if (!clientCaused(l.text)) during.insert(l.tag + " " + l.text);
        size_t n = 0;
        for (auto it = opening.begin(); it != opening.end(); it = opening.upper_bound(*it)) {
            const size_t here = std::min(during.count(*it), opening.count(*it));
            n += here;
            if (missed && here < opening.count(*it)) *missed += "\n" + *it;
        }
        return n;
    };
    const auto leftOut = [](const std::vector<LogLine>& lines, int& counts) {
        int total = 0;
        counts = 0;
        for (const LogLine& l : lines) {
            int n = 0;
            if (std::sscanf(l.text.c_str(), "RemoteOrvanti: left out %d log lines caused by client input", &n) == 1) {
                total += n;
                ++counts;
            }
        }
        return total;
    };
    // Each run ends once the open's lines are all there and a count came, or
    // a minute after the last answer.
    const auto done = [&](const std::vector<LogLine>& lines) {
        int counts = 0;
        return kept(lines, nullptr) == opening.size() && leftOut(lines, counts) > 0;
    };
    const OpenRun names = openWalkDuringFlood(9, 3000, true, done);
    const OpenRun renames = openWalkDuringFlood(43, 3000, true, done);
    for (const OpenRun* run : {&names, &renames}) {
        const bool isNames = run == &names;
        SCOPED_TRACE(isNames ? "requests 9" : "requests 43");
        ASSERT_TRUE(run->listening) << "the program did not listen";
        EXPECT_TRUE(run->opened) << "request 9 was not answered";
        EXPECT_EQ(run->answered, 3000);
        // At most 20 client lines in any second of the log.
        std::vector<double> clientLines;
        for (const LogLine& l : run->lines)
            if (clientCaused(l.text)) clientLines.push_back(l.seconds);
        size_t most = 0;
        for (size_t i = 0; i < clientLines.size(); ++i) {
            size_t j = i;
            while (j < clientLines.size() && clientLines[j] < clientLines[i] + 1.0) ++j;
            most = std::max(most, j - i);
        }
        EXPECT_LE(most, 20u);
        int counts = 0;
        const int dropped = leftOut(run->lines, counts);
        EXPECT_GT(counts, 0) << "no count line";
        EXPECT_GT(dropped, 0);
        // Every name taken is logged or counted: no more than were sent.
        int named = 0;
        for (const LogLine& l : run->lines) named += l.text.find("cleanName: 'nosuch_") != std::string::npos;
        if (isNames) {
            EXPECT_LE(named + dropped, 3000);
        }
        std::printf("%s: %zu of the open's %zu lines kept; %d names logged, %d client lines left out in %d count "
                    "lines, at most %zu client lines in a second\n",
                    isNames ? "requests 9" : "requests 43", kept(run->lines, nullptr), opening.size(), named, dropped,
                    counts, most);
    }
    std::string missedNames, missedRenames;
    const size_t underNames = kept(names.lines, &missedNames);
    const size_t underRenames = kept(renames.lines, &missedRenames);
    EXPECT_GE(underNames, underRenames) << "missed under the names:" << missedNames;
    EXPECT_EQ(underNames, opening.size()) << "missed under the names:" << missedNames;
}

} // namespace remote_client_lines
