/*
 * Plays both ends of the plug-in under test: the application that answers its host calls, and the
 * network clients that read its packets over loopback. PluginFixture passes the function table
 * from standInHost() to the plug-in, whose calls then read or record in one process-wide StandIn.
 * Functions that need the scene look up the current StandIn when called, so a table built before a
 * reset follows the new one. Host functions take the StandIn's mutex for its plain data, since
 * server threads and the test both reach it.
 */
#include "RemoteStandIn_testutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/misc/ThreadLineRoute.h"
#include "core/misc/log.h"

namespace remote_test {

namespace {

// A test resets the stand-in while the plug-in's server and greeter threads
// may still be inside a host call on the old one, so an old stand-in is kept
// to the end of the process instead of being freed under them.
std::atomic<StandIn*> g_standIn{new StandIn()};
std::vector<std::unique_ptr<StandIn>>& retiredStandIns() {
    static auto* list = new std::vector<std::unique_ptr<StandIn>>;
    return *list;
}

// Cuts a line to 4095 characters. It uses up args, so the caller may only call va_end on it
// afterwards.
std::string formatted(const char* format, va_list args) {
    char line[4096];
    std::vsnprintf(line, sizeof line, format, args);
    return line;
}

void logInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = formatted(format, args);
    va_end(args);
    if (standIn().toProgramLog) {
        // As the application's "Log" suite: the plug-in's own line as written.
        const ThreadLineRouteScope asWritten(nullptr);
        // The finished line is passed as an argument, so a percent sign in it is not read as a
        // format.
        logAtLevel(LOG_NOTE, "%s", line.c_str());
    }
    // Locked only now, so that the program log's code runs without the mutex held. The line is
    // recorded whether or not it also went to the program's log.
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().infos.push_back(line);
}

void logWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = formatted(format, args);
    va_end(args);
    if (standIn().toProgramLog) {
        // As the application's "Log" suite: the plug-in's own line as written.
        const ThreadLineRouteScope asWritten(nullptr);
        logAtLevel(LOG_WARNING, "%s", line.c_str());
    }
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().warnings.push_back(line);
}

// Takes the mutex itself, and std::mutex is not recursive, so a host function that calls this must
// not hold the lock.
void command(const std::string& text) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().commands.push_back(text);
}

// Matches the calloc and strdup blocks from getCameraRecord, getTexture and getStatus. A record
// from getActorRecord belongs to its StandInActor or to the test, not to the heap block rules
// here.
void release(void* block) { std::free(block); }

// Writes ids in ascending order, as the map keeps them, and returns the number written, not the
// number of actors: with actors 3, 5 and 9 and capacity 2 it writes 3 and 5 and returns 2.
int32_t getActorIds(int32_t capacity, int32_t* ids, int32_t) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    int32_t n = 0;
    for (const auto& a : standIn().actors) {
        if (n >= capacity) break;
        ids[n++] = a.first;
    }
    return n;
}

// Hands out the record itself, not a copy. The pointer lasts as long as the StandInActor behind
// it, which addActor replaces when the same id is added again.
OrvantiActor* getActorRecord(int32_t id) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    auto it = standIn().actors.find(id);
    return it == standIn().actors.end() ? nullptr : it->second->record();
}

// An actor without an entry has mode 1, which the plug-in sends to clients as 2. Using find keeps
// the query from adding entries.
int32_t getActorMode(int32_t id) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    auto it = standIn().modes.find(id);
    return it == standIn().modes.end() ? 1 : it->second;
}

int32_t getNumCameras(int32_t) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    return int32_t(standIn().cameras.size());
}

int32_t getCameraIds(int32_t capacity, uint32_t* ids, int32_t) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    int32_t n = 0;
    for (uint32_t id : standIn().cameras) {
        if (n >= capacity) break;
        ids[n++] = id;
    }
    return n;
}

// Builds a fresh zero-filled record per call, to be given back through release; an unknown id
// gives null. Camera 0x1234 is named "cam1234" and has position[0] = 0x34 = 52.
OrvantiCamera* getCameraRecord(uint64_t id) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    for (uint32_t c : standIn().cameras) {
        if (c != id) continue;
        auto* record = static_cast<OrvantiCamera*>(std::calloc(1, sizeof(OrvantiCamera)));
        std::snprintf(record->name, sizeof record->name, "cam%x", unsigned(c));
        record->focalLength = 1000;
        record->position[0] = float(c & 0xff);
        return record;
    }
    return nullptr;
}

