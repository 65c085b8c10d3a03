/*
 * Checks the loaders that play recorded force plate, IMU and EMG tracks back as devices. A loader
 * is built over one track of a DataTrack with a shot rate, and turns a shot frame into a sample
 * index through a rational multiplier, sample rate over shot rate, cut toward zero. The helpers
 * store the sample number as data, so the value read back tells which sample was served. Later
 * tests cover recording into a track and the IMU origin, where resetOrigin works on what
 * setLatestSample delivered before.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/testutil/LogCapture.h"

namespace {

// A track of `count` samples at `rate` Hz; sample i carries i in its values.
int addForceTrack(DataTrack& track, const std::string& name, int64_t rate, int count) {
    const int index = track.addBufferTrack(BUFFER_TYPE_FORCE_PLATE, name, makeRational(rate, 1), 0);
    for (int i = 0; i < count; ++i) {
        // Timestamps are in microseconds: at 500 Hz sample 3 lands at 3 * 1000000 / 500 = 6000.
        // The cast comes first so that the product is computed in 64 bits.
        std::unique_ptr<Buffer> b = std::make_unique<ForcePlateBuffer>(int64_t(i) * 1000000 / rate);
        auto* fp = static_cast<ForcePlateBuffer*>(b.get());
        fp->force[0] = float(i);
        fp->force[1] = 1;
        fp->force[2] = -float(i);
        fp->moment[0] = 0.5f * i;
        EXPECT_TRUE(track.addFrameBuffer(index, b));
    }
    return index;
}

int addImuTrack(DataTrack& track, const std::string& name, int64_t rate, int count) {
    const int index = track.addBufferTrack(BUFFER_TYPE_IMU, name, makeRational(rate, 1), 0);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Buffer> b = std::make_unique<IMUBuffer>(int64_t(i) * 1000000 / rate);
        static_cast<IMUBuffer*>(b.get())->acceleration[0] = float(i);
        EXPECT_TRUE(track.addFrameBuffer(index, b));
    }
    return index;
}

} // namespace

TEST(SensorMultiplier, ReducedRatioAndTruncatedIndex) {
    struct Case {
        // 100 Hz against 30000/1001 gives 100 * 1001 / 30000, which reduces to 1001/300. Frame 7
        // is then 7007/300 = 23.36, so sample 23, and frame -7 gives -23 where rounding down would
        // give -24.
        Rational sampleRate, shotRate, expected;
        int64_t frame, index;
    } cases[] = {
        {{1000, 1}, {50, 1}, {20, 1}, 3, 60},
        {{100, 1}, {30000, 1001}, {1001, 300}, 7, 23},
        {{100, 1}, {30000, 1001}, {1001, 300}, -7, -23}, // toward zero
        {{25, 1}, {50, 1}, {1, 2}, 5, 2},
    };
    for (const auto& c : cases) {
        Rational m = RecordedTrackSource::makeMultiplier(c.sampleRate, c.shotRate);
        EXPECT_EQ(m, c.expected);
        EXPECT_EQ(RecordedTrackSource::sampleIndex(c.frame, m), c.index);
    }
    // A zero denominator yields index 0 instead of a division by zero.
    EXPECT_EQ(RecordedTrackSource::sampleIndex(9, Rational{1, 0}), 0);
    // Products beyond 64 bits fall back to the double quotient.
    Rational big = RecordedTrackSource::makeMultiplier({INT64_MAX / 2, 3}, {INT64_MAX / 4, 7});
    // Cross-multiplying needs INT64_MAX / 2 * 7, which does not fit, so the result is compared
    // approximately; it is close to 2 * 7 / 3 = 4.667.
    EXPECT_NEAR(rationalToDouble(big), (double(INT64_MAX / 2) / 3) / (double(INT64_MAX / 4) / 7), 1e-3);
    // Four times half of INT64_MAX is about twice the range; the index saturates instead of
    // wrapping.
    EXPECT_EQ(RecordedTrackSource::sampleIndex(INT64_MAX / 2, Rational{4, 1}), INT64_MAX);
}

// The first plate has another rate and fewer samples, so reading track 0 by mistake would show in
// the multiplier, the frame count and the forces.
TEST(ForcePlateLoader, ServesSamplesOfItsTrackByShotFrame) {
    DataTrack plates("ForcePlates");
    addForceTrack(plates, "ForcePlate0", 500, 10);
    const int index = addForceTrack(plates, "ForcePlate1", 1000, 100);
    LogCapture log;
    ForcePlateLoader loader(&plates, index, "ForcePlate1", makeRational(50, 1));
    EXPECT_EQ(loader.getMultiplier(), (Rational{20, 1}));
    EXPECT_EQ(log.count("ForcePlate 1: setting framerate to 50 -> multiplier 20"), 1);

    EXPECT_EQ(loader.getDeviceType(), 9);
    EXPECT_EQ(loader.getFramerate(), (Rational{1000, 1}));
    // The count is the index of the last sample: 99 for 100 samples, and in the tests below 39 for
    // 40 and -1 for none.
    EXPECT_EQ(loader.getFrameCount(), 99);
    EXPECT_EQ(loader.getChannelCount(), 6);
    EXPECT_FALSE(loader.queryFlag());

    // Frame 3 maps to sample 3 * 20 = 60, whose force is (60, 1, -60) and whose first moment
    // component is 0.5 * 60 = 30.
    Vec3f f = loader.getForce(3);
    EXPECT_EQ(f, (Vec3f{60, 1, -60}));
    EXPECT_EQ(loader.getMoment(3), (Vec3f{30, 0, 0}));

    Vec3f force, moment;
    loader.getForceAndMoment(4, force, moment);
    EXPECT_EQ(force, (Vec3f{80, 1, -80}));
    EXPECT_EQ(log.count("ForcePlate 1: getting force at frame 4: f 80 1 -80"), 1);
    Vec3f lf, lm;
    loader.getLatest(lf, lm);
    EXPECT_EQ(lf, force);
    EXPECT_EQ(lm, moment);

    // Past the end and before the start: zeros, the "no data" line and zero latest values.
    for (int frame : {5, 1000, -1}) EXPECT_EQ(loader.getForce(frame), (Vec3f{0, 0, 0})) << frame;
    // Frame 5 in the loop above is the first one out of range: 5 * 20 = 100, one past sample 99. A
    // miss also overwrites the remembered values, so getLatest does not go on reporting the force
    // of frame 4.
    loader.getForceAndMoment(1000, force, moment);
    EXPECT_EQ(force, (Vec3f{0, 0, 0}));
    EXPECT_EQ(log.count("ForcePlate 1: getting force at frame 1000: no data"), 1);
    loader.getLatest(lf, lm);
    EXPECT_EQ(lf, (Vec3f{0, 0, 0}));
    EXPECT_EQ(lm, (Vec3f{0, 0, 0}));
}

// The setters refuse by returning false, and the average is read again to show that it kept its
// value.
TEST(ForcePlateLoader, RefusesSettingsAndReportsStatus) {
    DataTrack plates("ForcePlates");
    addForceTrack(plates, "ForcePlate0", 1000, 5);
    ForcePlateLoader loader(&plates, 0, "ForcePlate0", makeRational(50, 1));
    EXPECT_EQ(loader.getAverage(), 1);
    EXPECT_FALSE(loader.setAverage(8));
    EXPECT_EQ(loader.getAverage(), 1);
    EXPECT_EQ(loader.getFilter(), 1);
    EXPECT_FALSE(loader.setFilter(3));
    EXPECT_EQ(loader.getSyncMode(), 0);
    EXPECT_FALSE(loader.setSyncMode(2));
    EXPECT_FALSE(loader.setFramerate(makeRational(25, 1)));

    EXPECT_EQ(loader.getStatus(), 4);
    EXPECT_TRUE(loader.start());
    EXPECT_TRUE(loader.isStarted());
    EXPECT_EQ(loader.getStatus(), 2);
    EXPECT_TRUE(loader.stop());
    EXPECT_EQ(loader.getStatus(), 4);

    EXPECT_EQ(loader.size, (Vec3f{400, 50, 600}));
    EXPECT_FALSE(loader.transformSet);
}

TEST(SensorLoaders, IdsDifferByNumberAndByShot) {
    DataTrack shotA("ForcePlates"), shotB("ForcePlates");
    for (DataTrack* t : {&shotA, &shotB}) {
        addForceTrack(*t, "ForcePlate0", 1000, 2);
        addForceTrack(*t, "ForcePlate1", 1000, 2);
    }
    // a0 and b0 agree in index, name and rate, and their tracks hold equal data, so their ids can
    // differ only through the DataTrack object itself.
    ForcePlateLoader a0(&shotA, 0, "ForcePlate0", makeRational(50, 1));
    ForcePlateLoader a1(&shotA, 1, "ForcePlate1", makeRational(50, 1));
    ForcePlateLoader b0(&shotB, 0, "ForcePlate0", makeRational(50, 1));
    EXPECT_EQ(a1.getUid() - a0.getUid(), 1u);
    EXPECT_NE(a0.getUid(), b0.getUid());
}

TEST(IMULoader, SampleAtFrameWithRationalShotRate) {
    DataTrack imus("IMUs");
    const int index = addImuTrack(imus, "IMU0", 100, 40);
    IMULoader imu(&imus, index, "IMU0", makeRational(30000, 1001));
    EXPECT_EQ(imu.getMultiplier(), (Rational{1001, 300}));
    // 7 * 1001 / 300 = 23.36, so sample 23 is served. The result can be empty, hence the assertion
    // before it is dereferenced.
    auto s = imu.getSampleAtFrame(7);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->acceleration[0], 23);
    EXPECT_FALSE(imu.getSampleAtFrame(12)); // sample 40 is past the end
    EXPECT_EQ(imu.getDeviceType(), 8);
    EXPECT_EQ(imu.getFrameCount(), 39);
    EXPECT_TRUE(imu.queryFlag());
    EXPECT_EQ(imu.getStatus(), 4);
    imu.start();
    EXPECT_EQ(imu.getStatus(), 2);
}

TEST(EMGLoader, StatusQueriesAndNoFrameSamples) {
    DataTrack emgs("EMGs");
    const int index = emgs.addBufferTrack(BUFFER_TYPE_ANALOG, "EMG0", makeRational(2000, 1), 0);
    EMGLoader emg(&emgs, index, "EMG0", makeRational(50, 1));
    EXPECT_EQ(emg.getDeviceType(), 7);
    EXPECT_EQ(emg.getMultiplier(), (Rational{40, 1}));
    EXPECT_EQ(emg.getFrameCount(), -1); // nothing stored
    EXPECT_TRUE(emg.isConnected());
    EXPECT_TRUE(emg.isReady());
    EXPECT_FALSE(emg.hasError());
    EXPECT_FALSE(emg.getSampleAtFrame(0));
    // Starting from -1 shows that the getters write a value: both return true and deliver 0
    // although no sample ever arrived.
    float t = -1;
    int st = -1;
    EXPECT_TRUE(emg.getTemperature(t));
    EXPECT_TRUE(emg.getStatusValue(st));
    EXPECT_EQ(t, 0);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(emg.getLatestSample());
}

TEST(SensorRecording, StopConsolidatesAndForgetsTheTarget) {
    DataTrack emgs("EMGs");
    const int index = emgs.addBufferTrack(BUFFER_TYPE_IMU, "IMU0", makeRational(100, 1), 0);
    auto target = emgs.getBuffer(index);
    DataTrack none;
    IMULoader imu(&none, 0, "IMU0", makeRational(50, 1));
    imu.startRecording(target, 1234);
    EXPECT_EQ(imu.recordingTarget(), target);
    // At 100 Hz the period is 10000 microseconds, so a timestamp of 20000 belongs to frame 2. The
    // buffer waits as pending until stopRecording consolidates the track, and is then found by its
    // frame number.
    std::unique_ptr<Buffer> b = std::make_unique<IMUBuffer>(20000);
    ASSERT_TRUE(target->addBuffer(b));
    EXPECT_EQ(target->pendingCount(), 1u);
    imu.stopRecording();
    EXPECT_FALSE(imu.recordingTarget());
    EXPECT_EQ(target->pendingCount(), 0u);
    EXPECT_TRUE(target->getFrame(2));
    imu.stopRecording(); // without a target: nothing happens
}

TEST(IMUOrigin, ResetOriginInvertsTheLatestOrientation) {
    DataTrack none;
    IMULoader imu(&none, 0, "IMU0", makeRational(50, 1));
    LogCapture log;
    // This call must also stay silent: the warning counted further down appears once, for the
    // reset whose sample lacks a valid orientation.
    imu.resetOrigin(); // no sample: nothing happens
    EXPECT_EQ(imu.getOriginOrientation(), (IMU::Quaternion{0, 0, 0, 1}));

    auto sample = std::make_shared<IMUBuffer>(0);
    // 90 degrees about z, not normalised (length 2).
    const float s = std::sqrt(0.5f) * 2;
    sample->orientation[2] = s;
    sample->orientation[3] = s;
    // The loader shares the sample with the test: the flags set further down on the same object
    // are what the later resetOrigin sees.
    imu.setLatestSample(sample, 31.5f, 7);
    imu.resetOrigin();
    EXPECT_EQ(log.count("Cannot set IMU origin. Orientation is not set."), 1);
    EXPECT_EQ(imu.getOriginOrientation(), (IMU::Quaternion{0, 0, 0, 1}));

    sample->flags = IMUBuffer::FLAG_ORIENTATION_VALID | IMUBuffer::FLAG_POSITION_VALID;
    sample->position[0] = 1;
    // A reset composes with the origin in force, so an identity origin is set first to make the
    // expected numbers depend on this sample alone.
    imu.setOrigin({0, 0, 0, 1}, {0, 0, 0});
    imu.resetOrigin();
    IMU::Quaternion o = imu.getOriginOrientation();
    // inverse = conj(q) / |q|^2 = (0, 0, -s, s) / 4
    EXPECT_NEAR(o[2], -s / 4, 1e-6);
    EXPECT_NEAR(o[3], s / 4, 1e-6);
    // v = (-1, 0, 0) rotated by the inverse (a -90 degree turn scaled by 1/4 twice
    // through t = 2 u x v): the rotation formula assumes a unit quaternion, so the
    // result is checked against the formula itself.
    const float u = -s / 4, w = s / 4;
    // t = 2 (u_z e_z x v) = 2 * (0, u * -1, 0) ; result = v + w t + u x t
    const float ty = -2 * u;
    const float rx = -1 + (-u * ty), ry = w * ty;
    // With s = 1.41421, u is -0.35355 and w is 0.35355, so ty is 0.7071 and the expected position
    // is (-0.75, 0.25, 0).
    IMU::Vec3 p = imu.getOriginPosition();
    EXPECT_NEAR(p[0], rx, 1e-6);
    EXPECT_NEAR(p[1], ry, 1e-6);
    EXPECT_NEAR(p[2], 0, 1e-6);

    float t = 0;
    int st = 0;
    imu.getTemperature(t);
    imu.getStatusValue(st);
    EXPECT_EQ(t, 31.5f);
    EXPECT_EQ(st, 7);
}

TEST(IMUOrigin, UnitQuaternionMakesTheCurrentPoseZero) {
    DataTrack none;
    IMULoader imu(&none, 0, "IMU0", makeRational(50, 1));
    auto sample = std::make_shared<IMUBuffer>(0);
    const float h = std::sqrt(0.5f);
    sample->orientation[0] = h; // 90 degrees about x
    sample->orientation[3] = h;
    sample->flags = IMUBuffer::FLAG_ORIENTATION_VALID;
    imu.setLatestSample(sample, 0, 0);
    imu.resetOrigin();
    IMU::Quaternion o = imu.getOriginOrientation();
    EXPECT_NEAR(o[0], -h, 1e-6);
    EXPECT_NEAR(o[3], h, 1e-6);
    EXPECT_EQ(imu.getOriginPosition(), (IMU::Vec3{0, 0, 0})); // position not valid: kept
    // A second reset composes with the previous origin: two -90 degree turns.
    imu.resetOrigin();
    // Squaring (-h, 0, 0, h) gives x = -2 * h * h = -1 and w = h * h - h * h = 0, a half turn
    // about x.
    o = imu.getOriginOrientation();
    EXPECT_NEAR(o[0], -1, 1e-6);
    EXPECT_NEAR(o[3], 0, 1e-6);
}