// Encodes the question in the answer: actor 5 and angle 118 give 5 + 1.18 = 6.18. Angles of 100
// and more run into the next actor's range, so 6.18 also stands for actor 6, angle 18.
float getJointAngle(int32_t actorId, int32_t angle) { return float(actorId) + float(angle) / 100.0f; }

// The callback is not kept, only the fact of registration; tests deliver poses by calling the
// plug-in's onPose directly.
void registerPose(OrvantiPoseCallback) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().poseRegistered = true;
}
void unregisterPose(OrvantiPoseCallback) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().poseRegistered = false;
    // The flag shows only the latest state; the count also shows repeated unregistration.
    ++standIn().posesUnregistered;
}
void registerTags(OrvantiARTagCallback) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().tagsRegistered = true;
}
void unregisterTags(OrvantiARTagCallback) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().tagsRegistered = false;
}
// The cameras form a set, so registering one twice leaves one entry and a single unregisterVideo
// removes it.
int32_t registerVideo(uint64_t camera, OrvantiVideoCallback) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().videoCameras.insert(camera);
    return 1;
}
void unregisterVideo(uint64_t camera) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().videoCameras.erase(camera);
}

double getFramerate(int32_t) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    return standIn().framerate;
}
int64_t getTime() {
    std::lock_guard<std::mutex> g(standIn().mutex);
    return standIn().time;
}
void getLatency(int64_t* a, int64_t* b, int64_t* c) {
    *a = 11;
    *b = 22;
    *c = 33;
}
int32_t getScalingProgress(int32_t, int32_t) { return 77; }
OrvantiImage* getTexture(int32_t actorId, int32_t) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    StandIn& s = standIn();
    if (actorId != s.textureActor || s.texture.empty()) return nullptr;
    // Header and pixels share one block, so one release frees both. The copy takes texture.size()
    // bytes whatever the width and height say, so the test must keep the three consistent.
    auto* image = static_cast<OrvantiImage*>(std::calloc(1, sizeof(OrvantiImage) + s.texture.size()));
    image->width = s.textureWidth;
    image->height = s.textureHeight;
    image->camera = -1;
    image->data = reinterpret_cast<uint8_t*>(image) + sizeof(OrvantiImage);
    std::memcpy(image->data, s.texture.data(), s.texture.size());
    return image;
}
// Marker j + 1 belongs to joint j; joint 99 and any index without a following
// marker number have none, as the application answers for joints it lacks.
int32_t mapJoint(int32_t, int32_t joint) {
    // The check for the largest int32_t comes before the addition, which would overflow there.
    return joint == 99 || joint == std::numeric_limits<int32_t>::max() ? -1 : joint + 1;
}
// Sets only the fields shown; the rest of the transform keeps what the caller had in it.
int32_t getMarkerTransform(uint64_t, int32_t index, OrvantiTransform* t, uint64_t* value) {
    t->translation[0] = float(index);
    t->rotation[2] = 45;
    *value = 987654321;
    return 1;
}
char* getStatus() { return ::strdup("tracking 2 actors"); }
int32_t getBackgroundQuality() { return 93; }
void setShotName(const char* name) { command(std::string("setShotName ") + name); }
int64_t startRecording() {
    command("startRecording");
    return 5;
}
void stopRecording() { command("stopRecording"); }
void stopTracking(int32_t id) { command("stopTracking " + std::to_string(id)); }
void deleteActor(int32_t id) { command("deleteActor " + std::to_string(id)); }
void startCapturingBackground() { command("startCapturingBackground"); }
// The application's note of a rename, as it writes it (the plug-in's client
// line function takes it while the calling thread has one).
void setActorName(int32_t id, const char* name) {
    // command has let go of the mutex by the time the note is logged, so a line function that
    // takes the note is not called under the lock.
    command("setActorName " + std::to_string(id) + " " + name);
    logNote("PluginInterface: trying to set actor name to %s, actually set to %s", name, name);
}
void rescaleActor(int32_t id) { command("rescaleActor " + std::to_string(id)); }
void recolorActor(int32_t id, int32_t update) {
    command("recolorActor " + std::to_string(id) + " " + std::to_string(update));
}
// %g drops trailing zeros, so id 7 with 1.5, 0 and 2 is recorded as "startTracking 7 1.5 0 2";
// tests must expect that form.
void startTracking(int32_t id, float x, float z, float h) {
    char text[128];
    std::snprintf(text, sizeof text, "startTracking %d %g %g %g", id, double(x), double(z), double(h));
    command(text);
}
void snapActor(float x, float z, float radius, float heading, const char* name, int32_t a, int32_t b) {
    char text[256];
    std::snprintf(text, sizeof text, "snapActor %g %g %g %g '%s' %d %d", double(x), double(z), double(radius),
                  double(heading), name, a, b);
    command(text);
}

// Serves as a non-null handle; the widget functions below are given the descriptor and do not look
// at it.
void* addPanel(PluginDescriptor*) { return g_standIn.load(); }
void addSpinBox(PluginDescriptor*, const char* key, const char* label, int32_t lo, int32_t hi, int32_t* value,
                int32_t step) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    StandIn& s = standIn();
    // Recorded before *value is overwritten, so the widget keeps the plug-in's default while
    // *value and current take the stored setting. With stored["delay"] = 2, the plug-in gets 2.
    // Stored values are not clamped to lo and hi.
    s.widgets.push_back({"spin", key, label, lo, hi, step, *value});
    auto it = s.stored.find(key);
    if (it != s.stored.end()) *value = it->second;
    s.current[key] = *value;
}
void addCheckBox(PluginDescriptor*, const char* key, const char* label, int32_t* value) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    StandIn& s = standIn();
    s.widgets.push_back({"check", key, label, 0, 0, 0, *value});
    auto it = s.stored.find(key);
    if (it != s.stored.end()) *value = it->second;
    s.current[key] = *value;
}
void addLineEdit(PluginDescriptor*, const char* key, const char* label) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().widgets.push_back({"line", key, label, 0, 0, 0, 0});
}
// A key that was never added or changed reads as 0, and the lookup inserts it, so even this read
// needs the lock.
int32_t spinValue(PluginDescriptor*, const char* key) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    return standIn().current[key];
}
int32_t checked(PluginDescriptor*, const char* key) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    return standIn().current[key];
}
// Returns the same text for whichever key is asked, cut to the buffer and terminated.
void lineText(PluginDescriptor*, const char*, char* buffer, int32_t size) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    std::snprintf(buffer, size_t(size), "%s", standIn().removeBonesText.c_str());
}
// Only "bindAddress" comes from the scene; for other keys the default is copied and so must not be
// null.
char* retrieveString(PluginDescriptor*, const char* key, char* buffer, int32_t size, const char* defaultValue) {
    std::lock_guard<std::mutex> g(standIn().mutex);
    const std::string value = std::string(key) == "bindAddress" ? standIn().bindAddress : defaultValue;
    std::snprintf(buffer, size_t(size), "%s", value.c_str());
    return buffer;
}
// This clock moves only when a test sets it, so a stream's three-second expiry can be tested
// without waiting.
int64_t calendarSeconds() {
    std::lock_guard<std::mutex> g(standIn().mutex);
    return standIn().calendar;
}

// A hang-up or socket error also counts as readable, and the recv that follows reports it. A
// timeout and a failed poll both give false.
bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

} // namespace

// Locks the mutex itself, as do the other StandIn methods, so a test must not call it while
// holding that mutex.
bool StandIn::logged(const std::string& line) {
    std::lock_guard<std::mutex> g(mutex);
    for (const auto* list : {&infos, &warnings})
        for (const std::string& l : *list)
            if (l == line) return true;
    return false;
}

bool StandIn::loggedPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mutex);
    for (const auto* list : {&infos, &warnings})
        for (const std::string& l : *list)
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Returns a copy, so the caller can walk it while plug-in threads go on logging.
std::vector<std::string> StandIn::allWarnings() {
    std::lock_guard<std::mutex> g(mutex);
    return warnings;
}

size_t StandIn::logCount() {
    std::lock_guard<std::mutex> g(mutex);
    return infos.size() + warnings.size();
}

std::set<uint64_t> StandIn::video() {
    std::lock_guard<std::mutex> g(mutex);
    return videoCameras;
}

StandIn& standIn() { return *g_standIn; }

void resetStandIn() {
    retiredStandIns().emplace_back(g_standIn.exchange(new StandIn()));
}

remote_orvanti::RemoteHost standInHost() {
    remote_orvanti::RemoteHost h;
    h.release = release;
    h.logInfo = logInfo;
    h.logWarning = logWarning;
    h.getActorIds = getActorIds;
    h.getActorRecord = getActorRecord;
    h.getActorMode = getActorMode;
    h.getNumCameras = getNumCameras;
    h.getCameraIds = getCameraIds;
    h.getCameraRecord = getCameraRecord;
    h.getJointAngle = getJointAngle;
    h.registerPoseCallback = registerPose;
    h.unregisterPoseCallback = unregisterPose;
    h.registerARTagCallback = registerTags;
    h.unregisterARTagCallback = unregisterTags;
    h.registerVideoCallback = registerVideo;
    h.unregisterVideoCallback = unregisterVideo;
    h.getFramerate = getFramerate;
    h.getTime = getTime;
    h.getLatency = getLatency;
    h.getScalingProgress = getScalingProgress;
    h.getTexture = getTexture;
    h.mapJoint = mapJoint;
    h.getMarkerTransform = getMarkerTransform;
    h.getStatus = getStatus;
    h.getBackgroundQuality = getBackgroundQuality;
    h.setShotName = setShotName;
    h.startRecording = startRecording;
    h.stopRecording = stopRecording;
    h.stopTracking = stopTracking;
    h.deleteActor = deleteActor;
    h.startCapturingBackground = startCapturingBackground;
    h.setActorName = setActorName;
    h.rescaleActor = rescaleActor;
    h.recolorActor = recolorActor;
    h.startTracking = startTracking;
    h.snapActor = snapActor;
    h.addPanel = addPanel;
    h.panelAddSpinBox = addSpinBox;
    h.panelAddCheckBox = addCheckBox;
    h.panelAddLineEdit = addLineEdit;
    h.panelGetSpinBoxValue = spinValue;
    h.panelIsCheckBoxChecked = checked;
    h.panelGetLineEditText = lineText;
    h.retrieveString = retrieveString;
    h.calendarSeconds = calendarSeconds;
    // The route belongs to the thread that makes this call, so a line function set on one thread
    // does not receive notes logged on another.
    h.setClientLineFunction = [](OrvantiClientLineFunction f) { setThreadLineRoute(f); };
    return h;
}

std::vector<std::string> jointNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("Joint" + std::to_string(i));
    return names;
}

// The record must not be null, because record() would then fall back to the empty block.
void addRecordActor(int32_t id, OrvantiActor* record) {
    auto a = std::make_shared<StandInActor>();
    a->external = record;
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().actors[id] = a;
}

void addActor(int32_t id, const std::string& name, const std::vector<std::string>& names) {
    auto a = std::make_shared<StandInActor>();
    const size_t n = names.size();
    // The block gets its final size here, since the record and its joints pointer both point into
    // it and a later resize would leave them dangling. Zero filling gives every field not set
    // below a defined value.
    a->block.assign(sizeof(OrvantiActor) + n * sizeof(OrvantiJoint), 0);
    OrvantiActor* r = a->record();
    std::snprintf(r->name, sizeof r->name, "%s", name.c_str());
    r->id = id;
    r->numJoints = int32_t(n);
    r->joints = reinterpret_cast<OrvantiJoint*>(a->block.data() + sizeof(OrvantiActor));
    for (size_t i = 0; i < n; ++i) {
        OrvantiJoint& j = r->joints[i];
        std::snprintf(j.name, sizeof j.name, "%s", names[i].c_str());
        // Joint 0 gets -1, no parent, and joint 3 gets 2.
        j.parent = int32_t(i) - 1;
        j.offset[1] = 100;
        j.scale[0] = j.scale[1] = j.scale[2] = 1;
        j.type = int8_t(i % 5);
    }
    // The actor is published only once complete, so a host call on another thread never sees it
    // half filled.
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().actors[id] = a;
}

// Stored settings are read when the plug-in adds its widgets, so a test fills them before building
// the fixture. The result of startOnFreePort is dropped here; tests check boundPort() instead.
PluginFixture::PluginFixture(bool start) {
    descriptor.interfaceVersion = ORVANTI_INTERFACE_VERSION;
    plugin = std::make_unique<remote_orvanti::RemotePlugin>(standInHost());
    plugin->init(&descriptor);
    if (start) startOnFreePort();
}

// Stops the server while the plug-in and descriptor still exist; the descriptor is declared first
// and so is destroyed after the plug-in.
PluginFixture::~PluginFixture() {
    if (plugin) plugin->stopServer();
}

int PluginFixture::startOnFreePort() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A port the system has just handed out for both UDP and TCP.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which makes the system choose one; getsockname then tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
        ::close(probe);
        const int port = ntohs(a.sin_port);
        changeWidget("port", port);
        plugin->startServer();
        if (plugin->waitUntilListening(30000)) return port;
        // The probe no longer holds the port when the server binds it, so another process can take
        // it first. The next attempt starts from a stopped server with a new port.
        plugin->stopServer();
    }
    return 0;
}

void PluginFixture::changeWidget(const std::string& key, int32_t value) {
    {
        // The inner scope releases the mutex before the plug-in is told, as its handler may read
        // the new value through spinValue or checked, which lock it again.
        std::lock_guard<std::mutex> g(standIn().mutex);
        standIn().current[key] = value;
    }
    plugin->onPanelSettingChanged(key.c_str());
}

UdpClient::UdpClient() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Asks for 8 MiB, so that a burst such as a 921600-byte image in 633 datagrams can queue until
    // the test reads it. The system may grant less.
    const int big = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
}

UdpClient::~UdpClient() {
    if (fd_ >= 0) ::close(fd_);
}

uint16_t UdpClient::port() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

void UdpClient::send(int serverPort, const Bytes& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(serverPort));
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The buffer exceeds the largest UDP payload, so no datagram is cut. A timeout, an error and an
// empty datagram all look the same: empty.
Bytes UdpClient::receive(int timeoutMs) {
    if (!waitReadable(fd_, timeoutMs)) return {};
    Bytes b(65536);
    const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n <= 0) return {};
    b.resize(size_t(n));
    return b;
}

// The limit applies to each datagram, not to the whole wait. On a timeout it returns what came so
// far, possibly nothing, so callers check that the last element has the wanted type.
std::vector<Bytes> UdpClient::receiveUntil(int32_t type, int timeoutMs) {
    std::vector<Bytes> all;
    for (;;) {
        Bytes b = receive(timeoutMs);
        if (b.empty()) return all;
        all.push_back(b);
        if (typeOf(b) == type) return all;
    }
}

TcpClient::TcpClient(int serverPort, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because TCP settles its window scaling during the handshake.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(serverPort));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TcpClient::~TcpClient() { close(); }

// Clearing fd_ makes a second call harmless; otherwise the destructor could close a descriptor
// number already reused elsewhere.
void TcpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TcpClient::send(const Bytes& bytes) {
    size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
        // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

// Reads the 8-byte header first, then as much as its size field says, header included: for size 20
// it asks for 12 more bytes. It never reads past need, so the next packet stays in the socket.
Bytes TcpClient::receive(int timeoutMs) {
    Bytes b(8);
    size_t have = 0;
    size_t need = 8;
    // One deadline covers the whole packet, so a slow trickle of bytes cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (have < need) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now())
                                 .count());
        if (left <= 0 || !waitReadable(fd_, left)) return {};
        const ssize_t n = ::recv(fd_, b.data() + have, need - have, 0);
        if (n <= 0) return {};
        have += size_t(n);
        if (have == 8 && need == 8) {
            int32_t size = 0;
            std::memcpy(&size, b.data() + 4, 4);
            // Rejects sizes smaller than the header or above 64 MiB before the buffer is resized
            // to them.
            if (size < 8 || size > (64 << 20)) return {};
            need = size_t(size);
            b.resize(need);
        }
    }
    return b;
}

// A packet too short for a type, such as the empty result of a timeout, gives -1, so comparing it
// with an expected type fails without reading past its end.
int32_t typeOf(const Bytes& packet) {
    if (packet.size() < 4) return -1;
    int32_t t = 0;
    std::memcpy(&t, packet.data(), 4);
    return t;
}

// Returns 8 bytes whatever size announces; the caller adds the body. The image request, for
// instance, announces 14 and is then resized to 14.
Bytes header(int32_t type, int32_t size) {
    Bytes b(8);
    std::memcpy(b.data(), &type, 4);
    std::memcpy(b.data() + 4, &size, 4);
    return b;
}

} // namespace remote_test
